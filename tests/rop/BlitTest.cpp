/*
 * Checks blitRop3 and the row loops behind it against a reference that works out the expected
 * picture separately. Most tests follow one path: random source and destination pixmaps come from
 * a fixed seed, the blit goes into a copy of the destination, and firstDifference compares that
 * copy with what expectedBlit makes of the untouched one, "" meaning equal. Tables of rectangle
 * pairs supply the offsets, clipping and stretching. The last test checks which row loops the
 * library picks for this processor and environment.
 */
#include "raster/CopyModes.h"
#include "ModeFormulas.h"
#include "raster/Rop.h"
#include "LoopSets.h"
#include "Reference.h"
#include "TestPixmaps.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <vector>

using namespace raster;
using raster::test::byTable;
using raster::test::expectedBlit;
using raster::test::everyLoopSet;
using raster::test::firstDifference;
using raster::test::Loops;
using raster::test::PixelFn;
using raster::test::randomPixmap;

namespace {

constexpr int kW = 37; // odd, so vector loops have tails
constexpr int kH = 6;

// Rectangles are left, top, right, bottom, with right and bottom exclusive: "down" squeezes 37 x 6
// source pixels into 18 x 4. The name only labels failures.
struct Geometry {
    const char* name;
    Rect dest;
    Rect src;
};

// Same size, stretched up, down and mixed, each partly clipped.
// Whole rows of equal widths are blitted as one run.
constexpr Geometry kCodeGeometries[] = {
    {"unstretched", {0, 0, kW, kH}, {0, 0, kW, kH}},
    {"unstretched offset", {-3, 1, kW - 5, kH + 2}, {2, 0, kW, kH - 1}},
    {"whole rows, down", {0, 2, kW, kH + 3}, {0, 0, kW, kH + 1}},
    {"whole rows, source past the bottom", {0, -2, kW, kH}, {0, 1, kW, kH + 3}},
    {"up", {-1, 0, kW + 4, kH}, {3, 1, 20, 4}},
    {"down", {2, 1, 20, kH - 1}, {0, 0, kW, kH}},
    {"wider, shorter", {0, 0, kW, 2}, {5, 0, 13, kH}},
};

// A mixed colour, the two whose colour bits are all equal, and one with a zero alpha byte.
constexpr Pixel kPatterns[] = {0xFF3C9A65, kBlack, kWhite, 0x00F00F0F};

// Every instruction set's loops this processor runs, and the public entry.
TEST(Blit, EveryCodeMatchesItsTruthTable) {
    std::mt19937 rng(2024);
    const Pixmap src = randomPixmap(kW, kH, rng);
    const Pixmap dest = randomPixmap(kW, kH, rng);
    const std::vector<Loops> loops = everyLoopSet();
    // Only a notice: the test still passes on the loops that are left.
    if (!rop::avx2Rows())
        std::printf("no AVX2 on this processor: its loops are not tested\n");
    // With AVX2 this makes 5 * 256 * 4 * 7 = 35840 blits, without it 21504.
    for (const Loops& l : loops)
        for (unsigned rop = 0; rop < 256; ++rop)
            for (const Pixel pattern : kPatterns)
                for (const Geometry& g : kCodeGeometries) {
                    // A fresh copy each time, since most codes read the destination and would
                    // otherwise depend on the blit before.
                    Pixmap out = dest;
                    // Null rows stand for the public entry, which takes the code in bits 16 to 23:
                    // 0xCC is passed as 0x00CCA5C3. The loops called directly take the bare byte.
                    if (l.rows)
                        rop::blitRop3With(*l.rows, l.streamFrom, out, g.dest, src, g.src, static_cast<std::uint8_t>(rop), pattern);
                    else // junk in the low word must not matter
                        blitRop3(out, g.dest, src, g.src, (rop << 16) | 0xA5C3u, pattern);
                    const Pixmap want =
                        expectedBlit(dest, g.dest, src, g.src, byTable(static_cast<std::uint8_t>(rop), pattern));
                    // ASSERT stops at the first mismatch, so one broken loop does not print
                    // thousands of failures.
                    ASSERT_EQ(firstDifference(out, want), "")
                        << l.name << ": rop 0x" << std::hex << rop << " pattern 0x" << pattern << ", " << g.name;
                }
}

// Ties two separate descriptions of a mode together: the code in kCopyModes, run through blitRop3,
// and the formula that the reference lists under the same label.
TEST(Blit, NamedModesMatchTheirFormulas) {
    std::mt19937 rng(7);
    const Pixmap src = randomPixmap(kW, kH, rng);
    const Pixmap dest = randomPixmap(kW, kH, rng);
    for (const CopyMode& mode : kCopyModes) {
        const reference::Mode* ref = reference::findMode(mode.label);
        // Must stop here, because ref is dereferenced below.
        ASSERT_NE(ref, nullptr) << mode.label << " has no formula";
        for (const Pixel pattern : {kWhite, Pixel{0xFF12C4A9}})
            for (const Geometry& g : {kCodeGeometries[0], kCodeGeometries[2]}) {
                // A formula works on all 32 bits and may clear the alpha, while stored pixels are
                // opaque. Inverting 0xFFFFFFFF gives 0, which is expected as 0xFF000000.
                const PixelFn opaque = [&](Pixel s, Pixel d) {
                    return (ref->formula(pattern, s, d) & kColourMask) | kAlphaMask;
                };
                Pixmap out = dest;
                blitRop3(out, g.dest, src, g.src, mode.code, pattern);
                EXPECT_EQ(firstDifference(out, expectedBlit(dest, g.dest, src, g.src, opaque)), "")
                    << mode.label << " pattern 0x" << std::hex << pattern << ", " << g.name;
            }
    }
}

constexpr int kDW = 8, kDH = 6; // destination
constexpr int kSW = 5, kSH = 4; // source

// Clipping, stretching and degenerate rectangles; the reference decides what changes.
constexpr Geometry kGeometries[] = {
    {"same size", {0, 0, kSW, kSH}, {0, 0, kSW, kSH}},
    {"negative origin", {-3, -2, 2, 2}, {0, 0, kSW, kSH}},
    {"past right and bottom", {6, 4, 11, 8}, {0, 0, kSW, kSH}},
    {"fully right", {kDW, 0, kDW + kSW, kSH}, {0, 0, kSW, kSH}},
    {"fully above left", {-kSW, -kSH, 0, 0}, {0, 0, kSW, kSH}},
    {"source partly outside", {0, 0, kSW, kSH}, {-2, -1, 3, 3}},
    {"source outside", {0, 0, kSW, kSH}, {kSW, 0, 2 * kSW, kSH}},
    {"source past right", {1, 1, 7, 5}, {2, 1, 8, 5}},
    {"up both axes", {0, 0, kDW, kDH}, {1, 1, 4, 3}},
    {"down both axes", {1, 1, 4, 3}, {0, 0, kSW, kSH}},
    {"up x, down y", {0, 1, kDW, 3}, {0, 0, 3, kSH}},
    {"down x, up y", {2, 0, 4, kDH}, {0, 1, kSW, 3}},
    {"stretched and clipped", {-7, -5, 13, 11}, {0, 0, kSW, kSH}},
    {"stretched, source partly outside", {0, 0, kDW, kDH}, {-3, -2, 4, 3}},
    {"huge destination", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, kSW, kSH}},
    {"huge destination from origin", {0, 0, INT32_MAX, INT32_MAX}, {0, 0, kSW, kSH}},
    {"huge destination ending at the edge", {INT32_MIN, INT32_MIN, 3, 2}, {0, 0, kSW, kSH}},
    {"huge source", {0, 0, kDW, kDH}, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},
    {"huge source ending in it", {0, 0, kDW, kDH}, {INT32_MIN, INT32_MIN, 4, 3}},
    {"huge source starting in it", {0, 0, kDW, kDH}, {1, 1, INT32_MAX, INT32_MAX}},
    {"huge both", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},
    {"huge both, stretched", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {INT32_MIN + 1, INT32_MIN, INT32_MAX, INT32_MAX - 1}},
    {"far away", {INT32_MAX - 2, INT32_MAX - 2, INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN, INT32_MIN + 3, INT32_MIN + 3}},
    {"empty destination", {3, 1, 3, 5}, {0, 0, kSW, kSH}},
    {"inverted destination", {5, 4, 1, 1}, {0, 0, kSW, kSH}},
    {"inverted huge destination", {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}, {0, 0, kSW, kSH}},
    {"empty source", {0, 0, kSW, kSH}, {2, 0, 2, kSH}},
    {"inverted source", {0, 0, kSW, kSH}, {4, 3, 0, 0}},
};

// The huge rectangles are up to 4294967295 pixels wide, more than an int32 holds, so a blit that
// computes widths or offsets in 32 bits fails here. So does one that walks the whole rectangle
// instead of its clipped part, by never finishing in reasonable time.
TEST(Blit, ClipsAndStretchesByTheMappingFormula) {
    std::mt19937 rng(99);
    const Pixmap src = randomPixmap(kSW, kSH, rng);
    const Pixmap dest = randomPixmap(kDW, kDH, rng);
    // A plain copy, one that reads P, S and D, and two that read no source.
    for (const std::uint8_t rop : std::initializer_list<std::uint8_t>{0xCC, 0xB8, 0x00, 0x55})
        for (const Geometry& g : kGeometries) {
            Pixmap out = dest;
            blitRop3(out, g.dest, src, g.src, RopCode{rop} << 16, kWhite);
            // EXPECT rather than ASSERT, so one run lists every geometry that fails.
            EXPECT_EQ(firstDifference(out, expectedBlit(dest, g.dest, src, g.src, byTable(rop, kWhite))), "")
                << "rop 0x" << std::hex << int{rop} << ", " << g.name;
        }
}

// Codes 0x00 and 0xFF need no source pixels, yet with an empty source they too must leave the
// destination alone.
TEST(Blit, EmptyPixmapsChangeNothing) {
    std::mt19937 rng(5);
    const Pixmap dest = randomPixmap(kDW, kDH, rng);
    for (const std::uint8_t rop : std::initializer_list<std::uint8_t>{0xCC, 0x00, 0xFF}) {
        Pixmap out = dest;
        blitRop3(out, {0, 0, kDW, kDH}, Pixmap{}, {0, 0, 0, 0}, RopCode{rop} << 16, kWhite);
        // Here the rectangle has a size but the pixmap behind it has no pixels; the call above has
        // neither.
        blitRop3(out, {0, 0, kDW, kDH}, Pixmap{}, {0, 0, kSW, kSH}, RopCode{rop} << 16, kWhite);
        EXPECT_EQ(firstDifference(out, dest), "") << "rop 0x" << std::hex << int{rop};
        Pixmap empty;
        // The other way round: an empty destination must stay empty, not grow to fit the
        // rectangle.
        blitRop3(empty, {0, 0, kDW, kDH}, dest, {0, 0, kDW, kDH}, RopCode{rop} << 16, kWhite);
        EXPECT_TRUE(empty.empty());
    }
}

// Source and destination are the same pixmap. In "shifted", (0,0) goes to (2,1), and (2,1) itself
// goes to (4,2); copying in place from the top would carry the new pixel on. "shifted back" sets
// the same trap for copying from the bottom.
TEST(Blit, OverlappingItselfReadsTheOriginalPixels) {
    std::mt19937 rng(11);
    const Pixmap original = randomPixmap(kDW, kDH, rng);
    for (const std::uint8_t rop : std::initializer_list<std::uint8_t>{0xCC, 0xB8})
        for (const Geometry& g : {Geometry{"shifted", {2, 1, kDW, kDH}, {0, 0, kDW - 2, kDH - 1}},
                                  Geometry{"shifted back", {0, 0, kDW - 2, kDH - 1}, {2, 1, kDW, kDH}},
                                  Geometry{"stretched", {0, 0, kDW, kDH}, {1, 1, 5, 4}}}) {
            Pixmap pm = original;
            blitRop3(pm, g.dest, pm, g.src, RopCode{rop} << 16, 0xFF808080);
            // The reference gets the saved original as both source and destination, since pm has
            // changed by now.
            EXPECT_EQ(firstDifference(pm, expectedBlit(original, g.dest, original, g.src, byTable(rop, 0xFF808080))), "")
                << "rop 0x" << std::hex << int{rop} << ", " << g.name;
        }
}

// ctest runs this once more with the variable set to "plain".
TEST(RowLoops, PlainWhenAskedElseTheBest) {
    const char* asked = std::getenv(rop::kRowLoopsVariable);
    // Any value other than "plain" counts as not asking.
    const bool plain = asked && std::string_view(asked) == "plain";
    const rop::RowTables* avx2 = rop::avx2Rows();
    // Compares addresses, so bestRows must return one of these very tables, not an equal copy. The
    // baseline is expected when "plain" is asked or AVX2 is missing, otherwise the AVX2 table.
    EXPECT_EQ(&rop::bestRows(), plain || !avx2 ? &rop::baselineRows() : avx2) << (asked ? asked : "(unset)");
}

} // namespace
