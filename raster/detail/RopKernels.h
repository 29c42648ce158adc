#pragma once

// Private to the raster library (and its tests): the row loops behind
// blitRop3, built once per instruction set from detail/RopRows.cpp.

#include "raster/Pixmap.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace raster::rop {

// With the pattern fixed for a blit, every code is
//   out = a ^ (S & bs) ^ (D & bd) ^ (S & D & bsd)
// (its algebraic normal form in S and D). `a` carries the alpha byte; the
// other masks never touch it.
struct Terms {
    Pixel a = 0;
    Pixel bs = 0;
    Pixel bd = 0;
    Pixel bsd = 0;
};

// `rows` rows of `n` pixels: d[i] = f(s[i], d[i]), then d += dStride and
// s += sStride. s is only read by functions that use it.
using RowFn = void (*)(Pixel* __restrict d, std::ptrdiff_t dStride, const Pixel* __restrict s, std::ptrdiff_t sStride,
                       std::size_t n, std::size_t rows, const Terms& t);

struct RowTables {
    // Index g: the function of S and D left when every pattern bit is equal;
    // bit (S << 1 | D) of g is its result. The loops ignore Terms.
    std::array<RowFn, 16> binary;
    // Index bit 0: bs != 0, bit 1: bd != 0, bit 2: bsd != 0.
    std::array<RowFn, 8> normalForm;
    // For functions that do not read D, with non-temporal stores: a block
    // too big for the caches goes out in two memory streams instead of
    // three, or one instead of two for a fill (no read of the destination
    // lines before writing them). out = a ^ (S & bs), and out = a. Null
    // where the build has none.
    RowFn streamSource = nullptr;
    RowFn streamFill = nullptr;
};

// Blits that write at least this many bytes use the streaming loops.
inline constexpr std::size_t kStreamFromBytes = std::size_t{16} << 20;

const RowTables& baselineRows();
// Null when this build or this processor has no AVX2.
const RowTables* avx2Rows();
// The best the processor runs, unless the environment variable below says
// "plain" when the program starts: then the baseline loops. Read once.
inline constexpr const char* kRowLoopsVariable = "COPYMODE_ROW_LOOPS";
const RowTables& bestRows();

// blitRop3 with the given loops, so each set can be tested on its own.
void blitRop3With(const RowTables& rows, std::size_t streamFromBytes, Pixmap& dest, Rect destRect, const Pixmap& src,
                  Rect srcRect, std::uint8_t rop, Pixel pattern);

} // namespace raster::rop
