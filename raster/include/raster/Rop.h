#pragma once

#include "raster/Pixmap.h"
#include "raster/Transfer.h"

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

// A stretching block transfer: every pixel of destRect (clipped to dest)
// becomes f(pattern, S, D), S being the source pixel of srcRect that the
// AxisMap of each axis gives. Pixels whose source falls outside src are left
// alone; empty or inverted rectangles change nothing (planBlit says which
// pixels change and what they read). Any int32 rectangle is safe. src may
// be dest.
void blitRop3(Pixmap& dest, Rect destRect, const Pixmap& src, Rect srcRect, RopCode code, Pixel pattern);
// The same from a source read an area at a time: it is asked for the
// plan's read area, and the blit goes on with what it gives.
void blitRop3(Pixmap& dest, Rect destRect, const PixelSource& src, Rect srcRect, RopCode code, Pixel pattern);

// COPYMODE_ROW_LOOPS=plain makes blitRop3 run its plain row loops on any
// processor; unset or empty, the fastest this one has. Any other value
// throws std::invalid_argument naming it, for a program to refuse at its
// start rather than run loops nobody asked for.
void checkRowLoopsVariable();

} // namespace raster
