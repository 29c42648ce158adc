// The row loops, one source compiled once per instruction set: the build
// gives each object its own flags (-mavx2, or none for the baseline) and the
// name of the table it defines, and bestRows() picks one at run time.
//
// No library calls and no library templates in here: an inline function
// emitted by this object would be compiled for its instruction set and could
// be the copy the linker keeps for the whole program. The loops are written
// on the vector extension GCC and Clang share rather than left to the
// auto-vectoriser, which some compilers only run at their highest level.

#include "RopKernels.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#if !defined(COPYMODE_ROP_ROWS)
#error "the build names the table this object defines (COPYMODE_ROP_ROWS)"
#endif

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace raster::rop {
namespace {

// The widest register the flags allow for whole-register bit operations.
#if defined(__AVX2__)
constexpr std::size_t kBytes = 32;
#else
constexpr std::size_t kBytes = 16;
#endif
constexpr std::size_t kLanes = kBytes / sizeof(Pixel);

typedef Pixel Vec __attribute__((vector_size(kBytes), may_alias));
typedef Pixel VecU __attribute__((vector_size(kBytes), aligned(4), may_alias));

#if defined(__SSE2__)
constexpr bool kHasStream = true;
#else
constexpr bool kHasStream = false;
#endif

// `p` is aligned to kBytes.
inline void streamStore(Pixel* p, Vec v) {
#if defined(__AVX2__)
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p), reinterpret_cast<__m256i>(v));
#elif defined(__SSE2__)
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), reinterpret_cast<__m128i>(v));
#else
    *reinterpret_cast<Vec*>(p) = v;
#endif
}

inline void streamDone() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

constexpr bool usesSource(unsigned g) { return ((g >> 2) & 3u) != (g & 3u); }
constexpr bool usesDest(unsigned g) { return ((g >> 1) & 5u) != (g & 5u); }

template <class T>
constexpr T splat(Pixel v) {
    if constexpr (sizeof(T) == sizeof(Pixel))
        return v;
    else
        return T{} + v;
}

// Each function of S and D written out as the expression it is, so a copy
// is a copy and SRCAND one AND. T is a Pixel or a Vec.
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
// function uses them. The stores in the middle start on a register-size
// boundary (wide stores that straddle cache lines cost about a third of the
// speed); the first and the last register-width are done with one unaligned
// store each instead of pixel by pixel, which is most of the time of a short
// row. They overlap the aligned stores, so their results are computed before
// anything is written: both then write the same values.
template <bool UseS, bool UseD, bool Stream, class F>
inline void forEachPixel(Pixel* __restrict d, const Pixel* __restrict s, std::size_t n, F f) {
    if (n < kLanes) {
        for (std::size_t i = 0; i < n; ++i)
            d[i] = f(UseS ? s[i] : Pixel{0}, UseD ? d[i] : Pixel{0});
        return;
    }
    const auto at = [&](std::size_t i) {
        Vec sv{}, dv{};
        if constexpr (UseS)
            sv = *reinterpret_cast<const VecU*>(s + i);
        if constexpr (UseD)
            dv = *reinterpret_cast<const VecU*>(d + i);
        return f(sv, dv);
    };
    std::size_t i = ((kBytes - (reinterpret_cast<std::uintptr_t>(d) & (kBytes - 1))) & (kBytes - 1)) / sizeof(Pixel);
    // An end that falls on a register boundary needs no extra register.
    const bool ragged = ((n - i) & (kLanes - 1)) != 0;
    const Vec head = i != 0 ? at(0) : Vec{};
    const Vec tail = ragged ? at(n - kLanes) : Vec{};
    const auto wide = [&](std::size_t k) {
        Vec sv{}, dv{};
        if constexpr (UseS)
            sv = *reinterpret_cast<const VecU*>(s + k);
        if constexpr (UseD)
            dv = *reinterpret_cast<const Vec*>(d + k);
        if constexpr (Stream)
            streamStore(d + k, f(sv, dv));
        else
            *reinterpret_cast<Vec*>(d + k) = f(sv, dv);
    };
    const std::size_t first = i;
    // Streaming stores go out a whole cache line or two at a time.
    constexpr std::size_t kRound = Stream ? 4 : 2;
    for (; i + kRound * kLanes <= n; i += kRound * kLanes)
        for (std::size_t k = 0; k < kRound; ++k)
            wide(i + k * kLanes);
    for (; i + kLanes <= n; i += kLanes)
        wide(i);
    if (first != 0)
        *reinterpret_cast<VecU*>(d) = head;
    if (ragged)
        *reinterpret_cast<VecU*>(d + n - kLanes) = tail;
}

// The rows of a block, `rows` of them, `dStride` and `sStride` pixels apart:
// one call per block rather than per row, which short rows would feel.
template <bool UseS, bool UseD, bool Stream, class F>
inline void forEachRow(Pixel* __restrict d, std::ptrdiff_t dStride, const Pixel* __restrict s, std::ptrdiff_t sStride,
                       std::size_t n, std::size_t rows, F f) {
    for (std::size_t r = 0; r < rows; ++r) {
        forEachPixel<UseS, UseD, Stream>(d, s, n, f);
        d += dStride;
        if constexpr (UseS)
            s += sStride;
    }
    if constexpr (Stream)
        streamDone();
}

template <unsigned G>
void binaryRow(Pixel* __restrict d, std::ptrdiff_t dStride, const Pixel* __restrict s, std::ptrdiff_t sStride,
               std::size_t n, std::size_t rows, const Terms&) {
    forEachRow<usesSource(G), usesDest(G), false>(d, dStride, s, sStride, n, rows, [](auto sv, auto dv) {
        using T = decltype(sv);
        return binaryOp<G>(sv, dv) | splat<T>(kAlphaMask);
    });
}

// Terms that vanish are compiled out, so a function that ignores S or D
// never reads it.
template <bool UseS, bool UseD, bool UseSD, bool Stream = false>
void normalFormRow(Pixel* __restrict d, std::ptrdiff_t dStride, const Pixel* __restrict s, std::ptrdiff_t sStride,
                   std::size_t n, std::size_t rows, const Terms& t) {
    const Pixel a = t.a, bs = t.bs, bd = t.bd, bsd = t.bsd;
    forEachRow<UseS || UseSD, UseD || UseSD, Stream>(d, dStride, s, sStride, n, rows, [=](auto sv, auto dv) {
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

template <std::size_t... G>
constexpr RowTables makeRowTables(std::index_sequence<G...>) {
    RowTables rows{{binaryRow<G>...},
                   {normalFormRow<false, false, false>, normalFormRow<true, false, false>,
                    normalFormRow<false, true, false>, normalFormRow<true, true, false>,
                    normalFormRow<false, false, true>, normalFormRow<true, false, true>,
                    normalFormRow<false, true, true>, normalFormRow<true, true, true>}};
    if (kHasStream) {
        rows.streamSource = normalFormRow<true, false, false, true>;
        rows.streamFill = normalFormRow<false, false, false, true>;
    }
    return rows;
}

constexpr RowTables kRows = makeRowTables(std::make_index_sequence<16>{});

} // namespace

const RowTables& COPYMODE_ROP_ROWS() { return kRows; }

} // namespace raster::rop
