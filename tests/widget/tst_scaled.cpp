// At QT_SCALE_FACTOR=2 (set here, whatever the caller's environment says)
// every picture pixel is a 2 x 2 block of device pixels, never smoothed, and
// the layout is scaled as a whole.

#include "support.h"

using namespace testsupport;

class ScaledTest : public QObject {
    Q_OBJECT

private:
    // Draws through a real mouse click, then compares a grab of Image1 with the form's own
    // picture, device pixel by device pixel; the first mismatch ends the check.
    void check(bool transparent)
    {
        const WorkDir dir;
        const Pixmap image = fixture();
        writeBmp("110.bmp", image);
        TForm1 form;
        QVERIFY(showForm(form));
        // Stops here if the scale factor did not take effect, since the size and pixel checks
        // below count on 2.
        QCOMPARE(form.devicePixelRatio(), 2.0);
        QCOMPARE(form.RadioGroup1->geometry(), formDefinition().boxes.at("RadioGroup1")); // logical pixels
        if (transparent)
            QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
        else
            QTest::mouseClick(form.Button1, Qt::LeftButton);
        const Pixmap picture = pictureOf(form);
        QCOMPARE(picture.width(), kAreaWidth);
        const QColor window = form.palette().color(QPalette::Window);
        const QImage shown = form.Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), kImageArea * 2);
        const Pixel key = opaque(picture.pixel(0, picture.height() - 1));
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                // Integer division maps each 2 x 2 block to one picture pixel: device columns 6
                // and 7 both read column 3, so a smoothed edge shows as a mismatch.
                const Pixel p = opaque(picture.pixel(x / 2, y / 2));
                // In the transparent case, pixels equal to the bottom-left one must show the
                // window colour instead.
                const QRgb want = transparent && p == key ? window.rgb() : p;
                if (shown.pixel(x, y) != want)
                    QFAIL(qPrintable(QStringLiteral("device pixel (%1, %2) is %3, expected %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(shown.pixel(x, y) & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                                         .arg(want & 0xFFFFFF, 6, 16, QLatin1Char('0'))));
            }
    }

private slots:
    void opaquePixelsAreBlocks() { check(false); }
    void transparentPixelsAreBlocks() { check(true); }
};

// Qt reads this variable while the application object starts, so setting it inside a test would be
// too late.
COPYMODE_WIDGET_TEST_MAIN_PREPARED(ScaledTest, qputenv("QT_SCALE_FACTOR", "2"))
#include "tst_scaled.moc"
