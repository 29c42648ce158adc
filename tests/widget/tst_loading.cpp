// Loading a bitmap: its pixels are decoded when first used, from the bytes
// the file held during LoadFromFile, and must be exactly the whole picture
// whatever reads them first, however the file changes afterwards.

#include "support.h"

#include "raster/Bmp.h"
#include "BmpBuilder.h"
#include "raster/Draw.h"
#include "vcl/Errors.h"
#include "vcl/Graphics.h"

#include <QFile>

#include <memory>
#include <random>
#include <string>

#include <unistd.h>

using namespace testsupport;

namespace {

struct Format {
    const char* name;
    std::uint16_t bitCount;
    std::uint32_t compression;
    bool topDown;
};

constexpr Format kFormats[] = {
    {"1 bit", 1, 0, false},   {"4 bits", 4, 0, false},        {"8 bits", 8, 0, false},
    {"16 bits", 16, 0, false}, {"24 bits", 24, 0, false},      {"24 bits top-down", 24, 0, true},
    {"32 bits", 32, 0, false}, {"8-bit RLE", 8, 1, false},
};

// A 37 x 29 picture of random pixels in `f`; odd sizes leave row padding.
std::vector<std::uint8_t> randomFile(const Format& f)
{
    constexpr int kW = 37, kH = 29;
    std::mt19937 rng(f.bitCount * 31 + f.compression);
    bmptest::BmpFile file;
    file.width = kW;
    file.height = f.topDown ? -kH : kH;
    file.bitCount = f.bitCount;
    file.compression = f.compression;
    if (f.bitCount <= 8)
        for (int i = 0; i < (1 << f.bitCount); ++i)
            file.palette.push_back(rng() & 0xFFFFFFu);
    if (f.compression == 1) {
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW;) {
                const int run = std::min<int>(1 + static_cast<int>(rng() % 6), kW - x);
                file.pixels.push_back(static_cast<std::uint8_t>(run));
                file.pixels.push_back(static_cast<std::uint8_t>(rng()));
                x += run;
            }
            file.pixels.insert(file.pixels.end(), {0, 0});
        }
        file.pixels.insert(file.pixels.end(), {0, 1});
    } else {
        std::vector<bmptest::Bytes> rows(kH, bmptest::Bytes((kW * f.bitCount + 7) / 8));
        for (auto& row : rows)
            for (auto& b : row)
                b = static_cast<std::uint8_t>(rng());
        file.pixels = bmptest::rows(rows);
    }
    return bmptest::build(file);
}

Pixmap decoded(const std::vector<std::uint8_t>& bytes)
{
    return raster::decodeBmp(bytes);
}

// What a draw of `image` at (x, y) onto a white w x h canvas leaves.
Pixmap drawnOnWhite(const Pixmap& image, int w, int h, int x, int y)
{
    Pixmap out(w, h, raster::kWhite);
    raster::drawKeyed(out, x, y, image);
    return out;
}

Pixmap drawnThroughCanvas(const vcl::TBitmap& bitmap, int w, int h, int x, int y)
{
    vcl::TBitmap target;
    target.setSize(w, h);
    target.Canvas()->Draw(x, y, &bitmap);
    return target.Image();
}

} // namespace

class LoadingTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { dialogs().take(); }

    void pixelsAreExactWhateverReadsThemFirst_data()
    {
        QTest::addColumn<int>("format");
        for (std::size_t i = 0; i < std::size(kFormats); ++i)
            QTest::newRow(kFormats[i].name) << static_cast<int>(i);
    }
    void pixelsAreExactWhateverReadsThemFirst()
    {
        QFETCH(int, format);
        const WorkDir dir;
        const std::vector<std::uint8_t> bytes = randomFile(kFormats[format]);
        const Pixmap want = decoded(bytes);
        QCOMPARE(want.width(), 37);
        writeBytes("110.bmp", bytes);

        vcl::TBitmap b;
        b.LoadFromFile("110.bmp");
        QCOMPARE(b.Width(), want.width());
        QCOMPARE(b.Height(), want.height());
        // The key colour first (one row at the bottom), then a draw that sees
        // only a band in the middle, then a stretch of another band.
        QCOMPARE(b.TransparentColor(), vcl::toColor(want.pixel(0, want.height() - 1)));
        const int w = want.width(), h = want.height();
        COMPARE_PICTURE(drawnThroughCanvas(b, w, h / 3, -2, -h / 3), drawnOnWhite(want, w, h / 3, -2, -h / 3));
        vcl::TBitmap stretched;
        stretched.setSize(w / 2, h / 4);
        stretched.Canvas()->CopyRect(vcl::Rect(0, 0, w / 2, h / 4), b.Canvas(), vcl::Rect(1, h / 2, w, h));
        Pixmap stretchedWant(w / 2, h / 4, raster::kWhite);
        raster::blitRop3(stretchedWant, {0, 0, w / 2, h / 4}, want, {1, h / 2, w, h}, raster::kSrcCopy,
                         raster::kWhite);
        COMPARE_PICTURE(stretched.Image(), stretchedWant);
        // Then every pixel, bottom row first.
        for (int y = h - 1; y >= 0; --y)
            for (int x = 0; x < w; ++x)
                if (b.Canvas()->Pixels[x][y] != vcl::toColor(want.pixel(x, y)))
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) differs").arg(x).arg(y)));
        COMPARE_PICTURE(b.Image(), want);
    }

    void fileChangedAfterTheLoad_data()
    {
        QTest::addColumn<QString>("change");
        for (const char* change : {"rewritten in place", "cut short", "emptied", "removed", "replaced"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void fileChangedAfterTheLoad()
    {
        QFETCH(QString, change);
        const WorkDir dir;
        const Pixmap first = fixture(90, 80);
        writeBmp("110.bmp", first);
        vcl::TBitmap b;
        b.LoadFromFile("110.bmp");

        Pixmap other(90, 80, raster::rgb(1, 2, 3));
        const std::vector<std::uint8_t> otherBytes = bmpBytes(other);
        if (change == "rewritten in place") {
            QFile f("110.bmp");
            QVERIFY(f.open(QIODevice::ReadWrite));
            QCOMPARE(f.write(reinterpret_cast<const char*>(otherBytes.data()), qint64(otherBytes.size())),
                     qint64(otherBytes.size()));
        } else if (change == "cut short") {
            QCOMPARE(::truncate("110.bmp", 100), 0);
        } else if (change == "emptied") {
            QCOMPARE(::truncate("110.bmp", 0), 0);
        } else if (change == "removed") {
            QVERIFY(QFile::remove("110.bmp"));
        } else {
            writeBytes("next.bmp", otherBytes);
            QCOMPARE(::rename("next.bmp", "110.bmp"), 0);
        }
        COMPARE_PICTURE(drawnThroughCanvas(b, 60, 50, -5, -20), drawnOnWhite(first, 60, 50, -5, -20));
        COMPARE_PICTURE(b.Image(), first);
    }

    // The second load of a redraw compares what it reads with the first
    // load's bytes and shares them when equal: each must still see its file.
    void fileChangedBetweenTwoLoads_data()
    {
        QTest::addColumn<QString>("change");
        for (const char* change : {"unchanged", "top row", "bottom row", "shorter", "longer"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void fileChangedBetweenTwoLoads()
    {
        QFETCH(QString, change);
        const WorkDir dir;
        const Pixmap first = fixture(320, 320); // larger than one read of the comparison
        writeBmp("110.bmp", first);
        vcl::TBitmap a;
        a.LoadFromFile("110.bmp");

        Pixmap second = first;
        if (change == "top row")
            second.setPixel(5, 0, raster::rgb(1, 2, 3)); // bottom-up: near the end of the file
        else if (change == "bottom row")
            second.setPixel(5, 319, raster::rgb(1, 2, 3)); // near the start
        else if (change == "shorter")
            second = fixture(320, 319);
        else if (change == "longer")
            second = fixture(320, 321);
        const std::vector<std::uint8_t> bytes = bmpBytes(second);
        writeBytes("110.bmp", bytes);

        vcl::TBitmap b;
        b.LoadFromFile("110.bmp");
        COMPARE_PICTURE(b.Image(), decoded(bytes));
        COMPARE_PICTURE(a.Image(), first);
    }

    void rowsCutShortFailDuringTheLoad()
    {
        const WorkDir dir;
        const Pixmap before = fixture(30, 20);
        writeBmp("110.bmp", before);
        vcl::TBitmap b;
        b.LoadFromFile("110.bmp");

        std::vector<std::uint8_t> bytes = bmpBytes(fixture(70, 64));
        bytes.resize(bytes.size() - 300); // headers whole, the last rows missing
        writeBytes("110.bmp", bytes);
        QVERIFY_THROWS_EXCEPTION(vcl::EReadError, b.LoadFromFile("110.bmp"));
        // The failed load left the bitmap as it was.
        COMPARE_PICTURE(b.Image(), before);
    }

    void buffersReusedBetweenLoadsKeepEachPicture()
    {
        const WorkDir dir;
        const Pixmap one = fixture(64, 40), two(64, 40, raster::rgb(9, 9, 9)), three(64, 40, raster::rgb(7, 0, 7));
        writeBmp("one.bmp", one);
        writeBmp("two.bmp", two);
        writeBmp("three.bmp", three);

        vcl::TBitmap kept;
        kept.LoadFromFile("one.bmp");
        for (int round = 0; round < 3; ++round) {
            auto a = std::make_unique<vcl::TBitmap>();
            auto b = std::make_unique<vcl::TBitmap>();
            a->LoadFromFile("two.bmp");
            b->LoadFromFile("three.bmp");
            COMPARE_PICTURE(a->Image(), two);
            a.reset(); // its buffers go back for the next load
            b.reset();
        }
        // Reloading in place over a picture that is partly decoded.
        vcl::TBitmap reloaded;
        reloaded.LoadFromFile("two.bmp");
        QCOMPARE(reloaded.Canvas()->Pixels[3][3], vcl::toColor(two.pixel(3, 3)));
        reloaded.LoadFromFile("three.bmp");
        COMPARE_PICTURE(reloaded.Image(), three);
        COMPARE_PICTURE(kept.Image(), one);
    }

    void pseudoFilesAreRead()
    {
        // Files under /proc report a size of 0 and still yield their text.
        const std::vector<std::uint8_t> status = vcl::readWholeFile("/proc/self/status");
        QVERIFY(status.size() > 5);
        QCOMPARE(std::string(status.begin(), status.begin() + 5), std::string("Name:"));
        QCOMPARE(status.back(), std::uint8_t{'\n'});
        vcl::TBitmap b;
        QVERIFY_THROWS_EXCEPTION(vcl::EInvalidGraphic, b.LoadFromFile("/proc/self/status"));
        // pagemap yields eight bytes for every page of the address space:
        // read to its end it would exhaust the memory, and it is no bitmap.
        QVERIFY_THROWS_EXCEPTION(vcl::EInvalidGraphic, b.LoadFromFile("/proc/self/pagemap"));
    }
};

COPYMODE_WIDGET_TEST_MAIN(LoadingTest)
#include "tst_loading.moc"
