// What a redraw leaves in Image1, pixel by pixel, and what it shows.

#include "support.h"

#include "ModeFormulas.h"

#include <QDir>
#include <QRadioButton>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// What selection `index` draws: -1 is none, a plain copy; else the window's item.
struct ModeCase {
    std::string_view label; // a literal, so data() ends in a null
    reference::Formula f;
};

ModeCase modeCase(int index)
{
    if (index < 0)
        return {"no selection", reference::kPlainCopy};
    const reference::Mode& m = reference::kModes.at(static_cast<std::size_t>(index));
    return {m.label, m.formula};
}

const int kModeCount = static_cast<int>(reference::kModes.size());

// Runs the composite redraw for `index` with the check box in state
// `checked`, as a person would: the check box first (itself a redraw), then
// the item. For no selection the box is toggled until it ends in the state.
void compositeRedraw(TForm1& form, int index, bool checked)
{
    if (index < 0) {
        if (!checked)
            QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
        QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    } else {
        if (checked)
            QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
        QTest::mouseClick(form.RadioGroup1->Item(index), Qt::LeftButton);
    }
}

QColor windowColour(QWidget* w)
{
    return w->palette().color(QPalette::Window);
}

// What Image1 must show: the picture, except the holes when transparent;
// the window colour everywhere else.
QImage expectedScreen(const Pixmap& picture, QSize area, bool transparent, QColor window)
{
    QImage out(area, QImage::Format_RGB32);
    out.fill(window);
    const Pixel key = picture.empty() ? 0 : opaque(picture.pixel(0, picture.height() - 1));
    for (int y = 0; y < std::min(area.height(), picture.height()); ++y)
        for (int x = 0; x < std::min(area.width(), picture.width()); ++x) {
            const Pixel p = opaque(picture.pixel(x, y));
            if (!(transparent && p == key))
                out.setPixel(x, y, p);
        }
    return out;
}

void compareScreen(TForm1& form, const QImage& expected)
{
    const QImage shown = form.Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), expected.size());
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixel(x, y) != expected.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("screen (%1, %2) is %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(shown.pixel(x, y) & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                                     .arg(expected.pixel(x, y) & 0xFFFFFF, 6, 16, QLatin1Char('0'))));
}

// Resizes the window so that Image1 gets `area`.
void setArea(TForm1& form, QSize area)
{
    form.resize(form.Panel1->width() + area.width(), area.height());
    QTRY_COMPARE(form.Image1->size(), area);
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Root reads every file whatever its mode, and CI runs as root: for the
// scope the process acts as an unprivileged user (the real and saved IDs
// stay root, so the destructor can return). Does nothing for another user.
class Unprivileged {
public:
    static constexpr uid_t kNobody = 65534;

    explicit Unprivileged(bool wanted)
    {
        if (!wanted || ::geteuid() != 0)
            return;
        dropped_ = true;
        if (::setegid(kNobody) != 0 || ::seteuid(kNobody) != 0) {
            error_ = errno;
            restore();
        }
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;
    ~Unprivileged() { restore(); }

    // 0, or why the privileges could not be dropped.
    int error() const { return error_; }

private:
    void restore()
    {
        if (std::exchange(dropped_, false) && (::seteuid(0) != 0 || ::setegid(0) != 0))
            qFatal("cannot return to root: %s", std::strerror(errno));
    }
    bool dropped_ = false;
    int error_ = 0;
};

} // namespace

class RedrawTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<WorkDir> dir_;
    std::unique_ptr<TForm1> form_;

    TForm1& form() { return *form_; }

private slots:
    void init()
    {
        dir_ = std::make_unique<WorkDir>();
        dialogs().take();
        form_ = std::make_unique<TForm1>();
        QVERIFY(showForm(*form_));
        QCOMPARE(form_->Image1->size(), kImageArea);
    }
    void cleanup()
    {
        form_.reset();
        dir_.reset();
        COPYMODE_VERIFY_NO_DIALOG_LEFT();
    }

    void baseImageWholeOnWhite()
    {
        const Pixmap image = fixture();
        writeBmp("110.bmp", image);
        form().RadioGroup1->setItemIndex(12); // the button ignores the mode
        QTest::mouseClick(form().Button1, Qt::LeftButton);
        const Pixmap picture = pictureOf(form());
        COMPARE_PICTURE(picture, expectedPicture(kAreaWidth, kAreaHeight, image, false));
        // The key colour is drawn, inside and at the corner.
        QCOMPARE(opaque(picture.pixel(6, 6)), kKey);
        QCOMPARE(opaque(picture.pixel(0, 63)), kKey);
        compareScreen(form(), expectedScreen(picture, {kAreaWidth, kAreaHeight}, false, windowColour(&form())));
    }

    void keyedImageLeavesKeyColourOutEverywhere()
    {
        // No overlay may hide the keyed pixels: the overlay lands at (50, 50),
        // beyond this image.
        const Pixmap image = fixture(48, 40);
        QCOMPARE(opaque(image.pixel(6, 6)), kKey);
        writeBmp("110.bmp", image);
        // Twice: the second redraw must not lean on what the first left.
        for (int redraw = 0; redraw < 2; ++redraw) {
            QTest::mouseClick(form().CheckBox1, Qt::LeftButton);
            const Pixmap picture = pictureOf(form());
            COMPARE_PICTURE(picture, expectedPicture(kAreaWidth, kAreaHeight, image, true, reference::kPlainCopy));
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (opaque(image.pixel(x, y)) == kKey)
                        QCOMPARE(opaque(picture.pixel(x, y)), raster::kWhite);
        }
    }

    void oversizeImageCutAtThePictureEdge()
    {
        const Pixmap image = fixture(300, 400);
        writeBmp("110.bmp", image);
        QTest::mouseClick(form().Button1, Qt::LeftButton);
        COMPARE_PICTURE(pictureOf(form()), expectedPicture(kAreaWidth, kAreaHeight, image, false));
    }

    void redrawsDoNotAccumulate()
    {
        writeBmp("110.bmp", fixture(150, 150));
        QTest::mouseClick(form().RadioGroup1->Item(0), Qt::LeftButton);
        const Pixmap small = fixture(20, 10);
        writeBmp("110.bmp", small);
        QTest::mouseClick(form().Button1, Qt::LeftButton);
        COMPARE_PICTURE(pictureOf(form()), expectedPicture(kAreaWidth, kAreaHeight, small, false));
    }

    void pictureTakesTheControlSizeAtRedrawTime()
    {
        const Pixmap image = fixture();
        writeBmp("110.bmp", image);
        setArea(form(), {150, 120});
        QTest::mouseClick(form().Button1, Qt::LeftButton);
        COMPARE_PICTURE(pictureOf(form()), expectedPicture(150, 120, image, false));

        // Enlarging redraws nothing: the old picture stays at its size, the
        // new area shows the window colour.
        setArea(form(), {260, 300});
        const Pixmap kept = pictureOf(form());
        COMPARE_PICTURE(kept, expectedPicture(150, 120, image, false));
        compareScreen(form(), expectedScreen(kept, {260, 300}, false, windowColour(&form())));
    }

    void zeroByteFile()
    {
        writeBytes("110.bmp", {});
        QTest::mouseClick(form().Button1, Qt::LeftButton);
        const Pixmap white(kAreaWidth, kAreaHeight, raster::kWhite);
        COMPARE_PICTURE(pictureOf(form()), white);
        // The overlay copies nothing either; with the box checked the whole
        // area shows the window colour.
        QTest::mouseClick(form().CheckBox1, Qt::LeftButton);
        COMPARE_PICTURE(pictureOf(form()), white);
        QVERIFY(form().Image1->Transparent());
        compareScreen(form(), expectedScreen(white, {kAreaWidth, kAreaHeight}, true, windowColour(&form())));
        QTest::mouseClick(form().RadioGroup1->Item(0), Qt::LeftButton); // even blackness
        COMPARE_PICTURE(pictureOf(form()), white);
    }

    void transparentShowsTheWindowColour()
    {
        // An image pixel of the picture's bottom-left colour (white) is a hole too.
        Pixmap image = fixture();
        image.setPixel(3, 2, raster::kWhite);
        writeBmp("110.bmp", image);
        QTest::mouseClick(form().CheckBox1, Qt::LeftButton);
        QVERIFY(form().Image1->Transparent());
        const Pixmap picture = pictureOf(form());
        QCOMPARE(opaque(picture.pixel(3, 2)), raster::kWhite);
        compareScreen(form(), expectedScreen(picture, {kAreaWidth, kAreaHeight}, true, windowColour(&form())));

        // Unchecking redraws and paints opaque again.
        QTest::mouseClick(form().CheckBox1, Qt::LeftButton);
        QVERIFY(!form().Image1->Transparent());
        compareScreen(form(), expectedScreen(pictureOf(form()), {kAreaWidth, kAreaHeight}, false, windowColour(&form())));
    }

    void everySelection_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("checked");
        for (int index = -1; index < kModeCount; ++index)
            for (bool checked : {false, true})
                QTest::addRow("%s, box %s", modeCase(index).label.data(), checked ? "on" : "off") << index << checked;
    }
    void everySelection()
    {
        QFETCH(int, index);
        QFETCH(bool, checked);
        const ModeCase mode = modeCase(index);
        if (index >= 0)
            QCOMPARE(form().RadioGroup1->Items().at(index),
                     QString::fromLatin1(mode.label.data(), static_cast<qsizetype>(mode.label.size())));

        const Pixmap image = fixture();
        writeBmp("110.bmp", image);
        compositeRedraw(form(), index, checked);
        QCOMPARE(form().RadioGroup1->ItemIndex(), index);
        QCOMPARE(form().CheckBox1->isChecked(), checked);
        QCOMPARE(form().Image1->Transparent(), checked);
        const Pixmap picture = pictureOf(form());
        COMPARE_PICTURE(picture, expectedPicture(kAreaWidth, kAreaHeight, image, true, mode.f));
        compareScreen(form(), expectedScreen(picture, {kAreaWidth, kAreaHeight}, checked, windowColour(&form())));
    }

    // Equal only because the brush is white.
    void whitePatternEquivalences_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("sameAs");
        QTest::newRow("MergeCopy = SrcCopy") << 2 << 10;
        QTest::newRow("PatCopy = Whiteness") << 6 << 14;
        QTest::newRow("PatPaint = Whiteness") << 8 << 14;
        QTest::newRow("PatInvert = DstInvert") << 7 << 1;
        QTest::newRow("no selection = SrcCopy") << -1 << 10;
    }
    void whitePatternEquivalences()
    {
        QFETCH(int, mode);
        QFETCH(int, sameAs);
        writeBmp("110.bmp", fixture());
        compositeRedraw(form(), mode, false);
        const Pixmap first = pictureOf(form());
        TForm1 other;
        QVERIFY(showForm(other));
        compositeRedraw(other, sameAs, false);
        COMPARE_PICTURE(first, pictureOf(other));
        QVERIFY(first != expectedPicture(kAreaWidth, kAreaHeight, fixture(), true)); // the overlay did draw
    }

    void overlayCutAtThePictureEdge()
    {
        const Pixmap image = fixture();
        writeBmp("110.bmp", image);
        setArea(form(), {100, 90}); // narrower and lower than 50 + the image
        QTest::mouseClick(form().RadioGroup1->Item(12), Qt::LeftButton);
        COMPARE_PICTURE(pictureOf(form()), expectedPicture(100, 90, image, true, reference::kModes[12].formula));
    }

    void secondLoadFailingKeepsTheBaseImage()
    {
        const Pixmap image = fixture();
        const ScriptedReader reader({bmpBytes(image), std::vector<std::uint8_t>(64, 'X')});
        QTest::mouseClick(form().RadioGroup1->Item(9), Qt::LeftButton);
        const auto seen = dialogs().take();
        QCOMPARE(seen.size(), std::size_t{1});
        QCOMPARE(seen[0].text, QString::fromUtf8("ビットマップイメージが不正です."));
        COMPARE_PICTURE(pictureOf(form()), expectedPicture(kAreaWidth, kAreaHeight, image, true));
    }

    void fileChangingBetweenTheLoadsStretchesToTheFirstHeight()
    {
        // The second load sees every row twice: stretched back to the first
        // load's height it is the first image again, whichever row of each
        // pair a stretch picks.
        const Pixmap image = fixture();
        Pixmap doubled(image.width(), image.height() * 2);
        for (int y = 0; y < doubled.height(); ++y)
            for (int x = 0; x < doubled.width(); ++x)
                doubled.setPixel(x, y, image.pixel(x, y / 2));
        const ScriptedReader reader({bmpBytes(image), bmpBytes(doubled)});
        QTest::mouseClick(form().RadioGroup1->Item(12), Qt::LeftButton);
        COMPARE_PICTURE(pictureOf(form()), expectedPicture(kAreaWidth, kAreaHeight, image, true, reference::kModes[12].formula));

        // A shorter second image is stretched to the first's height too.
        const Pixmap shorter = fixture(70, 32);
        const ScriptedReader shrinking({bmpBytes(image), bmpBytes(shorter)});
        QTest::mouseClick(form().RadioGroup1->Item(10), Qt::LeftButton);
        COMPARE_PICTURE(pictureOf(form()), expectedPicture(kAreaWidth, kAreaHeight, image, true, reference::kPlainCopy, &shorter));
    }

    void errors_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("composite");
        for (bool composite : {false, true}) {
            for (const char* kind :
                 {"missing", "directory", "fifo", "unreadable", "too short", "not a bitmap", "invalid"})
                QTest::addRow("%s, %s", kind, composite ? "composite" : "base") << QString::fromLatin1(kind)
                                                                                   << composite;
        }
    }
    void errors()
    {
        QFETCH(QString, kind);
        QFETCH(bool, composite);
        const QString path = QDir::current().absoluteFilePath("110.bmp");
        const auto openError = [&](int error) {
            return QString::fromUtf8("ファイル ") + path + QString::fromUtf8(" は開けません。 ") +
                   systemReason(error) + u' ';
        };
        QString expected;
        if (kind == "missing") {
            expected = openError(ENOENT);
        } else if (kind == "directory") {
            QVERIFY(QDir().mkdir("110.bmp"));
            expected = openError(EISDIR);
        } else if (kind == "fifo") {
            // Must fail at once, not wait for a writer.
            QCOMPARE(::mkfifo("110.bmp", 0600), 0);
            expected = openError(EINVAL);
        } else if (kind == "unreadable") {
            writeBmp("110.bmp", fixture());
            QCOMPARE(::chmod("110.bmp", 0), 0);
            // Searchable by anyone, so that the file's own mode is what refuses.
            QCOMPARE(::chmod(".", 0755), 0);
            expected = openError(EACCES);
        } else if (kind == "too short") {
            writeBytes("110.bmp", {'B', 'M', 0x10, 0});
            expected = QString::fromUtf8("ストリームからの読み取りエラー.");
        } else if (kind == "not a bitmap") {
            writeBytes("110.bmp", std::vector<std::uint8_t>(80, 'X'));
            expected = QString::fromUtf8("ビットマップイメージが不正です.");
        } else {
            std::vector<std::uint8_t> bytes = bmpBytes(fixture(4, 4));
            bytes[14] = 7; // an info header size no format has
            bytes[15] = bytes[16] = bytes[17] = 0;
            writeBytes("110.bmp", bytes);
            expected = QString::fromUtf8("ビットマップイメージが不正です.");
        }

        {
            const Unprivileged user(kind == "unreadable");
            QVERIFY2(user.error() == 0, qPrintable("cannot act as an unprivileged user: " + systemReason(user.error())));
            if (composite)
                QTest::mouseClick(form().CheckBox1, Qt::LeftButton);
            else
                QTest::mouseClick(form().Button1, Qt::LeftButton);
        }
        const auto seen = dialogs().take();
        QCOMPARE(seen.size(), std::size_t{1});
        QCOMPARE(seen[0].text, expected);
        QCOMPARE(seen[0].title, QStringLiteral("Redrawtests")); // from this program's file name
        QCOMPARE(seen[0].icon, QMessageBox::Critical);
        QVERIFY(seen[0].applicationModal);
        // Nothing drawn; the flag already follows the box.
        QVERIFY(form().Image1->Picture()->Empty());
        QCOMPARE(form().Image1->Transparent(), composite);
        compareScreen(form(), expectedScreen(Pixmap(), {kAreaWidth, kAreaHeight}, composite, windowColour(&form())));

        // The window goes on: the next redraw draws normally.
        ::chmod("110.bmp", 0600);
        QDir().rmdir("110.bmp");
        QFile::remove("110.bmp");
        const Pixmap image = fixture();
        writeBmp("110.bmp", image);
        QTest::mouseClick(form().Button1, Qt::LeftButton);
        COMPARE_PICTURE(pictureOf(form()), expectedPicture(kAreaWidth, kAreaHeight, image, false));
    }
};

COPYMODE_WIDGET_TEST_MAIN(RedrawTest)
#include "tst_redraw.moc"
