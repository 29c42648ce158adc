#pragma once

// The fifteen named copy modes as Boolean formulas of the brush P, the
// source S and the destination D, bit by bit, in the order the window lists
// them, with the platform's code for each. Written from the modes' meaning,
// not from the raster core's table, so the tests that compare with these
// formulas can catch a wrong code, text or row loop.

#include <array>
#include <cstdint>
#include <string_view>

namespace reference {

// Every bit of the result; callers keep the colour bits they compare.
using Formula = std::uint32_t (*)(std::uint32_t p, std::uint32_t s, std::uint32_t d);

struct Mode {
    std::string_view label;
    Formula formula;
    std::uint32_t code; // the platform's raster-operation code for the mode
};

inline constexpr std::array<Mode, 15> kModes{{
    {"cmBlackness", [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0u; }, 0x00000042},
    {"cmDstInvert", [](std::uint32_t, std::uint32_t, std::uint32_t d) { return ~d; }, 0x00550009},
    {"cmMergeCopy", [](std::uint32_t p, std::uint32_t s, std::uint32_t) { return p & s; }, 0x00C000CA},
    {"cmMergePaint", [](std::uint32_t, std::uint32_t s, std::uint32_t d) { return ~s | d; }, 0x00BB0226},
    {"cmNotSrcCopy", [](std::uint32_t, std::uint32_t s, std::uint32_t) { return ~s; }, 0x00330008},
    {"cmNotSrcErase", [](std::uint32_t, std::uint32_t s, std::uint32_t d) { return ~(s | d); }, 0x001100A6},
    {"cmPatCopy", [](std::uint32_t p, std::uint32_t, std::uint32_t) { return p; }, 0x00F00021},
    {"cmPatInvert", [](std::uint32_t p, std::uint32_t, std::uint32_t d) { return p ^ d; }, 0x005A0049},
    {"cmPatPaint", [](std::uint32_t p, std::uint32_t s, std::uint32_t d) { return p | ~s | d; }, 0x00FB0A09},
    {"cmSrcAnd", [](std::uint32_t, std::uint32_t s, std::uint32_t d) { return s & d; }, 0x008800C6},
    {"cmSrcCopy", [](std::uint32_t, std::uint32_t s, std::uint32_t) { return s; }, 0x00CC0020},
    {"cmSrcErase", [](std::uint32_t, std::uint32_t s, std::uint32_t d) { return s & ~d; }, 0x00440328},
    {"cmSrcInvert", [](std::uint32_t, std::uint32_t s, std::uint32_t d) { return s ^ d; }, 0x00660046},
    {"cmSrcPaint", [](std::uint32_t, std::uint32_t s, std::uint32_t d) { return s | d; }, 0x00EE0086},
    {"cmWhiteness", [](std::uint32_t, std::uint32_t, std::uint32_t) { return ~0u; }, 0x00FF0062},
}};

// With no item selected the window copies plainly.
inline constexpr Formula kPlainCopy = [](std::uint32_t, std::uint32_t s, std::uint32_t) { return s; };

// The mode with this label, or nullptr.
constexpr const Mode* findMode(std::string_view label)
{
    for (const Mode& m : kModes)
        if (m.label == label)
            return &m;
    return nullptr;
}

} // namespace reference
