// The public BMP conformance files: every good file must match its reference
// picture exactly; every bad file must be rejected or decode to defined pixels.
// Without the files the tests skip, except under CI, where they fail.

#include "CiEnvironment.h"
#include "Levels.h"

#include "raster/Bmp.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSuite = COPYMODE_BMPSUITE_DIR;
const std::string kAbsent = "suite_absent";

std::vector<std::string> listBmps(const char* sub) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kSuite / sub, ec))
        if (e.path().extension() == ".bmp")
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    if (names.empty())
        names.push_back(kAbsent); // one test that says why nothing ran
    return names;
}

std::vector<std::uint8_t> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string testName(const testing::TestParamInfo<std::string>& info) {
    std::string n = info.param;
    std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return n;
}

std::string absentMessage(const char* sub) {
    return "BMP conformance suite not found at " + (kSuite / sub).string() + " (set COPYMODE_BMPSUITE_DIR)";
}

#define SKIP_OR_FAIL_ABSENT(sub)                                                                                       \
    do {                                                                                                               \
        if (testenv::underCi()) {                                                                              \
            FAIL() << absentMessage(sub);                                                                              \
        }                                                                                                              \
        GTEST_SKIP() << absentMessage(sub);                                                                            \
    } while (false)

// The suite's references scale narrow channels with rounding; this reader
// widens them by repeating their bits, as the platform does. For these files
// the expected picture is the reference with each channel's level recovered
// from its rounded value and widened that way. Bits per red, green, blue.
struct RoundedReference {
    const char* name;
    std::array<unsigned, 3> bits;
};
constexpr RoundedReference kRounded[] = {
    {"rgb16", {5, 5, 5}},
    {"rgb16bfdef", {5, 5, 5}},
    {"rgb16-565", {5, 6, 5}},
    {"rgb16-565pal", {5, 6, 5}},
};

raster::Pixel expectedFrom(raster::Pixel ref, const RoundedReference* rounded) {
    if (!rounded)
        return ref & raster::kColourMask;
    raster::Pixel want = 0;
    for (unsigned c = 0; c < 3; ++c) {
        const unsigned shift = 16 - 8 * c;
        const unsigned bits = rounded->bits[c];
        want |= raster::Pixel{bmptest::replicated(bmptest::levelOfRounded((ref >> shift) & 0xFF, bits), bits)} << shift;
    }
    return want;
}

class GoodFile : public testing::TestWithParam<std::string> {};

TEST_P(GoodFile, MatchesReferenceExactly) {
    const std::string name = GetParam();
    if (name == kAbsent) {
        SKIP_OR_FAIL_ABSENT("g");
    }
    const RoundedReference* rounded = nullptr;
    for (const RoundedReference& r : kRounded)
        if (name == r.name)
            rounded = &r;
    const auto bytes = readFile(kSuite / "g" / (name + ".bmp"));
    const raster::Pixmap got = raster::decodeBmp(bytes);

    QImage ref(QString::fromStdString((kSuite / "ref" / (name + ".png")).string()));
    ASSERT_FALSE(ref.isNull()) << "no reference picture for " << name;
    ref = ref.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(got.width(), ref.width());
    ASSERT_EQ(got.height(), ref.height());

    int mismatches = 0;
    std::string first;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            const raster::Pixel want = expectedFrom(ref.pixel(x, y), rounded);
            const raster::Pixel have = got.pixel(x, y);
            ASSERT_EQ(have & raster::kAlphaMask, raster::kAlphaMask) << "at " << x << "," << y;
            // Streamed: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + a string.
            if ((have & raster::kColourMask) != want && mismatches++ == 0) {
                std::ostringstream at;
                at << "(" << x << "," << y << ") got " << (have & 0xFFFFFF) << " want " << want;
                first = at.str();
            }
        }
    EXPECT_EQ(mismatches, 0) << "first mismatch " << first;
}

INSTANTIATE_TEST_SUITE_P(Suite, GoodFile, testing::ValuesIn(listBmps("g")), testName);

class BadFile : public testing::TestWithParam<std::string> {};

// Outcomes chosen for the files whose fault is unambiguous; the others must
// only be safe. A missing entry is no failure, a different outcome is.
struct Expected {
    const char* name;
    bool decodes;
    raster::DecodeErrorKind kind;
};
constexpr Expected kExpected[] = {
    {"badbitcount", false, raster::DecodeErrorKind::Invalid},
    {"badheadersize", false, raster::DecodeErrorKind::Invalid},
    {"badplanes", false, raster::DecodeErrorKind::Invalid},
    {"badwidth", false, raster::DecodeErrorKind::Invalid},
    {"reallybig", false, raster::DecodeErrorKind::Invalid},
    {"rletopdown", false, raster::DecodeErrorKind::Invalid},
    {"shortfile", false, raster::DecodeErrorKind::TooShort},
    {"badbitssize", true, {}},
    {"baddens1", true, {}},
    {"baddens2", true, {}},
    {"badfilesize", true, {}},
    {"badpalettesize", true, {}}, // a colour count far past 256: the pixel offset bounds the table
    {"pal8badindex", true, {}},
};

TEST_P(BadFile, IsRejectedOrFullyDefined) {
    const std::string name = GetParam();
    if (name == kAbsent) {
        SKIP_OR_FAIL_ABSENT("b");
    }
    const auto bytes = readFile(kSuite / "b" / (name + ".bmp"));
    const Expected* expected = nullptr;
    for (const Expected& e : kExpected)
        if (name == e.name)
            expected = &e;
    try {
        const raster::BmpDecoder decoder(bytes);
        EXPECT_TRUE(!expected || expected->decodes) << name << " decoded but should be rejected";
        EXPECT_LE(std::int64_t{decoder.width()} * decoder.height(), raster::kMaxBmpPixels);
        // Alpha 0 to begin with, which no decoded pixel has: one left alone shows.
        raster::Pixmap got(decoder.width(), decoder.height(), 0);
        decoder.decodeRows(got, 0, got.height());
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                ASSERT_EQ(got.pixel(x, y) & raster::kAlphaMask, raster::kAlphaMask) << "at " << x << "," << y;
        EXPECT_EQ(raster::decodeBmp(bytes), got);
    } catch (const raster::DecodeError& e) {
        if (expected) {
            EXPECT_FALSE(expected->decodes) << name << " rejected: " << e.what();
            if (!expected->decodes) {
                EXPECT_EQ(e.kind(), expected->kind) << e.what();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Suite, BadFile, testing::ValuesIn(listBmps("b")), testName);

// pal8badindex uses indices past its 101-entry table: those pixels are black.
TEST(BadFileDetail, IndexPastPaletteIsBlack) {
    const fs::path p = kSuite / "b" / "pal8badindex.bmp";
    if (!fs::exists(p)) {
        SKIP_OR_FAIL_ABSENT("b");
    }
    const auto bytes = readFile(p);
    const raster::Pixmap got = raster::decodeBmp(bytes);
    const std::size_t offset = std::size_t{bytes[10]} | (std::size_t{bytes[11]} << 8);
    const std::size_t stride = 128;
    int checked = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            const std::uint8_t index = bytes[offset + static_cast<std::size_t>(got.height() - 1 - y) * stride + static_cast<std::size_t>(x)];
            if (index >= 101) {
                ASSERT_EQ(got.pixel(x, y), raster::kBlack) << "at " << x << "," << y;
                ++checked;
            }
        }
    EXPECT_GT(checked, 0);
}

} // namespace
