#pragma once

#include "raster/Pixmap.h"

namespace sample {

// The picture the demo folder and the end-to-end tests use: 160 x 120, a
// gradient with coloured shapes and bars of "text", framed and pierced in
// its key colour (the bottom-left pixel), so a keyed draw cuts holes in the
// middle as well as at the border.
inline constexpr int kWidth = 160;
inline constexpr int kHeight = 120;
inline constexpr raster::Pixel kKeyColour = raster::rgb(255, 0, 255);

raster::Pixmap makeSample();

} // namespace sample
