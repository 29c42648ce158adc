// What a draw and a blit write and read: the plan they follow, checked
// against what they really do, from a pixmap and from a source that gives
// only the area it is asked for.

#include "raster/CopyModes.h"
#include "raster/Draw.h"
#include "raster/Transfer.h"
#include "TestPixmaps.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using namespace raster;
using raster::test::randomPixmap;

namespace {

bool inside(Rect r, std::int64_t x, std::int64_t y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// A source that hands out `full` but keeps the truth to the area it is
// asked for: every other pixel of the picture comes inverted, in a pixmap
// whose corner lies a whole picture's size before the area's, so that a
// read outside the area shows in the result instead of leaving the memory
// it was given.
class AreaSource final : public PixelSource {
public:
    explicit AreaSource(const Pixmap& full) : full_(full) {}
    Rect rect() const override { return full_.rect(); }
    SourceArea read(Rect area) const override {
        asked.push_back(area);
        EXPECT_FALSE(area.empty());
        EXPECT_TRUE(inside(full_.rect(), area.left, area.top) && area.right <= full_.width() &&
                    area.bottom <= full_.height());
        const int w = full_.width(), h = full_.height();
        auto pixels = std::make_shared<Pixmap>(static_cast<int>(area.width()) + 2 * w,
                                               static_cast<int>(area.height()) + 2 * h);
        const int left = area.left - w, top = area.top - h;
        for (int py = 0; py < pixels->height(); ++py)
            for (int px = 0; px < pixels->width(); ++px) {
                const int x = px + left, y = py + top;
                if (inside(full_.rect(), x, y))
                    pixels->setPixel(px, py, full_.pixel(x, y) ^ (inside(area, x, y) ? 0 : kColourMask));
            }
        return {pixels, left, top};
    }

    mutable std::vector<Rect> asked;

private:
    const Pixmap& full_;
};

Pixmap withRowInverted(const Pixmap& src, int y) {
    Pixmap out = src;
    for (int x = 0; x < out.width(); ++x)
        out.setPixel(x, y, out.pixel(x, y) ^ kColourMask);
    return out;
}

Pixmap withColumnInverted(const Pixmap& src, int x) {
    Pixmap out = src;
    for (int y = 0; y < out.height(); ++y)
        out.setPixel(x, y, out.pixel(x, y) ^ kColourMask);
    return out;
}

// The pixels in which a and b differ lie exactly in `r`.
void expectDifferenceIs(const Pixmap& a, const Pixmap& b, Rect r) {
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) != b.pixel(x, y)) != inside(r, x, y)) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << (inside(r, x, y) ? "kept" : "changed");
                return;
            }
}

// One transfer from a pixmap, as a function of the source.
using Transfer = std::function<Pixmap(const Pixmap& src)>;

// The transfer from the area source gives what it gives from the pixmap,
// asking once for the plan's area and never when it reads nothing; and the
// area is tight: its first and last rows and columns are really read.
void expectReadsItsPlan(const Transfer& fromPixmap, const std::function<Pixmap(const AreaSource&)>& fromSource,
                        const Pixmap& src, Rect read) {
    const Pixmap want = fromPixmap(src);
    const AreaSource source(src);
    EXPECT_EQ(raster::test::firstDifference(fromSource(source), want), "");
    if (read.empty()) {
        EXPECT_TRUE(source.asked.empty());
        return;
    }
    ASSERT_EQ(source.asked.size(), 1u);
    EXPECT_EQ(source.asked[0], read);
    EXPECT_NE(fromPixmap(withRowInverted(src, read.top)), want) << "first row not read";
    EXPECT_NE(fromPixmap(withRowInverted(src, read.bottom - 1)), want) << "last row not read";
    EXPECT_NE(fromPixmap(withColumnInverted(src, read.left)), want) << "first column not read";
    EXPECT_NE(fromPixmap(withColumnInverted(src, read.right - 1)), want) << "last column not read";
}

// Inverts the destination, reading no source: every pixel the plan writes
// changes, and no other.
constexpr RopCode kDestInverted = RopCode{0x55} << 16;

TEST(Transfer, BlitWritesAndReadsItsPlan) {
    std::mt19937 rng(11);
    const auto coord = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const Pixmap dest = randomPixmap(coord(1, 24), coord(1, 24), rng);
        const Pixmap src = randomPixmap(coord(1, 24), coord(1, 24), rng);
        const Rect destRect{coord(-30, 30), coord(-30, 30), coord(-30, 60), coord(-30, 60)};
        const Rect srcRect{coord(-30, 30), coord(-30, 30), coord(-30, 60), coord(-30, 60)};
        const TransferPlan plan = planBlit(dest.rect(), destRect, src.rect(), srcRect);
        EXPECT_EQ(plan.written.empty(), plan.read.empty());

        Pixmap inverted = dest;
        blitRop3(inverted, destRect, src, srcRect, kDestInverted, kWhite);
        expectDifferenceIs(inverted, dest, plan.written);

        const auto blit = [&](const auto& s) {
            Pixmap d = dest;
            blitRop3(d, destRect, s, srcRect, kSrcCopy, kWhite);
            return d;
        };
        expectReadsItsPlan(blit, blit, src, plan.read);
    }
}

TEST(Transfer, DrawWritesAndReadsItsPlan) {
    std::mt19937 rng(12);
    const auto coord = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const Pixmap dest(coord(1, 20), coord(1, 20), kBlack);
        const Pixmap src = randomPixmap(coord(1, 20), coord(1, 20), rng);
        const int x = coord(-25, 25), y = coord(-25, 25);
        const TransferPlan plan = planDraw(dest.rect(), x, y, src.rect());
        EXPECT_EQ(plan.written.empty(), plan.read.empty());

        Pixmap white = dest;
        drawKeyed(white, x, y, Pixmap(src.width(), src.height(), kWhite));
        expectDifferenceIs(white, dest, plan.written);

        const auto draw = [&](const auto& s) {
            Pixmap d = dest;
            drawKeyed(d, x, y, s);
            return d;
        };
        expectReadsItsPlan(draw, draw, src, plan.read);
    }
}

// A source too large to hold in a test, each pixel made from its place:
// it gives exactly the area it is asked for, so a read past it is one past
// the memory it gave.
class MadeSource final : public PixelSource {
public:
    static Pixel at(std::int64_t x, std::int64_t y) { return kAlphaMask | static_cast<Pixel>((x << 12 | y) & kColourMask); }
    Rect rect() const override { return {0, 0, 4096, 4096}; }
    SourceArea read(Rect area) const override {
        asked.push_back(area);
        auto pixels = std::make_shared<Pixmap>(static_cast<int>(area.width()), static_cast<int>(area.height()));
        for (int y = 0; y < pixels->height(); ++y)
            for (int x = 0; x < pixels->width(); ++x)
                pixels->setPixel(x, y, at(area.left + x, area.top + y));
        return {pixels, area.left, area.top};
    }
    mutable std::vector<Rect> asked;
};

// The window's geometry and the extremes, onto an area of 212 x 353: what
// is written and read, and the source pixels its first and last written
// pixels show.
TEST(Transfer, LargeAndExtremeGeometry) {
    const Rect area{0, 0, 212, 353};
    const Rect big{0, 0, 4096, 4096};
    const struct {
        const char* name;
        Rect destRect, srcRect;
        Rect written, read;
    } blits[] = {
        {"the overlay at 50, 50", {50, 50, 4146, 4146}, big, {50, 50, 212, 353}, {0, 0, 162, 303}},
        {"halved", {0, 0, 2048, 2048}, big, area, {0, 0, 423, 705}},
        {"doubled", {0, 0, 8192, 8192}, big, area, {0, 0, 106, 177}},
        {"source rows below zero", area, {0, -100, 212, 253}, {0, 100, 212, 353}, {0, 0, 212, 253}},
        {"whole int32 range onto the area", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, big, area,
         {2048, 2048, 2049, 2049}},
        {"below the area", {0, 353, 212, 400}, big, {}, {}},
        {"right of the area", {212, 0, 300, 353}, big, {}, {}},
        {"inverted source", area, {0, 353, 212, 0}, {}, {}},
    };
    const struct {
        const char* name;
        int x, y;
        Rect written, read;
    } draws[] = {
        {"at the corner", 0, 0, area, area},
        {"mostly left of the area", -4000, 10, {0, 10, 96, 353}, {4000, 0, 4096, 343}},
        {"at INT32_MIN, 0", INT32_MIN, 0, {}, {}},
        {"at 0, INT32_MIN", 0, INT32_MIN, {}, {}},
        {"at INT32_MAX, 0", INT32_MAX, 0, {}, {}},
    };
    const auto check = [](const char* name, const TransferPlan& plan, Rect written, Rect read,
                          const std::function<Pixmap(const MadeSource&)>& transfer) {
        SCOPED_TRACE(name);
        EXPECT_EQ(plan.written, written);
        EXPECT_EQ(plan.read, read);
        const MadeSource source;
        const Pixmap out = transfer(source);
        EXPECT_EQ(source.asked, read.empty() ? std::vector<Rect>{} : std::vector<Rect>{read});
        if (written.empty())
            return;
        EXPECT_EQ(out.pixel(written.left, written.top), MadeSource::at(read.left, read.top));
        EXPECT_EQ(out.pixel(written.right - 1, written.bottom - 1), MadeSource::at(read.right - 1, read.bottom - 1));
    };
    for (const auto& c : blits)
        check(c.name, planBlit(area, c.destRect, big, c.srcRect), c.written, c.read, [&](const MadeSource& s) {
            Pixmap out(212, 353);
            blitRop3(out, c.destRect, s, c.srcRect, kSrcCopy, kWhite);
            return out;
        });
    for (const auto& c : draws)
        check(c.name, planDraw(area, c.x, c.y, big), c.written, c.read, [&](const MadeSource& s) {
            Pixmap out(212, 353);
            drawKeyed(out, c.x, c.y, s);
            return out;
        });
}

} // namespace
