// The same loops as RopRowsBaseline.cpp, vectorised eight pixels wide for
// processors that have AVX2; bestRows() picks them at run time.
#include "RopKernels.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Set only for x86-64 builds by GCC or Clang; elsewhere avx2Rows() returns null and never names
// avx2Table().
#define COPYMODE_ROP_AVX2 1
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "RopRows.h"

namespace raster::rop {
namespace {

// Goes pixel by pixel to a 32-byte boundary, then eight at a time, then singly again. With d 8
// bytes past a boundary and n = 20, that is 6 single pixels, one group of 8 and 6 single.
void streamFill(Pixel* __restrict d, const Pixel* __restrict, std::size_t n, const Terms& t) {
    std::size_t i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(d + i) & 31u) != 0; ++i)
        d[i] = t.a;
    const __m256i a = _mm256_set1_epi32(static_cast<int>(t.a));
    for (; i + 8 <= n; i += 8)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i), a);
    for (; i < n; ++i)
        d[i] = t.a;
    // Non-temporal stores are weakly ordered; the fence makes them visible before any store that
    // follows, such as a flag telling another thread the pixels are ready.
    _mm_sfence();
}

// Where a bit of bs is 0 the result is the bit of a; where it is 1, the source bit, inverted if a
// has a 1. With a = 0xFF000000 and bs = 0x00FFFFFF, 0x12345678 becomes 0xFF345678.
void streamSource(Pixel* __restrict d, const Pixel* __restrict s, std::size_t n, const Terms& t) {
    std::size_t i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(d + i) & 31u) != 0; ++i)
        d[i] = t.a ^ (s[i] & t.bs);
    const __m256i a = _mm256_set1_epi32(static_cast<int>(t.a));
    const __m256i m = _mm256_set1_epi32(static_cast<int>(t.bs));
    for (; i + 8 <= n; i += 8) {
        // Only d was brought to a boundary, so s needs the unaligned load.
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i), _mm256_xor_si256(a, _mm256_and_si256(v, m)));
    }
    for (; i < n; ++i)
        d[i] = t.a ^ (s[i] & t.bs);
    _mm_sfence();
}

constexpr RowTables makeAvx2() {
    RowTables rows = makeRowTables<32>(std::make_index_sequence<16>{});
    rows.streamFill = streamFill;
    rows.streamSource = streamSource;
    return rows;
}

const RowTables& avx2Table() {
    static constexpr RowTables kRows = makeAvx2();
    return kRows;
}

} // namespace
} // namespace raster::rop

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace raster::rop {

const RowTables* avx2Rows() {
#if defined(COPYMODE_ROP_AVX2)
    // Checked at run time, as AVX2 instructions fault on a processor without them.
    if (__builtin_cpu_supports("avx2"))
        return &avx2Table();
#endif
    return nullptr;
}

} // namespace raster::rop
