#pragma once

#include "Bmp.h"

#include <cstdint>

namespace raster {

// The largest file the BMP decoder has a use for: the widest rows (four
// bytes a pixel, which also covers any row padding) at the largest picture it
// accepts, plus a mebibyte for the headers, bit masks and a colour table
// (some writers store more entries than any index reaches).
inline constexpr std::uint64_t kMaxBmpFileBytes = 4 * static_cast<std::uint64_t>(kMaxBmpPixels) + (1u << 20);

} // namespace raster
