#pragma once

// The fifteen named copy modes as Boolean formulas of the brush P, the
// source S and the destination D, bit by bit, in the order the window lists
// them. Written from the modes' meaning, not from the raster core's
// truth-table codes, so the tests that compare with these formulas can catch
// a wrong code as well as a wrong row loop.

#include <array>
#include <cstdint>
#include <string_view>

namespace reference {

// Every bit of the result; callers keep the colour bits they compare.
using Formula = std::uint32_t (*)(std::uint32_t p, std::uint32_t s, std::uint32_t d);

struct Mode {
    std::string_view label;
    Formula formula;
    std::string_view text; // as the README's table of modes writes it
};

inline constexpr std::array<Mode, 15> kModes{{
    {"cmBlackness", [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0u; }, "0"},
    {"cmDstInvert", [](std::uint32_t, std::uint32_t, std::uint32_t d) { return ~d; }, "NOT D"},
    {"cmMergeCopy", [](std::uint32_t p, std::uint32_t s, std::uint32_t) { return p & s; }, "P AND S"},
    {"cmMergePaint", [](std::uint32_t, std::uint32_t s, std::uint32_t d) { return ~s | d; }, "(NOT S) OR D"},
    {"cmNotSrcCopy", [](std::uint32_t, std::uint32_t s, std::uint32_t) { return ~s; }, "NOT S"},
    {"cmNotSrcErase", [](std::uint32_t, std::uint32_t s, std::uint32_t d) { return ~(s | d); }, "NOT (S OR D)"},
    {"cmPatCopy", [](std::uint32_t p, std::uint32_t, std::uint32_t) { return p; }, "P"},
    {"cmPatInvert", [](std::uint32_t p, std::uint32_t, std::uint32_t d) { return p ^ d; }, "P XOR D"},
    {"cmPatPaint", [](std::uint32_t p, std::uint32_t s, std::uint32_t d) { return p | ~s | d; }, "P OR (NOT S) OR D"},
    {"cmSrcAnd", [](std::uint32_t, std::uint32_t s, std::uint32_t d) { return s & d; }, "S AND D"},
    {"cmSrcCopy", [](std::uint32_t, std::uint32_t s, std::uint32_t) { return s; }, "S"},
    {"cmSrcErase", [](std::uint32_t, std::uint32_t s, std::uint32_t d) { return s & ~d; }, "S AND (NOT D)"},
    {"cmSrcInvert", [](std::uint32_t, std::uint32_t s, std::uint32_t d) { return s ^ d; }, "S XOR D"},
    {"cmSrcPaint", [](std::uint32_t, std::uint32_t s, std::uint32_t d) { return s | d; }, "S OR D"},
    {"cmWhiteness", [](std::uint32_t, std::uint32_t, std::uint32_t) { return ~0u; }, "1"},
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
