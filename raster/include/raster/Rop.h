#pragma once

#include "raster/Pixmap.h"

#include <cstdint>

namespace raster {

// A ternary raster-operation code: bits 16..23 are the truth table of
// f(P, S, D), i.e. the byte equals f(0xF0, 0xCC, 0xAA). The low word is only
// carried along.
using RopCode = std::uint32_t;

constexpr std::uint8_t ropIndex(RopCode code) { return static_cast<std::uint8_t>(code >> 16); }

// Applies truth table `rop` bit by bit to the colour bits; alpha stays 0xFF.
constexpr Pixel applyRop3(std::uint8_t rop, Pixel p, Pixel s, Pixel d) {
    Pixel out = 0;
    for (int m = 0; m < 8; ++m) {
        if (!((rop >> m) & 1u))
            continue;
        const Pixel pm = (m & 4) ? p : ~p;
        const Pixel sm = (m & 2) ? s : ~s;
        const Pixel dm = (m & 1) ? d : ~d;
        out |= pm & sm & dm;
    }
    return (out & kColourMask) | kAlphaMask;
}

// The stretching blit's nearest-neighbour map of one axis: destination
// coordinate v in [destFrom, destFrom + destLen) to
// srcFrom + (v - destFrom) * srcLen / destLen. Both factors are below 2^32,
// so the product is exact in 64 unsigned bits for any int32 rectangle.
struct AxisMap {
    std::int64_t destFrom, destLen, srcFrom, srcLen;

    constexpr std::int64_t operator()(std::int64_t v) const {
        const auto num = static_cast<std::uint64_t>(v - destFrom) * static_cast<std::uint64_t>(srcLen);
        return srcFrom + static_cast<std::int64_t>(num / static_cast<std::uint64_t>(destLen));
    }
};

// A stretching block transfer: every pixel of destRect (clipped to dest)
// becomes f(pattern, S, D), S being the source pixel of srcRect that the
// AxisMap of each axis gives. Pixels whose source falls outside src are left
// alone; empty or inverted rectangles change nothing. Any int32 rectangle is
// safe. src may be dest.
void blitRop3(Pixmap& dest, Rect destRect, const Pixmap& src, Rect srcRect, RopCode code, Pixel pattern);

// COPYMODE_ROW_LOOPS=plain makes blitRop3 run its plain row loops on any
// processor; unset or empty, the fastest this one has. Any other value
// throws std::invalid_argument naming it, for a program to refuse at its
// start rather than run loops nobody asked for.
void checkRowLoopsVariable();

} // namespace raster
