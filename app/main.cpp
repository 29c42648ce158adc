#include "Unit1.h"

#include "vcl/Application.h"

#include <QGuiApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

using vcl::Application;

namespace {

constexpr int kUsageError = 2;

void usage(const char* name)
{
    std::printf("Usage: %s [OPTION]... [QT OPTION]... [FILE]\n"
                "Shows in one window how each of fifteen copy modes combines a picture\n"
                "with what is drawn under it, and what an image's transparency does.\n"
                "Every redraw reads the BMP picture FILE, by default\n"
                "\"110.bmp\" from the working folder.\n"
                "\n"
                "  -h, --help     show this help and exit\n"
                "      --version  show the version and exit\n"
                "\n"
                "Qt's own options, such as -platform NAME or -display DISPLAY, work too.\n",
                name);
}

// Standard output as a whole reached its file: a full disk must not pass for
// success.
int flushedStatus(const char* name)
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    const int error = errno;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", name, std::strerror(error));
    return 1;
}

int unknownOption(const char* name, const char* option)
{
    if (option[0] == '-')
        std::fprintf(stderr, "%s: unknown option '%s'\n", name, option);
    else
        std::fprintf(stderr, "%s: one FILE only, not also '%s'\n", name, option);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", name);
    return kUsageError;
}

// The options Qt documents for every application on Linux (QGuiApplication,
// QApplication and the X11 plugin), and how each takes its value: as the
// next argument, after "=", either, or none. Qt reads them with two dashes
// too.
enum class Value { None, Next, Equals, NextOrEquals };
struct ToolkitOption {
    std::string_view name;
    Value value;
};
constexpr ToolkitOption kToolkitOptions[] = {
    {"platform", Value::Next},        {"platformpluginpath", Value::Next}, {"platformtheme", Value::Next},
    {"plugin", Value::Next},          {"qwindowgeometry", Value::Next},    {"qwindowicon", Value::Next},
    {"qwindowtitle", Value::Next},    {"session", Value::Next},            {"display", Value::Next},
    {"geometry", Value::Next},        {"style", Value::NextOrEquals},      {"stylesheet", Value::NextOrEquals},
    {"qmljsdebugger", Value::Equals}, {"reverse", Value::None},            {"widgetcount", Value::None},
};

// The first argument that is none of Qt's options nor the one FILE, or
// nothing. Checked before Qt starts, so that a mistyped option is reported
// as such even where no display can be opened.
std::optional<const char*> firstUnknown(int argc, char* argv[])
{
    bool file = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!arg.starts_with('-') && !std::exchange(file, true))
            continue;
        if (arg.size() < 2 || arg[0] != '-')
            return argv[i];
        arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
        const std::size_t equals = arg.find('=');
        const bool joined = equals != std::string_view::npos;
        const ToolkitOption* known = nullptr;
        for (const ToolkitOption& option : kToolkitOptions)
            if (option.name == arg.substr(0, equals))
                known = &option;
        if (!known)
            return argv[i];
        const bool takesJoined = known->value == Value::Equals || known->value == Value::NextOrEquals;
        const bool takesNext = known->value == Value::Next || known->value == Value::NextOrEquals;
        if (joined ? !takesJoined : known->value == Value::Equals)
            return argv[i];
        if (!joined && takesNext && ++i == argc)
            return argv[i - 1];
    }
    return std::nullopt;
}

// What the command line asks for before any window: help, the version, a
// usage error, or nothing (the window).
std::optional<int> commandLineOnly(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(argv[0]);
            return flushedStatus(argv[0]);
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("copymode %s\n", COPYMODE_VERSION);
            return flushedStatus(argv[0]);
        }
    }
    if (const std::optional<const char*> unknown = firstUnknown(argc, argv))
        return unknownOption(argv[0], *unknown);
    return std::nullopt;
}

} // namespace

int main(int argc, char* argv[])
{
    if (const std::optional<int> status = commandLineOnly(argc, argv))
        return *status;

    // The desktop entry's id, which the window hands the desktop as its X11
    // WM_CLASS and Wayland app id, so that docks tie it to the entry. The
    // dialog title still comes from the executable's name.
    QGuiApplication::setApplicationName(QStringLiteral(COPYMODE_APP_ID));
    QGuiApplication::setDesktopFileName(QStringLiteral(COPYMODE_APP_ID));
    QGuiApplication::setApplicationVersion(QStringLiteral(COPYMODE_VERSION));

    vcl::TApplication app(argc, argv);
    // Qt has taken its options out. One of the list that this platform does
    // not take (-display under Wayland) is still there, before FILE or after.
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' || std::exchange(file, argv[i]))
            return unknownOption(argv[0], argv[i]);
    Application->Initialize();
    Application->CreateForm(Form1);
    // As given, in the locale's encoding: relative names stay relative to the
    // folder the program was started in.
    if (file)
        Form1->setFileName(file);
    return Application->Run();
}
