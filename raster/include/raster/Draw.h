#pragma once

#include "raster/Pixmap.h"

#include <optional>

namespace raster {

// Fills `rect`, clipped to `dest`, with `colour`.
void fill(Pixmap& dest, Rect rect, Pixel colour);

// Copies `src` with its top-left at (x, y), clipped to `dest`. With a key,
// exactly the source pixels equal to it are left out.
void drawKeyed(Pixmap& dest, int x, int y, const Pixmap& src, std::optional<Pixel> key = std::nullopt);

} // namespace raster
