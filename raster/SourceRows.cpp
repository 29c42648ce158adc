/*
 * Predicts which part of a source picture a draw or blit will read, from sizes and positions
 * alone. The visible destination area is found first, then carried back to source coordinates and
 * clipped to the source. The row functions keep just the vertical extent of that area, and an
 * empty result means nothing is read.
 */
#include "raster/SourceRows.h"

#include "raster/Rop.h"

#include <algorithm>
#include <cstdint>

namespace raster {
namespace {

// [from, to) clipped to [0, size).
RowRange clampTo(std::int64_t size, std::int64_t from, std::int64_t to) {
    const std::int64_t t = std::max<std::int64_t>(from, 0);
    const std::int64_t b = std::min<std::int64_t>(to, size);
    // Ranges that miss the source or are inverted all become the same empty range.
    if (b <= t)
        return {};
    return {static_cast<int>(t), static_cast<int>(b)};
}

} // namespace

Rect areaReadByDraw(const Pixmap& dest, int x, int y, Rect srcSize) {
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + srcSize.width(), dest.width());
    if (right <= left)
        return {};
    // Destination row 0 shows source row -y. With y = -20, a destination 100 high and a source 50
    // high, [20, 120) is clipped to [20, 50).
    const RowRange rows = clampTo(srcSize.height(), std::int64_t{0} - y, std::int64_t{dest.height()} - y);
    if (rows.empty())
        return {};
    return {static_cast<int>(left - x), rows.top, static_cast<int>(right - x), rows.bottom};
}

Rect areaReadByBlit(const Pixmap& dest, Rect destRect, Rect srcSize, Rect srcRect) {
    // Tested before the maps are built, since an empty rectangle gives no scale.
    if (destRect.empty() || srcRect.empty())
        return {};
    const std::int64_t left = std::max<std::int64_t>(destRect.left, 0);
    const std::int64_t right = std::min<std::int64_t>(destRect.right, dest.width());
    const std::int64_t top = std::max<std::int64_t>(destRect.top, 0);
    const std::int64_t bottom = std::min<std::int64_t>(destRect.bottom, dest.height());
    if (right <= left || bottom <= top)
        return {};
    // The map is monotonic, so the first and last visible destination rows
    // (and columns) bound what the source gives.
    const AxisMap mapX{destRect.left, destRect.width(), srcRect.left, srcRect.width()};
    const AxisMap mapY{destRect.top, destRect.height(), srcRect.top, srcRect.height()};
    // The last visible column is mapped and one added, because the end is exclusive; right itself
    // is not drawn. Mapped columns -2 to 5 on a source 4 wide give [0, 4).
    const RowRange columns = clampTo(srcSize.width(), mapX(left), mapX(right - 1) + 1);
    const RowRange rows = clampTo(srcSize.height(), mapY(top), mapY(bottom - 1) + 1);
    if (columns.empty() || rows.empty())
        return {};
    // For columns, top and bottom of the range hold left and right.
    return {columns.top, rows.top, columns.bottom, rows.bottom};
}

// A draw that misses dest sideways reports no rows, even where its rows overlap.
RowRange rowsReadByDraw(const Pixmap& dest, int x, int y, const Pixmap& src) {
    const Rect a = areaReadByDraw(dest, x, y, src.rect());
    return {a.top, a.bottom};
}

RowRange rowsReadByBlit(const Pixmap& dest, Rect destRect, const Pixmap& src, Rect srcRect) {
    const Rect a = areaReadByBlit(dest, destRect, src.rect(), srcRect);
    return {a.top, a.bottom};
}

} // namespace raster
