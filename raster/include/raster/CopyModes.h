#pragma once

#include "raster/Rop.h"

#include <array>
#include <string_view>

namespace raster {

// What a mode computes, bit by bit, from P (the destination's brush), S (the
// source) and D (the destination), as the window and the gallery show it.
struct CopyMode {
    std::string_view label;
    RopCode code;
    std::string_view formula;
};

inline constexpr RopCode kSrcCopy = 0x00CC0020;

// In the order the window lists them; the index is the radio group's ItemIndex.
inline constexpr std::array<CopyMode, 15> kCopyModes{{
    {"cmBlackness", 0x00000042, "0"},
    {"cmDstInvert", 0x00550009, "NOT D"},
    {"cmMergeCopy", 0x00C000CA, "P AND S"},
    {"cmMergePaint", 0x00BB0226, "(NOT S) OR D"},
    {"cmNotSrcCopy", 0x00330008, "NOT S"},
    {"cmNotSrcErase", 0x001100A6, "NOT (S OR D)"},
    {"cmPatCopy", 0x00F00021, "P"},
    {"cmPatInvert", 0x005A0049, "P XOR D"},
    {"cmPatPaint", 0x00FB0A09, "P OR (NOT S) OR D"},
    {"cmSrcAnd", 0x008800C6, "S AND D"},
    {"cmSrcCopy", kSrcCopy, "S"},
    {"cmSrcErase", 0x00440328, "S AND (NOT D)"},
    {"cmSrcInvert", 0x00660046, "S XOR D"},
    {"cmSrcPaint", 0x00EE0086, "S OR D"},
    {"cmWhiteness", 0x00FF0062, "1"},
}};

// No selection (-1) or any index without a row is a plain copy.
constexpr RopCode copyModeForIndex(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= kCopyModes.size())
        return kSrcCopy;
    return kCopyModes[static_cast<std::size_t>(index)].code;
}

} // namespace raster
