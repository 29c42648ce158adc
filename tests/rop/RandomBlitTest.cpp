// Thousands of random blits, each against the bit-by-bit reference: sizes
// and row alignments, clipped and stretched rectangles, brushes, codes, a
// picture drawn onto itself, and every instruction set's loops.
//
// Every case has its own seed, printed when it fails. To run one case alone:
//   COPYMODE_ROP_SEED=<seed> rop_tests --gtest_filter='RandomBlit.*'
// and COPYMODE_ROP_CASES=<n> runs more (or fewer) cases than the default.

#include "Reference.h"
#include "raster/Rop.h"
#include "LoopSets.h"
#include "TestPixmaps.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace raster;
using raster::test::everyLoopSet;
using raster::test::Loops;

namespace {

constexpr std::uint32_t kFirstSeed = 0x5EED0000;
constexpr std::uint64_t kDefaultCases = 4000;

std::optional<std::uint64_t> envNumber(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v)
        return std::nullopt;
    return std::strtoull(v, nullptr, 0);
}

// The library's distributions differ between standard libraries; plain
// modulo keeps a seed meaning the same case in the GCC and the Clang build.
class Dice {
public:
    explicit Dice(std::uint32_t seed) : rng_(seed) {}
    std::uint32_t bits() { return static_cast<std::uint32_t>(rng_()); }
    // In [lo, hi].
    std::int32_t between(std::int32_t lo, std::int32_t hi) {
        return lo + static_cast<std::int32_t>(std::uint64_t{rng_()} % static_cast<std::uint64_t>(std::int64_t{hi} - lo + 1));
    }
    bool oneIn(unsigned n) { return rng_() % n == 0; }
    std::mt19937& engine() { return rng_; }

private:
    std::mt19937 rng_;
};

// A span on one axis of a picture `size` long: mostly near it, sometimes
// empty or inverted, now and then at the ends of the int32 range.
struct Span {
    std::int32_t from, to;
};

Span randomSpan(Dice& dice, int size) {
    if (dice.oneIn(40))
        return {dice.oneIn(2) ? INT32_MIN : dice.between(-3, size), dice.oneIn(2) ? INT32_MAX : dice.between(0, size + 3)};
    const std::int32_t from = dice.between(-6, size + 1);
    if (dice.oneIn(25))
        return {from, from - dice.between(0, 3)}; // empty or inverted
    return {from, from + dice.between(1, size + 8)};
}

// The source span for a destination span: the same length (no stretch, the
// usual case), a whole-number factor up or down, or any length.
Span sourceSpan(Dice& dice, Span dest, int size) {
    const std::int64_t len = std::int64_t{dest.to} - dest.from;
    const std::int32_t from = dice.between(-4, size);
    std::int64_t srcLen = 0;
    switch (dice.between(0, 4)) {
    case 0:
    case 1: srcLen = len; break;
    case 2: srcLen = len / dice.between(2, 5); break;
    case 3: srcLen = len * dice.between(2, 4); break;
    default: return randomSpan(dice, size);
    }
    if (srcLen <= 0 || srcLen > size + 40)
        return randomSpan(dice, size);
    return {from, static_cast<std::int32_t>(from + srcLen)};
}

Pixel randomPattern(Dice& dice) {
    switch (dice.between(0, 4)) {
    case 0: return kWhite;
    case 1: return kBlack;
    case 2: return dice.bits() & kColourMask; // no alpha given
    case 3: {
        // All colour bits equal but the alpha byte arbitrary.
        const Pixel alpha = dice.bits() & kAlphaMask;
        return alpha | (dice.oneIn(2) ? kColourMask : 0);
    }
    default: return dice.bits();
    }
}

// "" when the case passes, else what it did and where it first differs.
std::string runCase(std::uint32_t seed, const std::vector<Loops>& loops) {
    Dice dice(seed);
    const int dw = dice.between(1, 72), dh = dice.between(1, 9);
    const Pixmap dest = test::randomPixmap(dw, dh, dice.engine());
    const bool itself = dice.oneIn(8);
    // Equal widths let whole rows run as one block.
    const int sw = dice.oneIn(4) ? dw : dice.between(1, 72);
    const Pixmap src = itself ? dest : test::randomPixmap(sw, dice.between(1, 9), dice.engine());
    const Span dx = randomSpan(dice, dw), dy = randomSpan(dice, dh);
    const Span sx = sourceSpan(dice, dx, src.width()), sy = sourceSpan(dice, dy, src.height());
    const Rect dr{dx.from, dy.from, dx.to, dy.to};
    const Rect sr{sx.from, sy.from, sx.to, sy.to};
    const std::uint8_t rop = static_cast<std::uint8_t>(dice.bits());
    const Pixel pattern = randomPattern(dice);
    // Without AVX2 its picks fall to the baseline, so a seed is the same
    // case on every processor.
    const auto pick = static_cast<std::size_t>(dice.between(0, 4));
    const Loops& l = loops[pick < loops.size() ? pick : pick - 2];

    Pixmap out = dest;
    const Pixmap& from = itself ? out : src;
    if (l.rows)
        rop::blitRop3With(*l.rows, l.streamFrom, out, dr, from, sr, rop, pattern);
    else // junk in the low word must not matter
        blitRop3(out, dr, from, sr, (RopCode{rop} << 16) | (dice.bits() & 0xFFFFu), pattern);

    const std::string diff = test::firstDifference(out, test::expectedBlit(dest, dr, src, sr, test::byTable(rop, pattern)));
    if (diff.empty())
        return diff;
    std::ostringstream what;
    what << "seed " << seed << " (COPYMODE_ROP_SEED=" << seed << "): " << l.name << ", rop 0x" << std::hex << int{rop}
         << ", pattern 0x" << pattern << std::dec << ", dest " << dw << "x" << dh << " rect {" << dr.left << ", "
         << dr.top << ", " << dr.right << ", " << dr.bottom << "}, source " << (itself ? "itself " : "") << src.width()
         << "x" << src.height() << " rect {" << sr.left << ", " << sr.top << ", " << sr.right << ", " << sr.bottom
         << "}: " << diff;
    return what.str();
}

TEST(RandomBlit, MatchesTheTruthTableReference) {
    const std::vector<Loops> loops = everyLoopSet();
    if (loops.size() < 5)
        std::printf("no AVX2 on this processor: its loops are not tested\n");
    if (const auto one = envNumber("COPYMODE_ROP_SEED")) {
        const std::string failure = runCase(static_cast<std::uint32_t>(*one), loops);
        EXPECT_EQ(failure, "");
        return;
    }
    const std::uint64_t cases = envNumber("COPYMODE_ROP_CASES").value_or(kDefaultCases);
    int failures = 0;
    for (std::uint64_t i = 0; i < cases && failures < 10; ++i) {
        const std::string failure = runCase(static_cast<std::uint32_t>(kFirstSeed + i), loops);
        if (!failure.empty()) {
            ADD_FAILURE() << failure;
            ++failures;
        }
    }
}

} // namespace
