#pragma once

#include "raster/Pixmap.h"

#include <optional>

namespace raster {

// Fills `rect`, clipped to `dest`, with `colour`.
void fill(Pixmap& dest, Rect rect, Pixel colour);

// Copies `src` with its top-left at (x, y), clipped to `dest`. With a key,
// exactly the source pixels equal to it are left out. The key comes by
// reference: GCC 12 for s390x turns a last call passing it by value into a
// sibling call that reloads its register before the jump, losing the key.
void drawKeyed(Pixmap& dest, int x, int y, const Pixmap& src, const std::optional<Pixel>& key = std::nullopt);

} // namespace raster
