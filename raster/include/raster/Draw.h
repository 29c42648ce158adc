#pragma once

#include "raster/Pixmap.h"
#include "raster/Transfer.h"

#include <optional>

namespace raster {

// Fills `rect`, clipped to `dest`, with `colour`.
void fill(Pixmap& dest, Rect rect, Pixel colour);

// Copies `src` with its top-left at (x, y), clipped to `dest`. With a key,
// exactly the source pixels equal to it are left out (planDraw says which
// pixels change and what they read). The key comes by
// reference: GCC 12 for s390x turns a last call passing it by value into a
// sibling call that reloads its register before the jump, losing the key.
void drawKeyed(Pixmap& dest, int x, int y, const Pixmap& src, const std::optional<Pixel>& key = std::nullopt);
// The same from a source read an area at a time: it is asked for the
// plan's read area, and the draw goes on with what it gives.
void drawKeyed(Pixmap& dest, int x, int y, const PixelSource& src, const std::optional<Pixel>& key = std::nullopt);

} // namespace raster
