#pragma once

#include "raster/Pixmap.h"

#include <cstdint>
#include <vector>

namespace raster {

// A plain bottom-up 24-bit BMP with a 40-byte info header: what the sample
// generator, fixtures and benchmarks write.
std::vector<std::uint8_t> encodeBmp24(const Pixmap& image);

} // namespace raster
