#include "raster/Draw.h"

#include <algorithm>
#include <cstdint>

namespace raster {

namespace {

// The draw `plan` describes, with `src` holding at least its read area:
// source pixel (sx, sy) is src.pixel(sx - left, sy - top).
void drawPlanned(Pixmap& dest, const TransferPlan& plan, const Pixmap& src, int left, int top,
                 const std::optional<Pixel>& key) {
    const Rect& r = plan.written;
    if (r.empty())
        return;
    if (&src == &dest) {
        // Rows written early would be read again as source.
        const Pixmap copy = src;
        drawPlanned(dest, plan, copy, left, top, key);
        return;
    }
    // Unstretched, each axis maps by a shift.
    const std::int64_t shiftX = plan.x.srcFrom - plan.x.destFrom - left;
    const std::int64_t shiftY = plan.y.srcFrom - plan.y.destFrom - top;
    const int n = r.right - r.left;
    for (int dy = r.top; dy < r.bottom; ++dy) {
        const Pixel* s = src.row(static_cast<int>(dy + shiftY)) + (r.left + shiftX);
        Pixel* d = dest.row(dy) + r.left;
        if (!key) {
            for (int i = 0; i < n; ++i)
                d[i] = s[i] | kAlphaMask;
            continue;
        }
        const Pixel k = *key | kAlphaMask;
        // A select rather than a branch, so the loop vectorises.
        for (int i = 0; i < n; ++i) {
            const Pixel v = s[i] | kAlphaMask;
            d[i] = v == k ? d[i] : v;
        }
    }
}

} // namespace

void fill(Pixmap& dest, Rect rect, Pixel colour) {
    const Rect r{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, dest.width()),
                 std::min(rect.bottom, dest.height())};
    if (r.empty())
        return;
    colour |= kAlphaMask;
    for (int y = r.top; y < r.bottom; ++y)
        std::fill(dest.row(y) + r.left, dest.row(y) + r.right, colour);
}

void drawKeyed(Pixmap& dest, int x, int y, const Pixmap& src, const std::optional<Pixel>& key) {
    drawPlanned(dest, planDraw(dest.rect(), x, y, src.rect()), src, 0, 0, key);
}

void drawKeyed(Pixmap& dest, int x, int y, const PixelSource& src, const std::optional<Pixel>& key) {
    const TransferPlan plan = planDraw(dest.rect(), x, y, src.rect());
    if (plan.read.empty())
        return;
    const SourceArea area = src.read(plan.read);
    drawPlanned(dest, plan, *area.pixels, area.left, area.top, key);
}

} // namespace raster
