// Inline fixtures for the variants and faults the conformance files leave out.

#include "BmpBuilder.h"
#include "Levels.h"

#include "raster/Bmp.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <climits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using bmptest::BmpFile;
using bmptest::build;
using bmptest::Bytes;
using bmptest::replicated;
using bmptest::rows;
using raster::DecodeErrorKind;
using raster::Pixel;
using raster::Pixmap;
using raster::rgb;

// Top row first, as the picture is seen.
std::vector<Pixel> pixelsOf(const Pixmap& p) {
    std::vector<Pixel> out;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            out.push_back(p.pixel(x, y));
    return out;
}

Pixmap decode(const Bytes& b) { return raster::decodeBmp(b); }

Bytes cut(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

// Rewrites the pixel offset field without moving anything.
Bytes withOffset(Bytes b, std::uint32_t offset) {
    for (std::size_t i = 0; i < 4; ++i)
        b[10 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    return b;
}

// An 8-entry palette whose entry 0 is not black, so "entry 0" and "black"
// are told apart.
const std::vector<std::uint32_t> kPal8 = {0x102030, 0xFF0000, 0x00FF00, 0x0000FF,
                                          0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080};
Pixel pal(int i) { return raster::kAlphaMask | kPal8[static_cast<std::size_t>(i)]; }

BmpFile rgb24(int w, int h) {
    BmpFile f;
    f.width = w;
    f.height = h;
    f.bitCount = 24;
    std::vector<Bytes> rs(static_cast<std::size_t>(h), Bytes(static_cast<std::size_t>(w) * 3, 0x40));
    f.pixels = rows(rs);
    return f;
}

BmpFile rle8(int w, int h, Bytes data) {
    BmpFile f;
    f.width = w;
    f.height = h;
    f.bitCount = 8;
    f.compression = 1;
    f.palette = kPal8;
    f.pixels = std::move(data);
    return f;
}

// ---------------------------------------------------------------------------
// Refusals: each fixture is a good file with one thing broken.

struct ErrorCase {
    std::string name;
    Bytes bytes;
    DecodeErrorKind kind;
};

std::vector<ErrorCase> errorCases() {
    std::vector<ErrorCase> cs;
    const auto add = [&](std::string name, BmpFile f, DecodeErrorKind kind) {
        cs.push_back({std::move(name), build(f), kind});
    };
    const Bytes good = build(rgb24(3, 3));

    cs.push_back({"ThirteenBytes", cut(good, 13), DecodeErrorKind::TooShort});
    cs.push_back({"ThirteenBytesNotBM", Bytes(13, 'X'), DecodeErrorKind::TooShort});
    cs.push_back({"FileHeaderOnly", cut(good, 14), DecodeErrorKind::TooShort});
    cs.push_back({"InfoHeaderCut", cut(good, 14 + 30), DecodeErrorKind::TooShort});
    cs.push_back({"LastRowCut", cut(good, good.size() - 4), DecodeErrorKind::TooShort});
    cs.push_back({"RowMissing", cut(good, good.size() - 12), DecodeErrorKind::TooShort});

    BmpFile f = rgb24(3, 3);
    f.type[1] = 'X';
    add("TypeBX", f, DecodeErrorKind::NotBitmap);
    f.type[0] = 'b';
    f.type[1] = 'm';
    add("TypeLowerCase", f, DecodeErrorKind::NotBitmap);

    for (std::uint32_t size : {0u, 20u, 41u, 66u, 0xFFFFFFFFu}) {
        f = rgb24(3, 3);
        f.headerSize = size;
        add("HeaderSize" + std::to_string(size), f, DecodeErrorKind::Invalid);
    }
    f = rgb24(3, 3);
    f.planes = 2;
    add("PlanesTwo", f, DecodeErrorKind::Invalid);
    // 2 and 64 bits are real formats this reader lacks; 0 and 7 are no format at all.
    for (auto [bits, kind] : {std::pair{0, DecodeErrorKind::Invalid}, {2, DecodeErrorKind::Unsupported},
                              {7, DecodeErrorKind::Invalid}, {64, DecodeErrorKind::Unsupported}}) {
        f = rgb24(3, 3);
        f.bitCount = static_cast<std::uint16_t>(bits);
        add("BitCount" + std::to_string(bits), f, kind);
    }
    // Embedded JPEG and PNG, the CMYK kinds; 7 and 10 are no compression at all.
    for (auto [c, kind] : {std::pair{4u, DecodeErrorKind::Unsupported}, {5u, DecodeErrorKind::Unsupported},
                           {7u, DecodeErrorKind::Invalid}, {10u, DecodeErrorKind::Invalid},
                           {11u, DecodeErrorKind::Unsupported}, {13u, DecodeErrorKind::Unsupported}}) {
        f = rgb24(3, 3);
        f.compression = c;
        add("Compression" + std::to_string(c), f, kind);
    }
    f = rle8(2, 2, {0, 1});
    f.bitCount = 4;
    add("Rle8At4Bits", f, DecodeErrorKind::Invalid);
    f = rle8(2, 2, {0, 1});
    f.compression = 2;
    add("Rle4At8Bits", f, DecodeErrorKind::Invalid);
    for (std::uint32_t c : {3u, 6u}) {
        f = rgb24(3, 3);
        f.compression = c;
        f.masks = {0xFF0000, 0xFF00, 0xFF, 0};
        add("BitfieldsAt24Bits" + std::to_string(c), f, DecodeErrorKind::Invalid);
    }

    for (auto [name, w, h] : {std::tuple{"WidthZero", 0, 3}, {"HeightZero", 3, 0}, {"WidthNegative", -3, 3},
                              {"HeightMinInt", 3, INT_MIN}, {"DimensionBomb", 3000000, 2000000},
                              {"WiderThanLimit", 32769, 1}, {"MorePixelsThanLimit", 8193, 8192}}) {
        f = rgb24(3, 3); // the few real rows must not matter: sizes are checked first
        f.width = w;
        f.height = h;
        add(name, f, DecodeErrorKind::Invalid);
    }
    add("RleBombUnderLimitPerSide", rle8(32768, 32768, {0, 1}), DecodeErrorKind::Invalid);

    f = rle8(2, 2, {0, 1});
    f.height = -2;
    add("TopDownRle8", f, DecodeErrorKind::Invalid);
    f.bitCount = 4;
    f.compression = 2;
    add("TopDownRle4", f, DecodeErrorKind::Invalid);
    const Bytes rle = build(rle8(2, 2, {0, 1}));
    cs.push_back({"RleOffsetAtEnd", withOffset(rle, static_cast<std::uint32_t>(rle.size())), DecodeErrorKind::TooShort});
    cs.push_back({"PixelOffsetPastEnd", withOffset(good, 5000), DecodeErrorKind::TooShort});
    cs.push_back({"PixelOffsetLeavesRowsShort", withOffset(good, 14 + 40 + 4), DecodeErrorKind::TooShort});

    f = rle8(2, 2, {0, 1});
    f.compression = 0;
    f.palette.assign(256, 0x123456);
    f.pixels = rows({{1, 2}, {3, 4}});
    cs.push_back({"PaletteCut", cut(build(f), 14 + 40 + 100), DecodeErrorKind::TooShort});
    f.palette.assign(300, 0x123456);
    f.pixelOffset = 0; // so the pixels follow all 300 entries, which the file lacks
    cs.push_back({"LongPaletteCut", cut(build(f), 14 + 40 + 290 * 4), DecodeErrorKind::TooShort});

    BmpFile bf;
    bf.bitCount = 16;
    bf.compression = 3;
    bf.masks = {0xF800, 0x07E0, 0x001F};
    bf.pixels = rows({{0, 0}});
    cs.push_back({"MasksCut", cut(build(bf), 14 + 40 + 4), DecodeErrorKind::TooShort});
    bf.masks = {0xF0F0, 0x0700, 0x000F};
    add("MaskNotContiguous", bf, DecodeErrorKind::Invalid);
    bf.masks = {0x1F0000, 0x07E0, 0x001F};
    add("MaskPastSixteenBits", bf, DecodeErrorKind::Invalid);

    f = rgb24(2, 2);
    f.headerSize = 12;
    f.bitCount = 16;
    add("CoreHeader16Bits", f, DecodeErrorKind::Invalid);
    f = rgb24(2, 2);
    f.headerSize = 64;
    f.compression = 3; // Huffman in this header kind
    add("Os2Huffman", f, DecodeErrorKind::Unsupported);
    return cs;
}

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class Refused : public testing::TestWithParam<ErrorCase> {};

// The row decoder refuses at construction, before any row is asked for.
TEST_P(Refused, WithItsKind) {
    const ErrorCase& c = GetParam();
    try {
        const raster::BmpDecoder d(c.bytes);
        FAIL() << "accepted as " << d.width() << "x" << d.height();
    } catch (const raster::DecodeError& e) {
        EXPECT_EQ(e.kind(), c.kind) << raster::toString(e.kind()) << ": " << e.what();
        EXPECT_NE(std::string(e.what()), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Refused, testing::ValuesIn(errorCases()),
                         [](const testing::TestParamInfo<ErrorCase>& i) { return i.param.name; });

TEST(Decode, ZeroBytesIsTheEmptyImage) {
    const Pixmap p = decode({});
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(p.width(), 0);
    EXPECT_EQ(p.height(), 0);
}

// ---------------------------------------------------------------------------
// Direct colour.

// Random stored bytes, bottom row first, against the pixels read straight
// off them: blue, green, red, then the row's padding.
void expectRgb24Rows(int w, int h, std::mt19937& rng) {
    std::vector<Bytes> stored(static_cast<std::size_t>(h));
    for (Bytes& r : stored)
        for (int i = 0; i < 3 * w; ++i)
            r.push_back(static_cast<std::uint8_t>(rng()));
    BmpFile f;
    f.width = w;
    f.height = h;
    f.pixels = rows(stored);
    const Pixmap p = decode(build(f));
    ASSERT_EQ(p.width(), w);
    ASSERT_EQ(p.height(), h);
    for (int y = 0; y < h; ++y) {
        const Bytes& r = stored[static_cast<std::size_t>(h - 1 - y)];
        for (int x = 0; x < w; ++x) {
            const auto i = static_cast<std::size_t>(3 * x);
            ASSERT_EQ(p.pixel(x, y), rgb(r[i + 2], r[i + 1], r[i])) << w << "x" << h << " at " << x << "," << y;
        }
    }
}

TEST(Decode, Rgb24EveryWidthAndPadding) {
    std::mt19937 rng(7);
    for (int w = 1; w <= 9; ++w)
        for (int h = 1; h <= 3; ++h)
            expectRgb24Rows(w, h, rng);
}

TEST(Decode, Rgb24PictureInALargeBuffer) {
    // Past the size at which pixel buffers come from large pages.
    std::mt19937 rng(11);
    expectRgb24Rows(1500, 1000, rng);
}

TEST(Decode, TopDownRowsComeFirst) {
    BmpFile f;
    f.width = 1;
    f.height = -2;
    f.pixels = rows({{0x03, 0x02, 0x01}, {0x06, 0x05, 0x04}});
    EXPECT_EQ(pixelsOf(decode(build(f))), (std::vector<Pixel>{rgb(1, 2, 3), rgb(4, 5, 6)}));
    f.height = 2;
    EXPECT_EQ(pixelsOf(decode(build(f))), (std::vector<Pixel>{rgb(4, 5, 6), rgb(1, 2, 3)}));
}

TEST(Decode, LastRowMayOmitItsPadding) {
    Bytes b = build(rgb24(1, 2));
    b.pop_back(); // the padding byte of the last (top) row
    EXPECT_EQ(decode(b).pixel(0, 0), rgb(0x40, 0x40, 0x40));
}

TEST(Decode, Rgb32DropsAlpha) {
    BmpFile f;
    f.width = 3;
    f.bitCount = 32;
    f.pixels = {0x03, 0x02, 0x01, 0x00, 0x06, 0x05, 0x04, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(pixelsOf(decode(build(f))), (std::vector<Pixel>{rgb(1, 2, 3), rgb(4, 5, 6), raster::kWhite}));
}

Bytes le16(std::initializer_list<std::uint32_t> vs) {
    Bytes b;
    for (auto v : vs)
        bmptest::put16(b, v);
    return b;
}

// Five-bit levels widen by repeating their bits: level 3 is 0x18, level 16 is 0x84.
TEST(Decode, Default16BitIs555WithReplicatedBits) {
    BmpFile f;
    f.width = 7;
    f.bitCount = 16;
    f.pixels = rows({le16({0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x0C63, 0x4210, 0x8000})});
    EXPECT_EQ(pixelsOf(decode(build(f))),
              (std::vector<Pixel>{raster::kWhite, rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255),
                                  rgb(0x18, 0x18, 0x18), rgb(0x84, 0x84, 0x84), raster::kBlack}));
}

TEST(Decode, Bitfields565) {
    BmpFile f;
    f.width = 4;
    f.bitCount = 16;
    f.compression = 3;
    f.masks = {0xF800, 0x07E0, 0x001F};
    f.pixels = rows({le16({0xFFFF, 0x07E0, 0x0020, 0x8010})});
    EXPECT_EQ(pixelsOf(decode(build(f))),
              (std::vector<Pixel>{raster::kWhite, rgb(0, 255, 0), rgb(0, 0x04, 0), rgb(0x84, 0, 0x84)}));
}

TEST(Decode, Bitfields16UnusualWidthsAndPositions) {
    // Red in the low 4 bits, green 3 bits above it, blue the top 9 bits.
    BmpFile f;
    f.width = 2;
    f.bitCount = 16;
    f.compression = 3;
    f.masks = {0x000F, 0x0070, 0xFF80};
    const std::uint32_t px = (0b101010101u << 7) | (0b011u << 4) | 0b0101u;
    f.pixels = rows({le16({px, 0xFFFF})});
    EXPECT_EQ(pixelsOf(decode(build(f))),
              (std::vector<Pixel>{rgb(0x55, 0b01101101, 0b10101010), raster::kWhite}));
}

// Every level of every channel widens by repeating its bits: 5-6-5, and
// narrow channels at unusual places with red across the byte boundary.
TEST(Decode, Bitfields16EveryLevel) {
    using Masks = std::array<std::uint32_t, 3>;
    for (const Masks& masks : {Masks{0xF800, 0x07E0, 0x001F}, Masks{0x0F80, 0x007C, 0x0003}}) {
        // Green counts down, so no two channels share their level pattern.
        const auto level = [&](std::size_t c, unsigned v) {
            const unsigned max = (1u << std::popcount(masks[c])) - 1;
            return (c == 1 ? max - (v & max) : v) & max;
        };
        BmpFile f;
        f.width = 64;
        f.bitCount = 16;
        f.compression = 3;
        f.masks.assign(masks.begin(), masks.end());
        Bytes row;
        for (unsigned v = 0; v < 64; ++v) {
            std::uint32_t px = 0;
            for (std::size_t c = 0; c < 3; ++c)
                px |= level(c, v) << std::countr_zero(masks[c]);
            bmptest::put16(row, px);
        }
        f.pixels = rows({row});
        const Pixmap p = decode(build(f));
        for (unsigned v = 0; v < 64; ++v) {
            const auto widened = [&](std::size_t c) {
                return replicated(level(c, v), static_cast<unsigned>(std::popcount(masks[c])));
            };
            EXPECT_EQ(p.pixel(static_cast<int>(v), 0), rgb(widened(0), widened(1), widened(2)))
                << std::hex << "masks " << masks[0] << " " << masks[1] << " " << masks[2] << std::dec << ", level "
                << v;
        }
    }
}

TEST(Decode, Bitfields32WideAndMissingChannels) {
    BmpFile f;
    f.width = 2;
    f.bitCount = 32;
    f.compression = 3;
    f.masks = {0x3FF00000, 0x000FFC00, 0x000003FF}; // 10 bits each: the top 8 count
    Bytes px;
    bmptest::put32(px, (0x3FFu << 20) | (0x200u << 10) | 0x0FFu);
    bmptest::put32(px, 0xC0000000u); // only bits outside every mask
    f.pixels = px;
    EXPECT_EQ(pixelsOf(decode(build(f))), (std::vector<Pixel>{rgb(255, 0x80, 0x3F), raster::kBlack}));

    f.masks = {0xFF000000, 0, 0x000000FF}; // no green at all
    f.pixels.clear();
    bmptest::put32(f.pixels, 0x12FFFF34);
    bmptest::put32(f.pixels, 0);
    EXPECT_EQ(decode(build(f)).pixel(0, 0), rgb(0x12, 0, 0x34));
}

// Every header kind that carries the same 565 picture decodes it alike; the
// masks sit after a 40-byte header and inside the larger ones.
TEST(Decode, BitfieldMasksInEveryHeaderKind) {
    for (std::uint32_t size : {40u, 52u, 56u, 108u, 124u}) {
        BmpFile f;
        f.headerSize = size;
        f.width = 2;
        f.bitCount = 16;
        f.compression = 3;
        f.masks = {0xF800, 0x07E0, 0x001F};
        f.pixels = rows({le16({0xF800, 0x001F})});
        EXPECT_EQ(pixelsOf(decode(build(f))), (std::vector<Pixel>{rgb(255, 0, 0), rgb(0, 0, 255)})) << size;
    }
}

// Compression 6 is bit fields plus an alpha mask, which an opaque picture
// ignores: after a 40-byte header four masks follow, in larger headers they
// are fields of the header.
TEST(Decode, AlphaBitfieldsReadLikeBitfields) {
    for (std::uint32_t size : {40u, 56u, 108u, 124u}) {
        BmpFile f;
        f.headerSize = size;
        f.width = 2;
        f.bitCount = 32;
        f.compression = 6;
        f.masks = {0x0000FF00, 0x00FF0000, 0xFF000000};
        if (size == 40)
            f.masks.push_back(0x000000FF);
        Bytes px;
        bmptest::put32(px, 0x563412FFu);
        bmptest::put32(px, 0x00000080u); // alpha only
        f.pixels = px;
        EXPECT_EQ(pixelsOf(decode(build(f))), (std::vector<Pixel>{rgb(0x12, 0x34, 0x56), raster::kBlack})) << size;
    }
}

TEST(Decode, HeaderMasksIgnoredWithoutBitfields) {
    BmpFile f;
    f.headerSize = 124;
    f.width = 1;
    f.bitCount = 16;
    f.masks = {0xF800, 0x07E0, 0x001F};
    f.pixels = rows({le16({0x7C00})});
    EXPECT_EQ(decode(build(f)).pixel(0, 0), rgb(255, 0, 0)); // 555: all of red
}

// ---------------------------------------------------------------------------
// Palettes.

TEST(Decode, OneBitRowsCrossByteBoundaries) {
    BmpFile f;
    f.width = 10;
    f.bitCount = 1;
    f.palette = {0xFF0000, 0x0000FF};
    f.pixels = rows({{0b10110000, 0b01000000}});
    const Pixel r = rgb(255, 0, 0), b = rgb(0, 0, 255);
    EXPECT_EQ(pixelsOf(decode(build(f))), (std::vector<Pixel>{b, r, b, b, r, r, r, r, r, b}));
}

TEST(Decode, FourBitHighNibbleFirst) {
    BmpFile f;
    f.width = 3;
    f.bitCount = 4;
    f.palette = kPal8;
    f.pixels = rows({{0x12, 0x30}});
    EXPECT_EQ(pixelsOf(decode(build(f))), (std::vector<Pixel>{pal(1), pal(2), pal(3)}));
}

TEST(Decode, IndexPastShortPaletteIsBlack) {
    BmpFile f;
    f.width = 4;
    f.bitCount = 8;
    f.palette = {0x102030, 0x405060};
    f.pixels = rows({{0, 1, 2, 255}});
    EXPECT_EQ(pixelsOf(decode(build(f))),
              (std::vector<Pixel>{rgb(0x10, 0x20, 0x30), rgb(0x40, 0x50, 0x60), raster::kBlack, raster::kBlack}));
}

// Some writers store more than 256 entries: the first 256 count, the pixels
// start at the header's offset after the rest.
TEST(Decode, ColourTableLongerThan256UsesTheFirst256) {
    for (int bits : {8, 24}) {
        BmpFile f;
        f.width = 2;
        f.bitCount = static_cast<std::uint16_t>(bits);
        for (std::uint32_t i = 0; i < 300; ++i)
            f.palette.push_back(i < 256 ? i * 0x010101u : 0xABCDEFu);
        f.pixels = bits == 8 ? rows({{7, 255}}) : rows({{1, 2, 3, 4, 5, 6}});
        const std::vector<Pixel> want =
            bits == 8 ? std::vector<Pixel>{rgb(7, 7, 7), raster::kWhite} : std::vector<Pixel>{rgb(3, 2, 1), rgb(6, 5, 4)};
        EXPECT_EQ(pixelsOf(decode(build(f))), want) << bits << " bits";
    }
}

TEST(Decode, CoreHeaderHasThreeBytePaletteEntries) {
    BmpFile f;
    f.headerSize = 12;
    f.width = 3;
    f.height = 2;
    f.bitCount = 8;
    f.palette = kPal8;
    f.pixels = rows({{1, 2, 3}, {4, 5, 6}});
    EXPECT_EQ(pixelsOf(decode(build(f))), (std::vector<Pixel>{pal(4), pal(5), pal(6), pal(1), pal(2), pal(3)}));

    f.bitCount = 24;
    f.palette.clear();
    f.pixels = rows({{3, 2, 1, 6, 5, 4, 9, 8, 7}, {0, 0, 0, 0, 0, 0, 0, 0, 0}});
    EXPECT_EQ(decode(build(f)).pixel(2, 1), rgb(7, 8, 9));
}

TEST(Decode, Os2SecondGenerationHeaders) {
    for (std::uint32_t size : {16u, 64u}) {
        BmpFile f;
        f.headerSize = size;
        f.width = 2;
        f.bitCount = 8;
        f.palette = kPal8;
        // The short header has no colour count: the offset bounds the table.
        f.pixels = rows({{7, 1}});
        EXPECT_EQ(pixelsOf(decode(build(f))), (std::vector<Pixel>{pal(7), pal(1)})) << size;
    }
}

// ---------------------------------------------------------------------------
// Where the pixels start.

TEST(Decode, PixelOffsetPastThePaletteIsHonoured) {
    BmpFile f;
    f.width = 2;
    f.bitCount = 8;
    f.palette = kPal8;
    f.pixelOffset = 14 + 40 + 8 * 4 + 6; // six filler bytes before the pixels
    f.pixels = rows({{3, 4}});
    EXPECT_EQ(pixelsOf(decode(build(f))), (std::vector<Pixel>{pal(3), pal(4)}));
}

TEST(Decode, PixelOffsetInsideThePaletteShortensIt) {
    BmpFile f;
    f.width = 3;
    f.bitCount = 8;
    f.palette = kPal8;
    f.pixelOffset = 14 + 40 + 2 * 4; // room for two entries
    Bytes b = build(f);
    // The pixel bytes overlap entry 2 onwards.
    b.resize(14 + 40 + 8);
    b.insert(b.end(), {1, 0, 5, 0});
    EXPECT_EQ(pixelsOf(decode(b)), (std::vector<Pixel>{pal(1), pal(0), raster::kBlack}));
}

TEST(Decode, PixelOffsetIntoTheHeadersMeansPixelsFollowThePalette) {
    for (std::uint32_t offset : {0u, 14u, 30u}) {
        BmpFile f;
        f.width = 2;
        f.bitCount = 8;
        f.palette = kPal8;
        f.pixelOffset = offset;
        f.pixels = rows({{6, 2}});
        EXPECT_EQ(pixelsOf(decode(build(f))), (std::vector<Pixel>{pal(6), pal(2)})) << offset;
    }
}

// ---------------------------------------------------------------------------
// Run-length encoding. Commands run from the bottom row up.

TEST(Decode, Rle8RunsAbsoluteDeltaAndGaps) {
    const Bytes data = {
        2,    1,          // bottom row: two of 1
        0,    2,    1, 1, // delta: one right, one up -> (3, row 1)
        1,    2,          // one of 2
        0,    0,          // end of line
        0,    3,    5, 6, 7, 0, // top row: absolute 5 6 7, padded to an even length
        0,    1,          // end of bitmap
        1,    4,          // after the end: ignored
    };
    const Pixmap p = decode(build(rle8(4, 3, data)));
    EXPECT_EQ(pixelsOf(p), (std::vector<Pixel>{pal(5), pal(6), pal(7), pal(0),   // top
                                               pal(0), pal(0), pal(0), pal(2),   // middle
                                               pal(1), pal(1), pal(0), pal(0)})); // bottom
}

TEST(Decode, Rle4NibblesAlternate) {
    const Bytes data = {
        5, 0x12,                      // bottom row: 1 2 1 2 1
        0, 0,                         // end of line
        0, 5, 0x34, 0x56, 0x70, 0,    // absolute 3 4 5 6 7, three bytes padded to four
        0, 1,                         // end of bitmap
    };
    BmpFile f = rle8(6, 2, data);
    f.bitCount = 4;
    f.compression = 2;
    EXPECT_EQ(pixelsOf(decode(build(f))), (std::vector<Pixel>{pal(3), pal(4), pal(5), pal(6), pal(7), pal(0),
                                                              pal(1), pal(2), pal(1), pal(2), pal(1), pal(0)}));
}

TEST(Decode, RleRunsStopAtTheRightEdge) {
    const Bytes data = {
        5, 1,             // five of 1 into a row of three: clipped, no wrap
        0, 4, 2, 2, 2, 2, // absolute run of four, also clipped
        0, 0,
        2, 3,             // top row
        0, 1,
    };
    EXPECT_EQ(pixelsOf(decode(build(rle8(3, 2, data)))),
              (std::vector<Pixel>{pal(3), pal(3), pal(0), pal(1), pal(1), pal(1)}));
}

TEST(Decode, RleDataEndingEarlyLeavesEntryZero) {
    const Pixel o = pal(0), a = pal(1);
    const std::vector<std::pair<Bytes, std::vector<Pixel>>> cases = {
        {{1, 1}, {o, o, a, o}},
        {{1, 1, 0}, {o, o, a, o}},          // a lone trailing byte
        {{1, 1, 0, 2, 1}, {o, o, a, o}},    // a delta missing its second byte
        {{0, 5, 1, 1}, {o, o, a, a}},       // an absolute run cut short keeps what is there
        {{0, 0, 0, 0, 0, 0}, {o, o, o, o}}, // lines ending past the top
    };
    for (const auto& [data, want] : cases)
        EXPECT_EQ(pixelsOf(decode(build(rle8(2, 2, data)))), want) << data.size() << "-byte data";
}

// Rows wide enough for runs and absolute runs to be written as spans and
// blocks that reach past their end: what is written too far must not survive.
TEST(Decode, RleRunsInWideRowsEndWhereTheyEnd) {
    constexpr int w = 48;
    struct Case {
        const char* name;
        std::uint16_t bits;
        Bytes data;
        std::vector<int> bottom; // leading palette indices of the bottom row; the rest, and the top row, are entry 0
    };
    const Case cases[] = {
        {"Rle8", 8, {3, 1, 0, 5, 2, 3, 4, 5, 6, 0, 2, 7, 0, 0, 0, 1}, {1, 1, 1, 2, 3, 4, 5, 6, 7, 7}},
        {"Rle4", 4, {5, 0x12, 0, 7, 0x34, 0x56, 0x71, 0x20, 0, 0, 0, 1}, {1, 2, 1, 2, 1, 3, 4, 5, 6, 7, 1, 2}},
        {"Rle8LongRunThenShort", 8, {40, 3, 2, 4, 0, 0, 0, 1},
         {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
          3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4}},
        {"Rle8DeltaThenClippedRun", 8, {0, 2, 46, 0, 4, 3, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3}},
        {"Rle4AbsoluteAtTheEdge", 4, {0, 2, 43, 0, 0, 6, 0x12, 0x34, 0x56, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5}},
        {"Rle8AbsoluteThenEnd", 8, {0, 3, 5, 6, 7, 0}, {5, 6, 7}}, // the data ends without an end code
    };
    for (const Case& c : cases) {
        BmpFile f = rle8(w, 2, c.data);
        f.bitCount = c.bits;
        f.compression = c.bits == 8 ? 1 : 2;
        std::vector<Pixel> want(w, pal(0));
        for (int i : c.bottom)
            want.push_back(pal(i));
        want.resize(2 * w, pal(0));
        EXPECT_EQ(pixelsOf(decode(build(f))), want) << c.name;
    }
}

TEST(Decode, RleIndexPastPaletteIsBlack) {
    BmpFile f = rle8(2, 1, {1, 2, 1, 9, 0, 1});
    f.palette.resize(3);
    EXPECT_EQ(pixelsOf(decode(build(f))), (std::vector<Pixel>{pal(2), raster::kBlack}));
}

TEST(Decode, LargestCommonSizeDecodes) {
    const Pixmap p = decode(build(rle8(4096, 4096, {0, 1})));
    ASSERT_EQ(p.width(), 4096);
    ASSERT_EQ(p.height(), 4096);
    EXPECT_EQ(p.pixel(4095, 4095), pal(0));
}

// ---------------------------------------------------------------------------
// Decoding some rows: each row exactly as the whole decode has it.

struct RowCase {
    std::string name;
    Bytes bytes;
};

std::vector<RowCase> rowCases() {
    std::vector<RowCase> cs;
    std::mt19937 rng(5);
    const auto randomRows = [&](int h, std::size_t rowBytes) {
        std::vector<Bytes> rs(static_cast<std::size_t>(h));
        for (Bytes& r : rs)
            for (std::size_t i = 0; i < rowBytes; ++i)
                r.push_back(static_cast<std::uint8_t>(rng()));
        return rows(rs);
    };
    constexpr int w = 13, h = 7;
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        BmpFile f;
        f.width = w;
        f.height = h;
        f.bitCount = static_cast<std::uint16_t>(bits);
        if (bits <= 8)
            f.palette.assign(kPal8.begin(), kPal8.begin() + (bits == 1 ? 2 : 8));
        f.pixels = randomRows(h, (static_cast<std::size_t>(w) * bits + 7) / 8);
        cs.push_back({"Bits" + std::to_string(bits), build(f)});
        f.height = -h;
        cs.push_back({"Bits" + std::to_string(bits) + "TopDown", build(f)});
    }
    BmpFile f;
    f.width = w;
    f.height = h;
    f.bitCount = 32;
    f.compression = 3;
    f.masks = {0x3FF00000, 0x000FFC00, 0x000003FF};
    f.pixels = randomRows(h, 4 * w);
    cs.push_back({"Bitfields32", build(f)});
    // Runs, a delta across rows, an end of line and an early end leave gaps.
    cs.push_back({"Rle8", build(rle8(w, h, {3, 1, 0, 2, 4, 2, 2, 5, 0, 0, 0, 3, 6, 7, 1, 0, 0, 1}))});
    BmpFile r4 = rle8(w, h, {5, 0x12, 0, 2, 1, 3, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 4, 0x77});
    r4.bitCount = 4;
    r4.compression = 2;
    cs.push_back({"Rle4", build(r4)});
    return cs;
}

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class DecodeRows : public testing::TestWithParam<RowCase> {};

// Rows outside the range keep what the destination held; for RLE the whole
// picture is written whatever the range.
TEST_P(DecodeRows, MatchTheWholeDecode) {
    const RowCase& c = GetParam();
    const Pixmap whole = decode(c.bytes);
    const raster::BmpDecoder d(c.bytes);
    ASSERT_EQ(d.width(), whole.width());
    ASSERT_EQ(d.height(), whole.height());
    constexpr Pixel kUnwritten = 0x00ABCDEF; // no decoded pixel has alpha 0
    for (auto [top, bottom] : {std::pair{0, 7}, {0, 1}, {6, 7}, {2, 5}, {3, 3}, {-4, 2}, {5, 40}}) {
        Pixmap got(d.width(), d.height(), kUnwritten);
        d.decodeRows(got, top, bottom);
        for (int y = 0; y < got.height(); ++y) {
            const bool inRange = !d.rowsIndependent() || (y >= top && y < bottom);
            for (int x = 0; x < got.width(); ++x)
                ASSERT_EQ(got.pixel(x, y), inRange ? whole.pixel(x, y) : kUnwritten)
                    << "rows [" << top << ", " << bottom << ") at " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecodeRows, testing::ValuesIn(rowCases()),
                         [](const testing::TestParamInfo<RowCase>& i) { return i.param.name; });

TEST(DecodeRows, RleIsNotRowIndependent) {
    EXPECT_FALSE(raster::BmpDecoder(build(rle8(2, 2, {0, 1}))).rowsIndependent());
    EXPECT_TRUE(raster::BmpDecoder(build(rgb24(2, 2))).rowsIndependent());
}

TEST(DecodeRows, ZeroBytesIsZeroByZero) {
    const raster::BmpDecoder d({});
    EXPECT_EQ(d.width(), 0);
    EXPECT_EQ(d.height(), 0);
    Pixmap none;
    d.decodeRows(none, 0, 1);
    EXPECT_TRUE(none.empty());
}

} // namespace
