/*
 * Checks fill and drawKeyed against simple models that decide each destination pixel on its own.
 * Every case draws onto a copy of a known pixmap and compares it with the model's picture, where
 * "" from firstDifference means equal. The case tables place rectangles and images inside, across
 * and far beyond the edges, up to the int32 limits. The last test draws a pixmap onto itself.
 */
#include "raster/Draw.h"
#include "TestPixmaps.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

using namespace raster;
using raster::test::firstDifference;
using raster::test::randomPixmap;

namespace {

constexpr int kW = 9, kH = 7;

struct FillCase {
    const char* name;
    Rect rect;
};

constexpr FillCase kFillCases[] = {
    {"inside", {2, 1, 5, 6}},
    {"whole", {0, 0, kW, kH}},
    {"negative origin", {-3, -2, 4, 3}},
    {"past right and bottom", {5, 4, 100, 100}},
    {"everything", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},
    {"fully right", {kW, 0, INT32_MAX, kH}},
    {"fully above", {0, INT32_MIN, kW, 0}},
    {"empty", {3, 3, 3, 5}},
    {"inverted", {6, 5, 2, 1}},
    {"inverted extreme", {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}},
};

// The model only compares coordinates and never subtracts them, so the int32 extremes cannot
// overflow it. Empty and inverted rectangles match no pixel: {6, 5, 2, 1} would need x >= 6 and x
// < 2.
TEST(Fill, ClipsToThePixmap) {
    std::mt19937 rng(3);
    const Pixmap dest = randomPixmap(kW, kH, rng);
    const Pixel colour = 0x00123456; // no alpha given: the stored pixel is opaque anyway
    for (const FillCase& c : kFillCases) {
        Pixmap want = dest;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (x >= c.rect.left && x < c.rect.right && y >= c.rect.top && y < c.rect.bottom)
                    want.setPixel(x, y, 0xFF123456);
        Pixmap out = dest;
        fill(out, c.rect, colour);
        EXPECT_EQ(firstDifference(out, want), "") << c.name;
    }
}

constexpr Pixel kKey = 0xFF00FF00;

// The key at the corners, in the middle and next to colours one bit away
// from it, which must all be drawn.
Pixmap keyedSource() {
    Pixmap src(5, 4, 0xFF404040);
    for (const auto& [x, y] : {std::pair{0, 0}, {4, 0}, {0, 3}, {4, 3}, {2, 1}, {2, 2}, {3, 2}})
        src.setPixel(x, y, kKey);
    // These three differ from the key in the lowest bit of one channel each; this one is
    // 0xFF00FE00.
    src.setPixel(1, 1, kKey ^ 0x000100);
    src.setPixel(3, 1, kKey ^ 0x010000);
    src.setPixel(1, 2, kKey ^ 0x000001);
    src.setPixel(1, 0, 0xFF000000);
    return src;
}

// What drawKeyed must produce, one destination pixel at a time.
Pixmap expectedDraw(const Pixmap& dest, std::int64_t x0, std::int64_t y0, const Pixmap& src, std::optional<Pixel> key) {
    Pixmap out = dest;
    for (int y = 0; y < dest.height(); ++y)
        for (int x = 0; x < dest.width(); ++x) {
            // 64 bits are needed: with x0 at INT32_MIN, x = 0 already gives 2147483648.
            const std::int64_t sx = x - x0, sy = y - y0;
            if (sx < 0 || sx >= src.width() || sy < 0 || sy >= src.height())
                continue;
            const Pixel s = src.pixel(static_cast<int>(sx), static_cast<int>(sy));
            // Without a key everything is copied. With one, the whole pixel is compared, alpha
            // included.
            if (!key || s != *key)
                out.setPixel(x, y, s);
        }
    return out;
}

// x and y say where the image's top-left pixel lands. At -5 the five columns cover -5 to -1, so
// nothing shows; at (6, 5) only 3 columns and 2 rows do.
struct Placement {
    const char* name;
    int x, y;
};

constexpr Placement kPlacements[] = {
    {"top-left", 0, 0},
    {"inside", 2, 1},
    {"negative origin", -2, -1},
    {"past right and bottom", 6, 5},
    {"fully right", kW, 0},
    {"just left of the edge", -5, 0},
    {"extreme negative", INT32_MIN, INT32_MIN},
    {"extreme positive", INT32_MAX, INT32_MAX},
    {"extreme x only", INT32_MIN, 1},
};

TEST(DrawKeyed, LeavesOutExactlyTheKeyColour) {
    const Pixmap src = keyedSource();
    std::mt19937 rng(17);
    const Pixmap dest = randomPixmap(kW, kH, rng);
    // The empty optional comes first and means a plain copy, so both ways of drawing go through
    // the same placements.
    for (const std::optional<Pixel> key : {std::optional<Pixel>{}, std::optional<Pixel>{kKey}})
        for (const Placement& p : kPlacements) {
            Pixmap out = dest;
            drawKeyed(out, p.x, p.y, src, key);
            EXPECT_EQ(firstDifference(out, expectedDraw(dest, p.x, p.y, src, key)), "")
                << p.name << (key ? ", keyed" : ", plain");
        }
}

TEST(DrawKeyed, KeyThatIsNotInTheImageCopiesItAll) {
    const Pixmap src = keyedSource();
    Pixmap out(kW, kH, kWhite);
    // The green pixels are not the key here, so they must be copied too.
    drawKeyed(out, 1, 1, src, 0xFF404041); // one bit from the background
    EXPECT_EQ(firstDifference(out, expectedDraw(Pixmap(kW, kH, kWhite), 1, 1, src, std::nullopt)), "");
}

TEST(DrawKeyed, OntoItselfReadsTheOriginalPixels) {
    std::mt19937 rng(23);
    const Pixmap original = randomPixmap(kW, kH, rng);
    // The two directions catch both copying orders. Moving down right, (2,1) is overwritten from
    // (0,0) but is still needed for (4,2).
    for (const Placement& p : {Placement{"down right", 2, 1}, Placement{"up left", -2, -1}}) {
        Pixmap pm = original;
        // Random pixels carry random alpha; drawing them stores them opaque.
        Pixmap opaque = original;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                opaque.setPixel(x, y, original.pixel(x, y) | kAlphaMask);
        drawKeyed(pm, p.x, p.y, pm);
        // Pixels the image does not reach keep their random alpha, so the model starts from
        // original and takes only the drawn ones from opaque.
        EXPECT_EQ(firstDifference(pm, expectedDraw(original, p.x, p.y, opaque, std::nullopt)), "") << p.name;
    }
}

} // namespace
