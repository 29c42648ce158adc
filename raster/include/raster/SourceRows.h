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

} // namespace raster
