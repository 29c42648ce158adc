/*
 * Gives widget tests a working directory, test pictures, an independently computed expected
 * picture and control over how files are opened. A test can build an image with fixture, save it
 * with writeBmp and check the form's picture against expectedPicture through samePicture. WorkDir,
 * ReadCounter, ScriptedReader and ClickLog change shared state when made and restore it when
 * destroyed, so nested ones must end in reverse order. runTests arms the single DialogCatcher,
 * whose timer closes message boxes while the test that opened them is blocked.
 */
#include "support.h"

#include "raster/BmpEncode.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QWidget>
#include <QXmlStreamReader>

#include <cstdlib>
#include <cstring>

namespace testsupport {

namespace {

// Without XDG_RUNTIME_DIR Qt makes itself a runtime folder in TMPDIR and
// leaves it there. This one is made before the application object and goes
// when the program ends; the children a test starts inherit it.
struct RuntimeDir {
    RuntimeDir()
    {
        if (std::getenv("XDG_RUNTIME_DIR"))
            return;
        dir = std::make_unique<testenv::TempDir>("copymode-runtime");
        ::setenv("XDG_RUNTIME_DIR", dir->path().c_str(), 1);
    }
    ~RuntimeDir()
    {
        // dir is null when the variable was already set, and that value is left alone. The body
        // runs before dir is destroyed, so the variable stops naming the folder before the folder
        // goes.
        if (dir)
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::unique_ptr<testenv::TempDir> dir;
};
const RuntimeDir runtimeDir;

} // namespace

WorkDir::WorkDir() : previous_(QDir::currentPath())
{
    QDir::setCurrent(path());
}

WorkDir::~WorkDir()
{
    // Leaves the directory before dir_, destroyed after this body, removes it.
    QDir::setCurrent(previous_);
}

void writeBytes(const QString& name, const std::vector<std::uint8_t>& bytes)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(name));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

std::vector<std::uint8_t> bmpBytes(const Pixmap& image)
{
    return raster::encodeBmp24(image);
}

void writeBmp(const QString& name, const Pixmap& image)
{
    writeBytes(name, bmpBytes(image));
}

Pixmap fixture(int w, int h)
{
    Pixmap p(w, h);
    // Red depends on x alone and green on y alone, so pixels differ as long as neither wraps past
    // 255. Red equals the key's 0x12 (18) first at x = 91, where 91 * 3 + 1 = 274 wraps to 18, so
    // at the default width no ordinary pixel has the key colour.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.setPixel(x, y,
                       raster::rgb(static_cast<std::uint8_t>(x * 3 + 1), static_cast<std::uint8_t>(y * 3 + 2),
                                   static_cast<std::uint8_t>(0x80 ^ (x * 7 + y * 5))));
    const auto block = [&](int x0, int y0) {
        for (int y = y0; y < std::min(h, y0 + 4); ++y)
            for (int x = x0; x < std::min(w, x0 + 4); ++x)
                p.setPixel(x, y, kKey);
    };
    // In an unscaled overlay at (50, 50) this block lands at (55, 55), while the next one is
    // already in the base picture at (60, 55), so key pixels occur as S and as D in different
    // places.
    block(5, 5);
    block(60, 55);
    p.setPixel(0, h - 1, kKey);
    return p;
}

Pixmap expectedPicture(int areaW, int areaH, const Pixmap& image, bool composite, const Overlay& overlay,
                       const Pixmap* overlaySource)
{
    Pixmap out(areaW, areaH, raster::kWhite);
    if (out.empty())
        return out;
    // An empty image has no bottom-left pixel to read; the loops below then do not run, so the 0
    // is not used.
    const Pixel key = image.empty() ? 0 : opaque(image.pixel(0, image.height() - 1));
    for (int y = 0; y < std::min(areaH, image.height()); ++y)
        for (int x = 0; x < std::min(areaW, image.width()); ++x) {
            const Pixel s = opaque(image.pixel(x, y));
            if (!(composite && s == key))
                out.setPixel(x, y, s);
        }
    if (!overlay)
        return out;
    const Pixmap& src = overlaySource ? *overlaySource : image;
    // The overlay's rectangle is the source's width and the base image's height.
    for (int y = 50; y < std::min(areaH, 50 + image.height()); ++y)
        for (int x = 50; x < std::min(areaW, 50 + src.width()); ++x) {
            // Rows are scaled, columns are not. With a source 128 high over a base image 64 high,
            // y = 60 reads row 10 * 128 / 64 = 20. The loop bound keeps a base height of 0 from
            // reaching the division.
            const int sy = static_cast<int>(std::int64_t{y - 50} * src.height() / image.height());
            const Pixel s = opaque(src.pixel(x - 50, sy));
            const Pixel r = overlay(raster::kWhite, s, out.pixel(x, y));
            out.setPixel(x, y, opaque(r));
        }
    return out;
}

bool samePicture(const Pixmap& actual, const Pixmap& expected, QString* why)
{
    if (actual.width() != expected.width() || actual.height() != expected.height()) {
        *why = QStringLiteral("picture is %1x%2, expected %3x%4")
                   .arg(actual.width())
                   .arg(actual.height())
                   .arg(expected.width())
                   .arg(expected.height());
        return false;
    }
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (opaque(actual.pixel(x, y)) != opaque(expected.pixel(x, y))) {
                *why = QStringLiteral("pixel (%1, %2) is %3, expected %4")
                           .arg(x)
                           .arg(y)
                           .arg(actual.pixel(x, y) & raster::kColourMask, 6, 16, QLatin1Char('0'))
                           .arg(expected.pixel(x, y) & raster::kColourMask, 6, 16, QLatin1Char('0'));
                return false;
            }
    return true;
}

namespace {

FormDefinition readFormDefinition()
{
    QFile file(QStringLiteral(COPYMODE_FORM_UI));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", COPYMODE_FORM_UI);
    FormDefinition form;
    QXmlStreamReader xml(&file);
    QStringList widgets; // the enclosing <widget> names
    QString property;    // the enclosing <property> name
    const auto number = [&] { return xml.readElementText().toInt(); };
    // A pull parser with two pieces of context: the stack of open widgets, popped at each end tag,
    // and the name of the property opened last. Together they tell whose geometry or maximum size
    // a number belongs to.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == u"widget")
            widgets.removeLast();
        if (!xml.isStartElement())
            continue;
        const QStringView tag = xml.name();
        if (tag == u"widget") {
            widgets << xml.attributes().value(QLatin1String("name")).toString();
        } else if (tag == u"property") {
            property = xml.attributes().value(QLatin1String("name")).toString();
        } else if (tag == u"tabstop") {
            form.tabStops << xml.readElementText();
        } else if (tag == u"rect" && property == u"geometry") {
            // moveLeft and moveTop keep the size and setWidth and setHeight keep the corner, so
            // the order of the four elements does not matter.
            QRect r;
            while (xml.readNextStartElement()) {
                const QStringView part = xml.name();
                const int v = number();
                if (part == u"x") r.moveLeft(v);
                else if (part == u"y") r.moveTop(v);
                else if (part == u"width") r.setWidth(v);
                else if (part == u"height") r.setHeight(v);
            }
            form.boxes[widgets.last()] = r;
            // Only the outermost widget, the form itself, is alone on the stack.
            if (widgets.size() == 1)
                form.client = r.size();
        } else if (tag == u"width" && property == u"maximumSize" && widgets.last() == u"Panel1") {
            form.panelWidth = number();
        }
    }
    // A renamed or missing element would otherwise leave zeros and empty lists behind, and the
    // tests would compare against those.
    if (xml.hasError() || form.client.isEmpty() || form.panelWidth == 0 || form.tabStops.isEmpty())
        qFatal("%s: not the form the tests know", COPYMODE_FORM_UI);
    return form;
}

} // namespace

const FormDefinition& formDefinition()
{
    // Read on first use, because the area constants in support.h call this while globals are still
    // being initialised, before main.
    static const FormDefinition form = readFormDefinition();
    return form;
}

Pixmap pictureOf(TForm1& form)
{
    const vcl::TBitmap* b = form.Image1->Picture()->Graphic();
    return b ? b->Image() : Pixmap();
}

bool showForm(QWidget& form)
{
    form.show();
    return QTest::qWaitForWindowExposed(&form);
}

bool activateForm(QWidget& form)
{
    if (!showForm(form))
        return false;
    QApplication::setActiveWindow(&form);
    return QTest::qWaitForWindowActive(&form);
}

DialogCatcher::DialogCatcher()
{
    // A message box run with exec() blocks its caller but still delivers timer events, so poll can
    // close it from inside.
    connect(&timer_, &QTimer::timeout, this, &DialogCatcher::poll);
    timer_.start(5);
}

void DialogCatcher::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    // Everything is copied out before done() ends the box. Without Qt's internal label the box's
    // own font is recorded.
    seen_.push_back({box->windowTitle(), box->text(), box->icon(), box->windowModality() == Qt::ApplicationModal,
                     label ? label->font() : box->font()});
    box->done(QMessageBox::Ok);
}

std::vector<DialogCatcher::Seen> DialogCatcher::take()
{
    // Empties the list as well, so a dialog is reported to one caller only.
    return std::exchange(seen_, {});
}

DialogCatcher& dialogs()
{
    static DialogCatcher catcher;
    return catcher;
}

std::optional<std::uint64_t> MemoryFile::size() const
{
    // Empty contents give no size, not a size of 0.
    return bytes_.empty() ? std::nullopt : std::optional<std::uint64_t>(bytes_.size());
}

std::size_t MemoryFile::readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n)
{
    if (offset >= bytes_.size())
        return 0;
    // Short read at the end: 10 bytes, offset 8 and n = 4 give 2. The check above keeps the
    // subtraction from wrapping.
    const std::size_t got = std::min<std::size_t>(n, bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(into, bytes_.data() + offset, got);
    return got;
}

ReadCounter::ReadCounter()
{
    auto count = count_;
    // Counts before opening, so failed opens count too. It forwards to vcl::openFile, not to the
    // opener it replaced, so a counter made inside a ScriptedReader reads real files.
    previous_ = vcl::setFileOpener([count](const std::string& path) {
        ++*count;
        return vcl::openFile(path);
    });
}

ReadCounter::~ReadCounter()
{
    vcl::setFileOpener(previous_);
}

ScriptedReader::ScriptedReader(std::vector<std::vector<std::uint8_t>> contents)
{
    auto script = std::make_shared<std::vector<std::vector<std::uint8_t>>>(std::move(contents));
    auto next = std::make_shared<std::size_t>(0);
    previous_ = vcl::setFileOpener([script, next](const std::string&) {
        // With two strings, successive loads get 0, 1, 1 and so on, whatever the path. contents
        // must not be empty, or size() - 1 wraps.
        const std::size_t i = std::min(*next, script->size() - 1);
        ++*next;
        return std::make_unique<MemoryFile>((*script)[i]);
    });
}

ScriptedReader::~ScriptedReader()
{
    vcl::setFileOpener(previous_);
}

ClickLog::ClickLog(vcl::TNotifyEvent& event) : event_(event), handler_(event)
{
    // The handler captures this, so the log must stay in place while installed. An event without a
    // handler is only recorded.
    event_ = [this](QObject* Sender) {
        senders.push_back(Sender);
        if (handler_)
            handler_(Sender);
    };
}

ClickLog::~ClickLog()
{
    event_ = handler_;
}

int runTests(QObject& test, int argc, char** argv)
{
    dialogs(); // armed before any test can open a dialog
    return QTest::qExec(&test, argc, argv);
}

} // namespace testsupport
