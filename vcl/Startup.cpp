#include "Startup.h"

#include "DrawingThreads.h"
#include "raster/Rop.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace vcl {

namespace {

struct HeldMessage {
    QtMsgType type;
    QString text;
    std::string file, function, category;
    int line;
};

std::vector<HeldMessage> held;
QtMessageHandler previousHandler = nullptr;

[[noreturn]] void cannotStart(const std::string& why, const std::string& more = {})
{
    // The program as it was started (glibc's basename of argv[0]), as in
    // its own messages.
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
    if (!more.empty())
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, more.c_str());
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

} // namespace

int& guardStartup(int& argc, long needed)
{
    try {
        raster::checkRowLoopsVariable();
    } catch (const std::invalid_argument& e) {
        cannotStart(e.what());
    }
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
    try {
        startDrawingThreads();
    } catch (const std::runtime_error& e) {
        cannotStart(e.what());
    }
    return argc;
}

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

} // namespace vcl
