#pragma once

// Where a draw or a blit writes and what it reads of its source: one rule
// for both, which the transfer itself follows and which a source that hands
// out its pixels an area at a time is asked through.

#include "raster/Pixmap.h"

#include <cstdint>
#include <memory>

namespace raster {

// The nearest-neighbour map of one axis: destination coordinate v in
// [destFrom, destFrom + destLen) to srcFrom + (v - destFrom) * srcLen /
// destLen (a plain shift when the lengths are equal). Both factors are
// below 2^32, so the product is exact in 64 unsigned bits for any int32
// rectangle. Never decreasing, as both lengths are positive.
struct AxisMap {
    std::int64_t destFrom, destLen, srcFrom, srcLen;

    constexpr std::int64_t operator()(std::int64_t v) const {
        const auto num = static_cast<std::uint64_t>(v - destFrom) * static_cast<std::uint64_t>(srcLen);
        return srcFrom + static_cast<std::int64_t>(num / static_cast<std::uint64_t>(destLen));
    }
};

// One transfer, planned: `written` is every destination pixel it changes
// (inside the destination, with its source pixel inside the source), `read`
// the smallest source area that holds their source pixels. Both are empty
// when it changes nothing.
struct TransferPlan {
    AxisMap x, y;
    Rect written;
    Rect read;
};

// blitRop3(dest, destRect, src, srcRect, ...) onto a destination of
// `destSize` (its rect()) from a source of `srcSize`.
TransferPlan planBlit(Rect destSize, Rect destRect, Rect srcSize, Rect srcRect);
// drawKeyed(dest, x, y, src, ...): the source unstretched, its top-left at (x, y).
TransferPlan planDraw(Rect destSize, int x, int y, Rect srcSize);

// Pixels of an area of a source and where they lie in it: source pixel
// (sx, sy) is pixels->pixel(sx - left, sy - top). Owning, so an area stays
// valid whatever its source does later.
struct SourceArea {
    std::shared_ptr<const Pixmap> pixels;
    int left = 0;
    int top = 0;
};

// A picture that gives its pixels an area at a time, e.g. one decoded only
// where it is read. A draw or a blit from it asks for its plan's `read`
// area once, before it writes anything, whatever its code.
class PixelSource {
public:
    virtual ~PixelSource() = default;
    // {0, 0, width, height}, as Pixmap::rect().
    virtual Rect rect() const = 0;
    // Pixels that hold `area`, which is non-empty and inside the picture.
    // May throw; nothing is drawn then.
    virtual SourceArea read(Rect area) const = 0;
};

} // namespace raster
