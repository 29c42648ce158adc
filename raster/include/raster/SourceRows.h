#pragma once

#include "raster/Pixmap.h"

#include <cstdint>

namespace raster {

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
