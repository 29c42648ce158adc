#pragma once

#include "raster/Pixmap.h"

#include <cstdint>

namespace raster {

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

// Rows [top, bottom) of a picture; empty when bottom <= top.
struct RowRange {
    int top = 0;
    int bottom = 0;

    constexpr bool empty() const { return bottom <= top; }
    friend constexpr bool operator==(const RowRange&, const RowRange&) = default;
};

// The rows of `src` that drawKeyed(dest, x, y, src) reads.
RowRange rowsReadByDraw(const Pixmap& dest, int x, int y, const Pixmap& src);

// Every row of `src` that blitRop3(dest, destRect, src, srcRect, ...) may
// read, whatever the code: a lazily filled source decodes these first.
RowRange rowsReadByBlit(const Pixmap& dest, Rect destRect, const Pixmap& src, Rect srcRect);

// The part of a source of `srcSize` (its rect()) that the calls above read,
// columns included; empty when they read nothing. A source that holds only
// this part, drawn or blitted with its coordinates moved by the part's
// top-left corner, gives the same result.
Rect areaReadByDraw(const Pixmap& dest, int x, int y, Rect srcSize);
Rect areaReadByBlit(const Pixmap& dest, Rect destRect, Rect srcSize, Rect srcRect);

} // namespace raster
