#pragma once

// Shared by the widget tests: a working directory per test, fixture files,
// the expected pictures and the dialog catcher.

#include "Unit1.h"

#include "CiEnvironment.h"
#include "TempDir.h"
#include "raster/Pixmap.h"
#include "vcl/Application.h"
#include "vcl/ImageFile.h"

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QFile>
#include <QTimer>
#include <QtTest>

#include <QRect>
#include <QSize>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using raster::Pixel;
using raster::Pixmap;

// Makes a fresh temporary directory the current one; restores the old one
// and removes the directory, whatever the names made in it.
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    QString path() const { return QFile::decodeName(dir_.path().c_str()); }

private:
    QString previous_;
    testenv::TempDir dir_{"copymode-widget"};
};

void writeBytes(const QString& name, const std::vector<std::uint8_t>& bytes);
void writeBmp(const QString& name, const Pixmap& image);
std::vector<std::uint8_t> bmpBytes(const Pixmap& image);

inline constexpr Pixel kKey = raster::rgb(0x12, 0x34, 0x56);

// w x h, every pixel distinct except the key colour, which sits at the
// bottom-left corner and in two blocks inside (one of them inside the
// region the overlay at (50, 50) covers when w, h > 60).
Pixmap fixture(int w = 70, int h = 64);

// Pixel (x, y) as the reference sees it: 24 colour bits, alpha set.
inline Pixel opaque(Pixel p) { return p | raster::kAlphaMask; }

using Overlay = std::function<Pixel(Pixel p, Pixel s, Pixel d)>;

// The picture a redraw must leave, computed here from first principles: a
// white area, the image at (0, 0) (without its bottom-left colour when
// composite), then `overlay` applied to every pixel of the image's rectangle
// at (50, 50), `overlaySource` giving S (the same image unless a load changed).
Pixmap expectedPicture(int areaW, int areaH, const Pixmap& image, bool composite, const Overlay& overlay = {},
                       const Pixmap* overlaySource = nullptr);

// Compares pictures; reports the first differing pixel.
bool samePicture(const Pixmap& actual, const Pixmap& expected, QString* why);

#define COMPARE_PICTURE(actual, expected)                                                                            \
    do {                                                                                                             \
        QString why_;                                                                                                \
        if (!testsupport::samePicture((actual), (expected), &why_))                                                  \
            QFAIL(qPrintable(why_));                                                                                 \
    } while (false)

// What the form definition (Unit1.ui) says, read from the file itself.
struct FormDefinition {
    QSize client;                   // the form's client area
    std::map<QString, QRect> boxes; // each control's geometry, by name
    QStringList tabStops;           // the tab order, by control name
    int panelWidth = 0;             // Panel1's fixed width
};
const FormDefinition& formDefinition();

// The image area: what the panel leaves of the client area.
inline const QSize kImageArea = formDefinition().client - QSize(formDefinition().panelWidth, 0);
inline const int kAreaWidth = kImageArea.width();
inline const int kAreaHeight = kImageArea.height();

// Image1's picture, or the empty image.
Pixmap pictureOf(TForm1& form);

// Shows the form and waits until it is on the (offscreen) screen.
bool showForm(QWidget& form);
// Shows the form and makes it the active window, as keys need.
bool activateForm(QWidget& form);

// Closes every exception dialog as soon as it is open and remembers it.
class DialogCatcher : public QObject {
public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        bool applicationModal;
        QFont font; // the message's, as the dialog draws it
    };
    DialogCatcher();
    std::vector<Seen> take();

private:
    void poll();
    QTimer timer_;
    std::vector<Seen> seen_;
};

DialogCatcher& dialogs();

// In a test's cleanup: an exception dialog that the test did not take is a
// failure.
#define COPYMODE_VERIFY_NO_DIALOG_LEFT()                                                                              \
    do {                                                                                                             \
        const auto left = testsupport::dialogs().take();                                                            \
        QVERIFY2(left.empty(), left.empty() ? "" : qPrintable("unexpected dialog: " + left.front().text));          \
    } while (false)

// A file that holds `bytes`, reports their size and never changes.
class MemoryFile final : public vcl::FileSource {
public:
    explicit MemoryFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::optional<std::uint64_t> size() const override;
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override;
    void checkUnchanged() const override {}

private:
    std::vector<std::uint8_t> bytes_;
};

// Counts the loads that open the file through the loading seam; restores the real opener.
class ReadCounter {
public:
    ReadCounter();
    ~ReadCounter();
    int count() const { return *count_; }
    void reset() { *count_ = 0; }

private:
    std::shared_ptr<int> count_ = std::make_shared<int>(0);
    vcl::FileOpener previous_;
};

// Feeds the loads the given byte strings in turn (the last one repeats).
class ScriptedReader {
public:
    explicit ScriptedReader(std::vector<std::vector<std::uint8_t>> contents);
    ~ScriptedReader();

private:
    vcl::FileOpener previous_;
};

// Records the Senders a control's handler is called with, and still calls
// the handler; puts the handler back when it goes.
class ClickLog {
public:
    explicit ClickLog(vcl::TNotifyEvent& event);
    ~ClickLog();
    ClickLog(const ClickLog&) = delete;
    ClickLog& operator=(const ClickLog&) = delete;
    std::vector<QObject*> senders;

private:
    vcl::TNotifyEvent& event_;
    vcl::TNotifyEvent handler_;
};

int runTests(QObject& test, int argc, char** argv);

} // namespace testsupport

// Skips, except under CI, where the prerequisite is part of the machine and
// its absence a failure.
#define COPYMODE_SKIP_UNLESS_CI(why)                                                                                 \
    do {                                                                                                             \
        if (testenv::underCi())                                                                                      \
            QFAIL(qPrintable(QStringLiteral("%1 (under CI scripts/setup must have installed it)").arg(why)));       \
        QSKIP(why);                                                                                                  \
    } while (false)

// `prepare` runs before the application object exists: the place for
// environment variables Qt reads once, at start-up.
#define COPYMODE_WIDGET_TEST_MAIN_PREPARED(TestClass, prepare)                                                       \
    int main(int argc, char** argv)                                                                                  \
    {                                                                                                                \
        prepare;                                                                                                     \
        vcl::TApplication app(argc, argv);                                                                           \
        TestClass test;                                                                                              \
        return testsupport::runTests(test, argc, argv);                                                              \
    }

#define COPYMODE_WIDGET_TEST_MAIN(TestClass) COPYMODE_WIDGET_TEST_MAIN_PREPARED(TestClass, (void)0)
