#include "Rop.h"

#include <algorithm>

namespace raster {

void blitRop3(Pixmap& dest, Rect destRect, const Pixmap& src, Rect srcRect, RopCode code, Pixel pattern) {
    if (destRect.empty() || srcRect.empty())
        return;
    const std::uint8_t rop = ropIndex(code);
    const std::int64_t dw = destRect.width(), dh = destRect.height();
    const std::int64_t sw = srcRect.width(), sh = srcRect.height();
    const int x0 = std::max(destRect.left, 0), x1 = std::min(destRect.right, dest.width());
    const int y0 = std::max(destRect.top, 0), y1 = std::min(destRect.bottom, dest.height());
    for (int y = y0; y < y1; ++y) {
        const std::int64_t sy = srcRect.top + (std::int64_t{y} - destRect.top) * sh / dh;
        if (sy < 0 || sy >= src.height())
            continue;
        Pixel* d = dest.row(y);
        const Pixel* s = src.row(static_cast<int>(sy));
        for (int x = x0; x < x1; ++x) {
            const std::int64_t sx = srcRect.left + (std::int64_t{x} - destRect.left) * sw / dw;
            if (sx < 0 || sx >= src.width())
                continue;
            d[x] = applyRop3(rop, pattern, s[sx], d[x]);
        }
    }
}

} // namespace raster
