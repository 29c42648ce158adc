#pragma once

#include "raster/Pixmap.h"

#include <cstdint>
#include <optional>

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

// Fills `rect`, clipped to `dest`, with `colour`.
void fill(Pixmap& dest, Rect rect, Pixel colour);

// Copies `src` with its top-left at (x, y), clipped to `dest`. With a key,
// exactly the source pixels equal to it are left out.
void drawKeyed(Pixmap& dest, int x, int y, const Pixmap& src, std::optional<Pixel> key = std::nullopt);

// A stretching block transfer: every pixel of destRect (clipped to dest)
// becomes f(pattern, S, D), S being the nearest source pixel of srcRect:
// sx = srcRect.left + (x - destRect.left) * srcW / destW, likewise for y.
// Pixels whose source falls outside src are left alone; empty or inverted
// rectangles change nothing. Any int32 rectangle is safe. src may be dest.
void blitRop3(Pixmap& dest, Rect destRect, const Pixmap& src, Rect srcRect, RopCode code, Pixel pattern);

} // namespace raster
