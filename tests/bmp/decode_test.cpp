// Inline fixtures for the variants and faults the conformance files leave out.

#include "BmpBuilder.h"

#include "Bmp.h"
#include "BmpEncode.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using bmptest::BmpFile;
using bmptest::build;
using bmptest::Bytes;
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

// A rounding scale from n bits to 8, written independently of the decoder.
std::uint8_t scaled(unsigned v, unsigned bits) {
    return static_cast<std::uint8_t>(std::lround(v * 255.0 / ((1u << bits) - 1)));
}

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
    for (int bits : {0, 2, 7, 64}) {
        f = rgb24(3, 3);
        f.bitCount = static_cast<std::uint16_t>(bits);
        add("BitCount" + std::to_string(bits), f, DecodeErrorKind::Invalid);
    }
    for (std::uint32_t c : {4u, 5u, 6u, 11u}) { // embedded JPEG, PNG, alpha bit fields, CMYK
        f = rgb24(3, 3);
        f.compression = c;
        add("Compression" + std::to_string(c), f, DecodeErrorKind::Invalid);
    }
    f = rle8(2, 2, {0, 1});
    f.bitCount = 4;
    add("Rle8At4Bits", f, DecodeErrorKind::Invalid);
    f = rle8(2, 2, {0, 1});
    f.compression = 2;
    add("Rle4At8Bits", f, DecodeErrorKind::Invalid);
    f = rgb24(3, 3);
    f.compression = 3;
    f.masks = {0xFF0000, 0xFF00, 0xFF};
    add("BitfieldsAt24Bits", f, DecodeErrorKind::Invalid);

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
    f.colorsUsed = 257;
    add("PaletteTooLarge", f, DecodeErrorKind::Invalid);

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
    add("Os2Huffman", f, DecodeErrorKind::Invalid);
    return cs;
}

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class Refused : public testing::TestWithParam<ErrorCase> {};

TEST_P(Refused, WithItsKind) {
    const ErrorCase& c = GetParam();
    try {
        const Pixmap p = decode(c.bytes);
        FAIL() << "decoded to " << p.width() << "x" << p.height();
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

TEST(Decode, ErrorKindsHaveDistinctNames) {
    const std::string a = raster::toString(DecodeErrorKind::TooShort);
    const std::string b = raster::toString(DecodeErrorKind::NotBitmap);
    const std::string c = raster::toString(DecodeErrorKind::Invalid);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_NE(a, c);
}

// ---------------------------------------------------------------------------
// Direct colour.

TEST(Decode, Rgb24RoundTripsEveryWidthAndPadding) {
    std::mt19937 rng(7);
    for (int w = 1; w <= 9; ++w)
        for (int h = 1; h <= 3; ++h) {
            Pixmap src(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    src.setPixel(x, y, raster::kAlphaMask | (rng() & raster::kColourMask));
            EXPECT_EQ(decode(raster::encodeBmp24(src)), src) << w << "x" << h;
        }
}

TEST(Decode, Rgb24PictureInALargeBufferRoundTrips) {
    // Past the size at which pixel buffers come from large pages.
    Pixmap src(1500, 1000);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            src.setPixel(x, y, raster::rgb(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                           static_cast<std::uint8_t>(x ^ y)));
    EXPECT_EQ(decode(raster::encodeBmp24(src)), src);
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

TEST(Decode, Default16BitIs555WithRoundedScaling) {
    BmpFile f;
    f.width = 6;
    f.bitCount = 16;
    f.pixels = rows({le16({0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x0421, 0x8000})});
    const std::uint8_t one = scaled(1, 5);
    EXPECT_EQ(pixelsOf(decode(build(f))), (std::vector<Pixel>{raster::kWhite, rgb(255, 0, 0), rgb(0, 255, 0),
                                                              rgb(0, 0, 255), rgb(one, one, one), raster::kBlack}));
}

TEST(Decode, Bitfields565) {
    BmpFile f;
    f.width = 4;
    f.bitCount = 16;
    f.compression = 3;
    f.masks = {0xF800, 0x07E0, 0x001F};
    f.pixels = rows({le16({0xFFFF, 0x07E0, 0x0020, 0x8010})});
    EXPECT_EQ(pixelsOf(decode(build(f))), (std::vector<Pixel>{raster::kWhite, rgb(0, 255, 0), rgb(0, scaled(1, 6), 0),
                                                              rgb(scaled(16, 5), 0, scaled(16, 5))}));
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
              (std::vector<Pixel>{rgb(scaled(5, 4), scaled(3, 3), 0b10101010), raster::kWhite}));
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

} // namespace
