#include "SourceRows.h"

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
    // blitRop3's nearest-neighbour rule is monotonic, so the first and last
    // visible destination rows (and columns) bound what the source gives.
    // Both factors are below 2^32: the product is exact in 64 unsigned bits.
    const auto map = [](std::int64_t v, std::int64_t destFrom, std::int64_t destLen, std::int64_t srcFrom,
                        std::int64_t srcLen) {
        const auto num = static_cast<std::uint64_t>(v - destFrom) * static_cast<std::uint64_t>(srcLen);
        return srcFrom + static_cast<std::int64_t>(num / static_cast<std::uint64_t>(destLen));
    };
    const std::int64_t firstColumn = map(left, destRect.left, destRect.width(), srcRect.left, srcRect.width());
    const std::int64_t lastColumn = map(right - 1, destRect.left, destRect.width(), srcRect.left, srcRect.width());
    if (lastColumn < 0 || firstColumn >= src.width())
        return {};
    return clampTo(src, map(top, destRect.top, destRect.height(), srcRect.top, srcRect.height()),
                   map(bottom - 1, destRect.top, destRect.height(), srcRect.top, srcRect.height()) + 1);
}

} // namespace raster
