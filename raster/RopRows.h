#pragma once

// The row loops themselves. Each file that includes this gets its own copies
// (an unnamed namespace), so the same loops can be compiled for several
// instruction sets in one program without clashing. No library calls in
// here: those would not be compiled for the includer's instruction set.
// Relies on the vector extension GCC and Clang share.

#include "RopKernels.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace raster::rop {
namespace {

constexpr bool usesSource(unsigned g) { return ((g >> 2) & 3u) != (g & 3u); }
constexpr bool usesDest(unsigned g) { return ((g >> 1) & 5u) != (g & 5u); }

// A register of pixels, 16 or 32 bytes as the includer's instruction set
// allows. The loops below are written on these rather than left to the
// auto-vectoriser, which some compilers only run at their highest level.
template <std::size_t Bytes>
struct Wide;
template <>
struct Wide<16> {
    typedef Pixel Aligned __attribute__((vector_size(16), may_alias));
    typedef Pixel Unaligned __attribute__((vector_size(16), aligned(4), may_alias));
};
template <>
struct Wide<32> {
    typedef Pixel Aligned __attribute__((vector_size(32), may_alias));
    typedef Pixel Unaligned __attribute__((vector_size(32), aligned(4), may_alias));
};

template <class T>
constexpr T splat(Pixel v) {
    if constexpr (sizeof(T) == sizeof(Pixel))
        return v;
    else
        return T{} + v;
}

// Each function of S and D written out as the expression it is, so a copy
// is a copy and SRCAND one AND. T is a Pixel or a vector of them.
template <unsigned G, class T>
constexpr T binaryOp(T s, T d) {
    if constexpr (G == 0x0) return T{};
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
    else return ~T{};
}

// d[i] = f(s[i], d[i]) for i in [0, n), reading s and d only when the
// function uses them. The wide stores start on a register-size boundary:
// wide stores that straddle cache lines cost about a third of the speed.
template <std::size_t Bytes, bool UseS, bool UseD, class F>
inline void forEachPixel(Pixel* __restrict d, const Pixel* __restrict s, std::size_t n, F f) {
    using Vec = typename Wide<Bytes>::Aligned;
    using VecU = typename Wide<Bytes>::Unaligned;
    constexpr std::size_t kLanes = Bytes / sizeof(Pixel);
    const auto one = [&](std::size_t i) {
        d[i] = f(UseS ? s[i] : Pixel{0}, UseD ? d[i] : Pixel{0});
    };
    const auto wide = [&](std::size_t i) {
        Vec sv{}, dv{};
        if constexpr (UseS)
            sv = *reinterpret_cast<const VecU*>(s + i);
        if constexpr (UseD)
            dv = *reinterpret_cast<const Vec*>(d + i);
        *reinterpret_cast<Vec*>(d + i) = f(sv, dv);
    };
    std::size_t i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(d + i) & (Bytes - 1)) != 0; ++i)
        one(i);
    for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
        wide(i);
        wide(i + kLanes);
    }
    for (; i + kLanes <= n; i += kLanes)
        wide(i);
    for (; i < n; ++i)
        one(i);
}

template <std::size_t Bytes, unsigned G>
void binaryRow(Pixel* __restrict d, const Pixel* __restrict s, std::size_t n, const Terms&) {
    forEachPixel<Bytes, usesSource(G), usesDest(G)>(d, s, n, [](auto sv, auto dv) {
        using T = decltype(sv);
        return binaryOp<G>(sv, dv) | splat<T>(kAlphaMask);
    });
}

// Terms that vanish are compiled out, so a function that ignores S or D
// never reads it.
template <std::size_t Bytes, bool UseS, bool UseD, bool UseSD>
void normalFormRow(Pixel* __restrict d, const Pixel* __restrict s, std::size_t n, const Terms& t) {
    const Pixel a = t.a, bs = t.bs, bd = t.bd, bsd = t.bsd;
    forEachPixel<Bytes, UseS || UseSD, UseD || UseSD>(d, s, n, [=](auto sv, auto dv) {
        using T = decltype(sv);
        T out = splat<T>(a);
        if constexpr (UseS)
            out ^= sv & splat<T>(bs);
        if constexpr (UseD)
            out ^= dv & splat<T>(bd);
        if constexpr (UseSD)
            out ^= sv & dv & splat<T>(bsd);
        return out;
    });
}

template <std::size_t Bytes, std::size_t... G>
constexpr RowTables makeRowTables(std::index_sequence<G...>) {
    return {{binaryRow<Bytes, G>...},
            {normalFormRow<Bytes, false, false, false>, normalFormRow<Bytes, true, false, false>,
             normalFormRow<Bytes, false, true, false>, normalFormRow<Bytes, true, true, false>,
             normalFormRow<Bytes, false, false, true>, normalFormRow<Bytes, true, false, true>,
             normalFormRow<Bytes, false, true, true>, normalFormRow<Bytes, true, true, true>}};
}

} // namespace
} // namespace raster::rop
