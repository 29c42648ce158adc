#include "vcl/Application.h"

#include "vcl/Controls.h"
#include "vcl/Errors.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSemaphore>
#include <QStringList>
#include <QThreadPool>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vcl {

TApplication* Application = nullptr;

namespace {

struct HeldMessage {
    QtMsgType type;
    QString text;
    std::string file, function, category;
    int line;
};

std::string startupName;
std::vector<HeldMessage> held;
QtMessageHandler previousHandler = nullptr;

[[noreturn]] void cannotStart(const std::string& why, const std::string& more = {})
{
    std::fprintf(stderr, "%s: %s\n", startupName.c_str(), why.c_str());
    if (!more.empty())
        std::fprintf(stderr, "%s: %s\n", startupName.c_str(), more.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// Qt's one fatal error at start-up is a platform plugin that could not start
// (none by the name asked for, or no display or compositor for it). Its own
// warnings before that hold the reason; its fatal message, after a generic
// sentence, the plugins there are. Said in Qt's words, in at most two lines.
[[noreturn]] void platformFailed(const QString& fatal)
{
    // How the X11 plugin names a display it could not open: the name given
    // with -display, else DISPLAY's.
    const QString noDisplay = QStringLiteral("could not connect to display");
    QStringList reasons;
    for (const HeldMessage& m : held) {
        if (m.type == QtDebugMsg || m.text.startsWith(QLatin1String("QStandardPaths:")))
            continue;
        if (m.text.startsWith(noDisplay)) {
            const QString name = m.text.mid(noDisplay.size()).trimmed();
            if (!name.isEmpty())
                cannotStart("cannot open the display \"" + name.toStdString() + "\"");
            if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
                cannotStart("cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set");
            cannotStart("cannot open a display: DISPLAY is not set");
        }
        reasons << m.text.simplified();
    }
    const qsizetype available = fatal.indexOf(QLatin1String("Available platform plugins"));
    const QString plugins = available >= 0 ? fatal.mid(available).simplified() : QString();
    if (reasons.isEmpty())
        cannotStart(fatal.simplified().toStdString());
    cannotStart(reasons.join(QLatin1String("; ")).toStdString(), plugins.toStdString());
}

void holdDuringStartup(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg)
        platformFailed(text);
    held.push_back({type, text, context.file ? context.file : "", context.function ? context.function : "",
                    context.category ? context.category : "", context.line});
}

// Qt's raster engine splits large image draws and fills between the threads
// of the global pool and waits for them; a worker it cannot start is waited
// for for ever. The pool starts a thread only when none of its own is idle
// and it has fewer than its maximum, so with all of them started here and
// never expiring, painting never asks for a new thread.
constexpr int kDrawingThreads = 2;
constexpr int kThreadStartSeconds = 10;

void startDrawingThreads()
{
    try {
        std::thread([] {}).join();
    } catch (const std::system_error& e) {
        cannotStart("cannot start a thread: " + e.code().message());
    }
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    pool->setMaxThreadCount(kDrawingThreads);
    // Each task holds its thread until all have arrived, so that every one
    // runs on a thread of its own.
    const auto arrived = std::make_shared<QSemaphore>();
    const auto go = std::make_shared<QSemaphore>();
    for (int i = 0; i < kDrawingThreads; ++i)
        pool->start([arrived, go] {
            arrived->release();
            go->tryAcquire(1, kThreadStartSeconds * 1000);
        });
    if (!arrived->tryAcquire(kDrawingThreads, kThreadStartSeconds * 1000))
        cannotStart("cannot start a thread: the drawing threads did not start within " +
                    std::to_string(kThreadStartSeconds) + " seconds");
    go->release(kDrawingThreads);
}

// Runs before QApplication's constructor, in its argument list.
int& guardStartup(int& argc, char** argv)
{
    const std::string path = argc > 0 && argv[0] ? argv[0] : "";
    startupName = path.substr(path.find_last_of('/') + 1);
    constexpr long needed = TApplication::kOpenFilesNeeded;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
        files.rlim_cur < static_cast<rlim_t>(needed)) {
        // A soft limit may go up to the hard one.
        files.rlim_cur = std::min(files.rlim_max, static_cast<rlim_t>(needed));
        ::setrlimit(RLIMIT_NOFILE, &files);
        if (files.rlim_cur < static_cast<rlim_t>(needed))
            cannotStart("too few file descriptors: the open-file limit is " + std::to_string(files.rlim_cur) +
                        ", the program needs " + std::to_string(needed) + " (ulimit -n " + std::to_string(needed) +
                        ")");
    }
    previousHandler = qInstallMessageHandler(holdDuringStartup);
    startDrawingThreads();
    return argc;
}

// Qt has started: what it said goes out as usual.
void startupDone()
{
    qInstallMessageHandler(previousHandler);
    for (HeldMessage& m : std::exchange(held, {})) {
        const QMessageLogContext context(m.file.empty() ? nullptr : m.file.c_str(), m.line,
                                         m.function.empty() ? nullptr : m.function.c_str(),
                                         m.category.empty() ? nullptr : m.category.c_str());
        qt_message_output(m.type, context, m.text);
    }
}

} // namespace

DescriptorReserve::DescriptorReserve()
{
    for (int& fd : fds_)
        fd = -1;
    take();
}

DescriptorReserve::~DescriptorReserve()
{
    release();
}

void DescriptorReserve::release()
{
    for (int& fd : fds_)
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
}

void DescriptorReserve::take()
{
    for (int& fd : fds_)
        if (fd < 0)
            fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(guardStartup(argc, argv), argv)
{
    startupDone();
    Application = this;
    // Forms are laid out for Tahoma's narrow letters. Where it is missing,
    // Carlito keeps "TImage Transparent" inside its 110 pixels at the same
    // 13-pixel text height; a condensed sans is the next best.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("Carlito"), QStringLiteral("DejaVu Sans Condensed")});
    installAccessibility();
}

TApplication::~TApplication()
{
    // Forms go before the QApplication they need; the newest first.
    while (!forms_.empty())
        forms_.pop_back();
    Application = nullptr;
}

void TApplication::Initialize()
{
    // The program's icon group, linked in as Qt resources; whichever sizes exist.
    QIcon icon;
    for (const QFileInfo& file : QDir(QStringLiteral(":/icons")).entryInfoList({QStringLiteral("*.png")}, QDir::Files))
        icon.addFile(file.filePath());
    if (!icon.isNull())
        setWindowIcon(icon);
}

void TApplication::adoptForm(std::unique_ptr<QWidget> form)
{
    forms_.push_back(std::move(form));
}

int TApplication::Run()
{
    if (QWidget* main = MainForm())
        main->show();
    return exec();
}

QString TApplication::Title() const
{
    return titleFromFileName(applicationFilePath());
}

void TApplication::HandleException(QObject* /*Sender*/)
{
    try {
        ShowException(Exception(exceptionMessage()));
    } catch (...) {
        // The dialog itself failed (no memory left for it): nothing can
        // show the error, and it must not travel on into Qt.
    }
}

namespace {

// The error dialog. Ctrl+C copies it as the platform's message boxes copy
// themselves, a habit people rely on to paste an error into a report; Qt's
// box does that on another system only.
class ErrorBox : public QMessageBox {
public:
    ErrorBox(const QString& title, const QString& text, QWidget* owner)
        : QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, owner)
    {
        // File names may contain "<"; the message is never markup.
        setTextFormat(Qt::PlainText);
        setWindowModality(Qt::ApplicationModal);
        // A label Qt may wrap anywhere: it does that for selectable text only.
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!event->matches(QKeySequence::Copy)) {
            QMessageBox::keyPressEvent(event);
            return;
        }
        const QString rule = QStringLiteral("---------------------------\n");
        QString copy = rule + windowTitle() + u'\n' + rule + text() + u'\n' + rule;
        for (const QAbstractButton* b : buttons())
            copy += b->text().remove(u'&') + u'\n';
        QGuiApplication::clipboard()->setText(copy + rule);
    }

    // Qt lets a message too long for a line break anywhere (its label is
    // selectable for that) but sizes the box up to the whole width of a
    // small screen: narrowed here to leave room for the window's frame.
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        const QScreen* screen = this->screen();
        if (!screen || !layout())
            return;
        const int most = screen->availableGeometry().width() - 2 * kFrameRoom;
        const int wide = width();
        if (wide <= most)
            return;
        setFixedSize(most, layout()->totalHeightForWidth(most));
        move(x() + (wide - most) / 2, y());
    }

private:
    static constexpr int kFrameRoom = 32;
};

} // namespace

void TApplication::ShowException(const std::exception& E)
{
    // Whatever ran out, the dialog must be able to paint and close.
    reserve_.release();
    QWidget* owner = activeWindow() ? activeWindow() : MainForm();
    ErrorBox box(Title(), exceptionDialogText(QString::fromUtf8(E.what())), owner);
    box.exec();
    reserve_.take();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(receiver);
        return true;
    }
}

void callHandler(QObject* Sender, const TNotifyEvent& handler)
{
    if (!handler)
        return;
    try {
        handler(Sender);
    } catch (...) {
        // Without the application object nothing can show the error, and
        // letting it unwind into the caller's Qt frames is undefined.
        if (!Application)
            std::terminate();
        Application->HandleException(Sender);
    }
}

std::string exceptionMessage()
{
    try {
        throw;
    } catch (const Exception& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return EOutOfMemory().what();
    } catch (const std::length_error&) {
        // A size beyond what a container can hold: no memory for it either.
        return EOutOfMemory().what();
    } catch (const std::system_error& e) {
        const std::error_category& category = e.code().category();
        if (category == std::generic_category() || category == std::system_category())
            return systemErrorMessage(e.code().value());
        return EUnknownError().what();
    } catch (const std::runtime_error& e) {
        // The program's own errors; the library raises only system errors of this family here.
        return e.what();
    } catch (...) {
        return EUnknownError().what();
    }
}

QString titleFromFileName(const QString& filePath)
{
    QString name = QFileInfo(filePath).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString exceptionDialogText(const QString& message)
{
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

} // namespace vcl
