#pragma once

// The blit as defined, pixel by pixel and bit by bit, written without the
// core's normal forms, row loops or clipping: what the tests compare with.

#include "raster/Pixmap.h"

#include <cstdint>
#include <functional>

namespace raster::test {

// The definition, one colour bit at a time: output bit = bit (P S D) of the table.
inline Pixel truthTable(std::uint8_t rop, Pixel p, Pixel s, Pixel d) {
    Pixel out = kAlphaMask;
    for (int bit = 0; bit < 24; ++bit) {
        const unsigned m = ((p >> bit) & 1u) << 2 | ((s >> bit) & 1u) << 1 | ((d >> bit) & 1u);
        out |= static_cast<Pixel>((rop >> m) & 1u) << bit;
    }
    return out;
}

// floor(a * b / c) for a < c < 2^63, exact without a wider integer (32-bit
// targets have none): long multiplication one bit of b at a time, keeping
// a * (the bits of b so far) = q * c + r with r < c.
inline std::uint64_t mulDiv(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    std::uint64_t q = 0;
    std::uint64_t r = 0;
    for (int bit = 63; bit >= 0; --bit) {
        q <<= 1;
        r <<= 1;
        if (r >= c) {
            r -= c;
            ++q;
        }
        if ((b >> bit) & 1u) {
            r += a;
            if (r >= c) {
                r -= c;
                ++q;
            }
        }
    }
    return q;
}

// Nearest-neighbour source coordinate of v, which lies in [destFrom, destFrom + destLen).
inline std::int64_t mapCoord(std::int64_t v, std::int32_t destFrom, std::int64_t destLen, std::int32_t srcFrom,
                             std::int64_t srcLen) {
    const std::uint64_t q = mulDiv(static_cast<std::uint64_t>(v - destFrom), static_cast<std::uint64_t>(srcLen),
                                   static_cast<std::uint64_t>(destLen));
    return srcFrom + static_cast<std::int64_t>(q);
}

// The pattern is fixed per blit, so the expected output is a function of S and D.
using PixelFn = std::function<Pixel(Pixel s, Pixel d)>;

// The blit, one destination pixel at a time. `src` may be `dest`: every
// source pixel is read from the picture as it was before the blit.
inline Pixmap expectedBlit(const Pixmap& dest, Rect dr, const Pixmap& src, Rect sr, const PixelFn& f) {
    Pixmap out = dest;
    if (dr.empty() || sr.empty())
        return out;
    for (int y = 0; y < dest.height(); ++y)
        for (int x = 0; x < dest.width(); ++x) {
            if (x < dr.left || x >= dr.right || y < dr.top || y >= dr.bottom)
                continue;
            const std::int64_t sx = mapCoord(x, dr.left, dr.width(), sr.left, sr.width());
            const std::int64_t sy = mapCoord(y, dr.top, dr.height(), sr.top, sr.height());
            if (sx < 0 || sx >= src.width() || sy < 0 || sy >= src.height())
                continue;
            out.setPixel(x, y, f(src.pixel(static_cast<int>(sx), static_cast<int>(sy)), dest.pixel(x, y)));
        }
    return out;
}

inline PixelFn byTable(std::uint8_t rop, Pixel pattern) {
    return [rop, pattern](Pixel s, Pixel d) { return truthTable(rop, pattern, s, d); };
}

} // namespace raster::test
