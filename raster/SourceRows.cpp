#include "raster/SourceRows.h"

#include "raster/Rop.h"

#include <algorithm>
#include <cstdint>

namespace raster {
namespace {

RowRange clampTo(const Pixmap& src, std::int64_t top, std::int64_t bottom) {
    const std::int64_t t = std::max<std::int64_t>(top, 0);
    const std::int64_t b = std::min<std::int64_t>(bottom, src.height());
    if (b <= t)
        return {};
    return {static_cast<int>(t), static_cast<int>(b)};
}

} // namespace

RowRange rowsReadByDraw(const Pixmap& dest, int x, int y, const Pixmap& src) {
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + src.width(), dest.width());
    if (right <= left)
        return {};
    return clampTo(src, std::int64_t{0} - y, std::int64_t{dest.height()} - y);
}

RowRange rowsReadByBlit(const Pixmap& dest, Rect destRect, const Pixmap& src, Rect srcRect) {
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
    const std::int64_t firstColumn = mapX(left);
    const std::int64_t lastColumn = mapX(right - 1);
    if (lastColumn < 0 || firstColumn >= src.width())
        return {};
    return clampTo(src, mapY(top), mapY(bottom - 1) + 1);
}

} // namespace raster
