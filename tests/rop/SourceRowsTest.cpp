/*
 * Checks the row ranges that rowsReadByBlit and rowsReadByDraw predict against what blitRop3 and
 * drawKeyed really read. The two random tests wrap a transfer as a function of its source alone,
 * and expectRowBounds repeats it on sources with some rows inverted: rows outside the range must
 * leave the result as it was, the rows at its ends must change it. The last test compares ranges
 * with values worked out by hand and runs no transfer.
 */
#include "raster/CopyModes.h"
#include "raster/Draw.h"
#include "raster/SourceRows.h"
#include "TestPixmaps.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>

using namespace raster;
using raster::test::randomPixmap;

namespace {

// Every pixel of row y inverted: a row that is read shows up in the result.
Pixmap withRowInverted(const Pixmap& src, int y) {
    Pixmap out = src;
    for (int x = 0; x < out.width(); ++x)
        out.setPixel(x, y, out.pixel(x, y) ^ kColourMask);
    return out;
}

// Every row outside `keep` inverted.
Pixmap withOtherRowsInverted(const Pixmap& src, RowRange keep) {
    Pixmap out = src;
    for (int y = 0; y < out.height(); ++y)
        if (y < keep.top || y >= keep.bottom)
            out = withRowInverted(out, y);
    return out;
}

using Transfer = std::function<Pixmap(const Pixmap& src)>;

// The range is enough (the rest of the source may hold anything) and, where
// the transfer does not shrink (so it skips no source row or column), tight
// at both ends: its first and last rows are really read.
void expectRowBounds(const Transfer& transfer, const Pixmap& src, RowRange rows, bool shrinks,
                     const std::string& where) {
    SCOPED_TRACE(where);
    const Pixmap want = transfer(src);
    EXPECT_EQ(transfer(withOtherRowsInverted(src, rows)), want);
    // An empty range has no end rows to probe. The comparison above then ran with every source row
    // inverted, which already shows that no source pixel matters.
    if (rows.empty() || shrinks)
        return;
    EXPECT_NE(transfer(withRowInverted(src, rows.top)), want) << "first row " << rows.top << " not read";
    EXPECT_NE(transfer(withRowInverted(src, rows.bottom - 1)), want) << "last row " << rows.bottom - 1 << " not read";
}

TEST(SourceRows, BlitReadsExactlyTheRowsItMapsTo) {
    std::mt19937 rng(11);
    const auto coord = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < 400; ++i) {
        const Pixmap dest = randomPixmap(coord(1, 24), coord(1, 24), rng);
        const Pixmap src = randomPixmap(coord(1, 24), coord(1, 24), rng);
        // The edges are drawn independently, so a rectangle may be empty, inverted, or partly or
        // wholly outside its pixmap, and the blit may stretch or shrink.
        const Rect destRect{coord(-30, 30), coord(-30, 30), coord(-30, 60), coord(-30, 60)};
        const Rect srcRect{coord(-30, 30), coord(-30, 30), coord(-30, 60), coord(-30, 60)};
        const RowRange rows = rowsReadByBlit(dest, destRect, src, srcRect);
        const Transfer blit = [&](const Pixmap& s) {
            Pixmap d = dest;
            blitRop3(d, destRect, s, srcRect, kSrcCopy, kWhite);
            return d;
        };
        // Width counts as well as height: squeezing source columns -1 to 8 into one destination
        // column samples column -1 alone, which is outside the source, so no row could show up in
        // the result.
        const bool shrinks = srcRect.width() > destRect.width() || srcRect.height() > destRect.height();
        expectRowBounds(blit, src, rows, shrinks, "case " + std::to_string(i));
    }
}

TEST(SourceRows, DrawReadsExactlyTheRowsItCovers) {
    std::mt19937 rng(12);
    const auto coord = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < 300; ++i) {
        const Pixmap dest = randomPixmap(coord(1, 20), coord(1, 20), rng);
        const Pixmap src = randomPixmap(coord(1, 20), coord(1, 20), rng);
        const int x = coord(-25, 25), y = coord(-25, 25);
        const RowRange rows = rowsReadByDraw(dest, x, y, src);
        const Transfer draw = [&](const Pixmap& s) {
            Pixmap d = dest;
            drawKeyed(d, x, y, s);
            return d;
        };
        // drawKeyed takes a position but no size, so nothing shrinks and both end rows can be
        // checked.
        expectRowBounds(draw, src, rows, false, "case " + std::to_string(i));
    }
}

// Sizes too large to blit in a test: the window's geometry and the extremes.
TEST(SourceRows, LargeAndExtremeGeometry) {
    const Pixmap area(212, 353);
    const Pixmap big(4096, 4096);
    // The area shows rows 0 to 352. With the overlay at 50 the last one maps to source row 302, so
    // bottom is 303; halved it maps to 352 * 2 = 704, doubled to 352 / 2 = 176. The int32
    // rectangle is 2^32 - 1 high and row 0 lies 2^31 into it, so all visible rows map to 2048.
    const struct {
        const char* name;
        Rect destRect, srcRect;
        RowRange want;
    } cases[] = {
        {"the overlay at 50, 50", {50, 50, 4146, 4146}, {0, 0, 4096, 4096}, {0, 303}},
        {"halved", {0, 0, 2048, 2048}, {0, 0, 4096, 4096}, {0, 705}},
        {"doubled", {0, 0, 8192, 8192}, {0, 0, 4096, 4096}, {0, 177}},
        {"source rows below zero", {0, 0, 212, 353}, {0, -100, 212, 253}, {0, 253}},
        {"whole int32 range onto the area", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 4096, 4096}, {2048, 2049}},
        {"below the area", {0, 353, 212, 400}, {0, 0, 4096, 4096}, {}},
        {"right of the area", {212, 0, 300, 353}, {0, 0, 4096, 4096}, {}},
        {"inverted source", {0, 0, 212, 353}, {0, 353, 212, 0}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rowsReadByBlit(area, c.destRect, big, c.srcRect), c.want) << c.name;
    EXPECT_EQ(rowsReadByDraw(area, 0, 0, big), (RowRange{0, 353}));
    EXPECT_EQ(rowsReadByDraw(area, INT32_MIN, 0, big), RowRange{});
    EXPECT_EQ(rowsReadByDraw(area, 0, INT32_MIN, big), RowRange{});
}

} // namespace
