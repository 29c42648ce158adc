#pragma once

#include "raster/Rop.h"

#include <array>
#include <string_view>

namespace raster {

struct CopyMode {
    std::string_view label;
    RopCode code;
};

inline constexpr RopCode kSrcCopy = 0x00CC0020;

// In the order the window lists them; the index is the radio group's ItemIndex.
inline constexpr std::array<CopyMode, 15> kCopyModes{{
    {"cmBlackness", 0x00000042},
    {"cmDstInvert", 0x00550009},
    {"cmMergeCopy", 0x00C000CA},
    {"cmMergePaint", 0x00BB0226},
    {"cmNotSrcCopy", 0x00330008},
    {"cmNotSrcErase", 0x001100A6},
    {"cmPatCopy", 0x00F00021},
    {"cmPatInvert", 0x005A0049},
    {"cmPatPaint", 0x00FB0A09},
    {"cmSrcAnd", 0x008800C6},
    {"cmSrcCopy", kSrcCopy},
    {"cmSrcErase", 0x00440328},
    {"cmSrcInvert", 0x00660046},
    {"cmSrcPaint", 0x00EE0086},
    {"cmWhiteness", 0x00FF0062},
}};

// No selection (-1) or any index without a row is a plain copy.
constexpr RopCode copyModeForIndex(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= kCopyModes.size())
        return kSrcCopy;
    return kCopyModes[static_cast<std::size_t>(index)].code;
}

} // namespace raster
