#pragma once

// The row loops themselves. Each file that includes this gets its own copies
// (an unnamed namespace), so the same loops can be compiled for several
// instruction sets in one program without clashing. No library calls in
// here: those would not be compiled for the includer's instruction set.

#include "RopKernels.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace raster::rop {
namespace {

constexpr bool usesSource(unsigned g) { return ((g >> 2) & 3u) != (g & 3u); }
constexpr bool usesDest(unsigned g) { return ((g >> 1) & 5u) != (g & 5u); }

// Each function of S and D written out as the expression it is, so a copy
// is a copy and SRCAND one AND.
template <unsigned G>
constexpr Pixel binaryOp(Pixel s, Pixel d) {
    if constexpr (G == 0x0) return 0;
    else if constexpr (G == 0x1) return ~(s | d);
    else if constexpr (G == 0x2) return ~s & d;
    else if constexpr (G == 0x3) return ~s;
    else if constexpr (G == 0x4) return s & ~d;
    else if constexpr (G == 0x5) return ~d;
    else if constexpr (G == 0x6) return s ^ d;
    else if constexpr (G == 0x7) return ~(s & d);
    else if constexpr (G == 0x8) return s & d;
    else if constexpr (G == 0x9) return ~(s ^ d);
    else if constexpr (G == 0xA) return d;
    else if constexpr (G == 0xB) return ~s | d;
    else if constexpr (G == 0xC) return s;
    else if constexpr (G == 0xD) return s | ~d;
    else if constexpr (G == 0xE) return s | d;
    else return ~Pixel{0};
}

// Runs `f(s, d, i)` for i in [0, n). The stores of the main part start on a
// 32-byte boundary: unaligned wide stores that straddle cache lines cost
// about a third of the speed on short rows.
template <class F>
inline void forEachPixel(Pixel* __restrict d, const Pixel* __restrict s, std::size_t n, F f) {
    const std::size_t head = ((0 - reinterpret_cast<std::uintptr_t>(d)) & 31u) / sizeof(Pixel);
    if (head >= n) {
        for (std::size_t i = 0; i < n; ++i)
            d[i] = f(s, d, i);
        return;
    }
    for (std::size_t i = 0; i < head; ++i)
        d[i] = f(s, d, i);
    Pixel* const ad = static_cast<Pixel*>(__builtin_assume_aligned(d + head, 32));
    const Pixel* const as = s ? s + head : s;
    for (std::size_t i = 0; i < n - head; ++i)
        ad[i] = f(as, ad, i);
}

template <unsigned G>
void binaryRow(Pixel* __restrict d, const Pixel* __restrict s, std::size_t n, const Terms&) {
    forEachPixel(d, s, n, [](const Pixel* sp, const Pixel* dp, std::size_t i) {
        Pixel sv = 0, dv = 0;
        if constexpr (usesSource(G))
            sv = sp[i];
        if constexpr (usesDest(G))
            dv = dp[i];
        return binaryOp<G>(sv, dv) | kAlphaMask;
    });
}

// Terms that vanish are compiled out, so a function that ignores S or D
// never reads it.
template <bool UseS, bool UseD, bool UseSD>
void normalFormRow(Pixel* __restrict d, const Pixel* __restrict s, std::size_t n, const Terms& t) {
    const Pixel a = t.a, bs = t.bs, bd = t.bd, bsd = t.bsd;
    forEachPixel(d, s, n, [=](const Pixel* sp, const Pixel* dp, std::size_t i) {
        Pixel out = a;
        if constexpr (UseS)
            out ^= sp[i] & bs;
        if constexpr (UseD)
            out ^= dp[i] & bd;
        if constexpr (UseSD)
            out ^= sp[i] & dp[i] & bsd;
        return out;
    });
}

template <std::size_t... G>
constexpr RowTables makeRowTables(std::index_sequence<G...>) {
    return {{binaryRow<G>...},
            {normalFormRow<false, false, false>, normalFormRow<true, false, false>, normalFormRow<false, true, false>,
             normalFormRow<true, true, false>, normalFormRow<false, false, true>, normalFormRow<true, false, true>,
             normalFormRow<false, true, true>, normalFormRow<true, true, true>}};
}

} // namespace
} // namespace raster::rop
