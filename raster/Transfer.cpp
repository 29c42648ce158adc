#include "raster/Transfer.h"

#include <algorithm>
#include <cstdint>

namespace raster {
namespace {

// [from, to) on one axis.
struct Run {
    std::int64_t from = 0, to = 0;
    bool empty() const { return to <= from; }
};

// The destination coordinates `map` writes: those inside [0, destSize) and
// inside its destination run whose source coordinate lies inside
// [0, srcSize). One run, as the map never decreases.
Run written(const AxisMap& map, std::int64_t destSize, std::int64_t srcSize) {
    Run r{std::max<std::int64_t>(map.destFrom, 0), std::min(map.destFrom + map.destLen, destSize)};
    if (r.empty())
        return {};
    if (map.destLen == map.srcLen) {
        const std::int64_t shift = map.srcFrom - map.destFrom;
        r.from = std::max(r.from, -shift);
        r.to = std::min(r.to, srcSize - shift);
        return r.empty() ? Run{} : r;
    }
    // Stretched: the run is no longer than the destination, so stepping
    // costs no more than the transfer itself.
    while (r.from < r.to && map(r.from) < 0)
        ++r.from;
    while (r.to > r.from && map(r.to - 1) >= srcSize)
        --r.to;
    return r.empty() ? Run{} : r;
}

TransferPlan plan(const AxisMap& x, const AxisMap& y, Rect destSize, Rect srcSize) {
    TransferPlan p{x, y, {}, {}};
    const Run wx = written(x, destSize.width(), srcSize.width());
    const Run wy = written(y, destSize.height(), srcSize.height());
    if (wx.empty() || wy.empty())
        return p;
    const auto i = [](std::int64_t v) { return static_cast<std::int32_t>(v); };
    p.written = {i(wx.from), i(wy.from), i(wx.to), i(wy.to)};
    p.read = {i(x(wx.from)), i(y(wy.from)), i(x(wx.to - 1) + 1), i(y(wy.to - 1) + 1)};
    return p;
}

} // namespace

TransferPlan planBlit(Rect destSize, Rect destRect, Rect srcSize, Rect srcRect) {
    const AxisMap x{destRect.left, destRect.width(), srcRect.left, srcRect.width()};
    const AxisMap y{destRect.top, destRect.height(), srcRect.top, srcRect.height()};
    if (destRect.empty() || srcRect.empty())
        return {x, y, {}, {}};
    return plan(x, y, destSize, srcSize);
}

TransferPlan planDraw(Rect destSize, int x, int y, Rect srcSize) {
    const AxisMap mx{x, srcSize.width(), 0, srcSize.width()};
    const AxisMap my{y, srcSize.height(), 0, srcSize.height()};
    if (srcSize.empty())
        return {mx, my, {}, {}};
    return plan(mx, my, destSize, srcSize);
}

} // namespace raster
