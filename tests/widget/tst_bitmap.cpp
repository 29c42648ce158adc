// A bitmap as a source of pixels: the areas it hands out stay whole
// whatever it does next (decodes more, drops the parts a new one holds,
// loads another file, changes its size).

#include "support.h"

#include "vcl/Graphics.h"

#include <vector>

using namespace testsupport;

namespace {

// `a` holds `image`'s pixels of `area`.
void compareArea(const raster::SourceArea& a, raster::Rect area, const Pixmap& image)
{
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            if (opaque(a.pixels->pixel(x - a.left, y - a.top)) != opaque(image.pixel(x, y)))
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) differs").arg(x).arg(y)));
}

} // namespace

class BitmapTest : public QObject {
    Q_OBJECT

private slots:
    void areasOutliveWhatTheBitmapDoesNext()
    {
        const WorkDir dir;
        const Pixmap first = fixture(90, 80);
        const Pixmap second = fixture(40, 30);
        writeBmp("110.bmp", first);
        vcl::TBitmap b;
        b.LoadFromFile("110.bmp");

        // Held while the bitmap decodes an area holding it, which takes its
        // part's place, and then a row at a time until it decodes the whole.
        const raster::Rect small{10, 10, 20, 12}, band{0, 0, 90, 40};
        const raster::SourceArea held = b.read(small);
        const raster::SourceArea wider = b.read(band);
        std::vector<raster::SourceArea> rows;
        for (int y = band.bottom; y < first.height(); ++y)
            rows.push_back(b.read({0, y, first.width(), y + 1}));
        compareArea(held, small, first);
        compareArea(wider, band, first);
        for (int y = band.bottom; y < first.height(); ++y)
            compareArea(rows[static_cast<std::size_t>(y - band.bottom)], {0, y, first.width(), y + 1}, first);

        // Held while a load and a resize put other pictures in its place.
        const raster::SourceArea whole = b.read(first.rect());
        writeBmp("110.bmp", second);
        b.LoadFromFile("110.bmp");
        const raster::SourceArea next = b.read(second.rect());
        b.setSize(5, 5);
        compareArea(whole, first.rect(), first);
        compareArea(next, second.rect(), second);
        compareArea(held, small, first);
    }
};

COPYMODE_WIDGET_TEST_MAIN(BitmapTest)

#include "tst_bitmap.moc"
