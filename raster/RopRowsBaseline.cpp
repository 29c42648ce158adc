/*
 * Builds the table of row loops on 16-byte registers, which is the fallback when AVX2 is absent or
 * the plain loops are asked for. With SSE2 it also gets streaming loops that bypass the caches for
 * large blits.
 */
#include "RopRows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace raster::rop {
namespace {

#if defined(__SSE2__)
void streamFill(Pixel* __restrict d, const Pixel* __restrict, std::size_t n, const Terms& t) {
    std::size_t i = 0;
    // The streaming store faults unless its address is a multiple of 16, so up to three pixels go
    // singly first.
    for (; i < n && (reinterpret_cast<std::uintptr_t>(d + i) & 15u) != 0; ++i)
        d[i] = t.a;
    const __m128i a = _mm_set1_epi32(static_cast<int>(t.a));
    for (; i + 4 <= n; i += 4)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), a);
    for (; i < n; ++i)
        d[i] = t.a;
    _mm_sfence();
}

void streamSource(Pixel* __restrict d, const Pixel* __restrict s, std::size_t n, const Terms& t) {
    std::size_t i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(d + i) & 15u) != 0; ++i)
        d[i] = t.a ^ (s[i] & t.bs);
    const __m128i a = _mm_set1_epi32(static_cast<int>(t.a));
    const __m128i m = _mm_set1_epi32(static_cast<int>(t.bs));
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), _mm_xor_si128(a, _mm_and_si128(v, m)));
    }
    for (; i < n; ++i)
        d[i] = t.a ^ (s[i] & t.bs);
    // Orders the streamed pixels before any later store.
    _mm_sfence();
}
#endif

constexpr RowTables makeBaseline() {
    RowTables rows = makeRowTables<16>(std::make_index_sequence<16>{});
#if defined(__SSE2__)
    // Without SSE2 both pointers stay null, and rowOpFor() then picks an ordinary loop whatever
    // the size.
    rows.streamFill = streamFill;
    rows.streamSource = streamSource;
#endif
    return rows;
}

} // namespace

const RowTables& baselineRows() {
    static constexpr RowTables kRows = makeBaseline();
    return kRows;
}

} // namespace raster::rop
