/*
 * Clips a rectangle or a source picture to the destination, then writes the surviving part row by
 * row with alpha forced to 0xFF. The clip comes before any row pointer is formed, because row()
 * checks nothing. A destination position minus the picture's x and y gives the source position.
 */
#include "raster/Draw.h"

#include <algorithm>
#include <cstdint>

namespace raster {

namespace {

// The part of `r` inside `bounds`.
Rect intersect(Rect r, Rect bounds) {
    // Without overlap this yields an inverted rectangle, so callers test empty() before using it.
    return {std::max(r.left, bounds.left), std::max(r.top, bounds.top), std::min(r.right, bounds.right),
            std::min(r.bottom, bounds.bottom)};
}

} // namespace

void fill(Pixmap& dest, Rect rect, Pixel colour) {
    const Rect r = intersect(rect, dest.rect());
    if (r.empty())
        return;
    colour |= kAlphaMask;
    for (int y = r.top; y < r.bottom; ++y)
        std::fill(dest.row(y) + r.left, dest.row(y) + r.right, colour);
}

void drawKeyed(Pixmap& dest, int x, int y, const Pixmap& src, const std::optional<Pixel>& key) {
    // The copy has another address, so the nested call goes straight to drawing.
    if (&src == &dest && src.width() > 0) {
        // Rows written early would be read again as source.
        const Pixmap copy = src;
        drawKeyed(dest, x, y, copy, key);
        return;
    }
    // Summed in 64 bits and capped, since a sum past INT32_MAX would wrap negative and look empty.
    const Rect placed{x, y, static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{x} + src.width(), INT32_MAX)),
                      static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{y} + src.height(), INT32_MAX))};
    const Rect r = intersect(placed, dest.rect());
    if (r.empty())
        return;
    for (int dy = r.top; dy < r.bottom; ++dy) {
        // With x = -3 and r.left = 0, reading starts at source column 3.
        const Pixel* s = src.row(dy - y) + (r.left - x);
        Pixel* d = dest.row(dy) + r.left;
        const int n = r.right - r.left;
        if (!key) {
            for (int i = 0; i < n; ++i)
                d[i] = s[i] | kAlphaMask;
            continue;
        }
        // Alpha is forced on both sides, so only colour decides a match.
        const Pixel k = *key | kAlphaMask;
        // A select rather than a branch, so the loop vectorises.
        for (int i = 0; i < n; ++i) {
            const Pixel v = s[i] | kAlphaMask;
            d[i] = v == k ? d[i] : v;
        }
    }
}

} // namespace raster
