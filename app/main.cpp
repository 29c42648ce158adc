#include "Unit1.h"

#include "vcl/Application.h"

#include <QGuiApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

using vcl::Application;

namespace {

constexpr int kUsageError = 2;

// Every message names the program as it was started (glibc's basename of
// argv[0], as the start-up messages of the vcl layer do).
const char* programName() { return program_invocation_short_name; }

// Qt's options on Linux as Qt 6.4 takes them (QCoreApplication,
// QGuiApplication, QApplication and the X11 plugin), each also with two
// dashes. A value goes in the next argument; those marked so may follow
// "=" instead. The X11 ones are left in the arguments by any other
// platform; -geometry, -title and -icon are X11's only when X11 is the
// platform named before them.
enum class Value { None, Next, NextOrEquals };
struct ToolkitOption {
    std::string_view name;
    Value value;
    std::string_view valueName; // in --help
    bool x11Only;
};
constexpr ToolkitOption kToolkitOptions[] = {
    {"platform", Value::Next, "NAME", false},
    {"platformpluginpath", Value::Next, "PATH", false},
    {"platformtheme", Value::Next, "NAME", false},
    {"plugin", Value::Next, "NAME", false},
    {"qwindowgeometry", Value::Next, "GEOMETRY", false},
    {"qwindowicon", Value::Next, "FILE", false},
    {"qwindowtitle", Value::Next, "TITLE", false},
    {"session", Value::Next, "ID", false},
    {"style", Value::NextOrEquals, "STYLE", false},
    {"stylesheet", Value::NextOrEquals, "FILE", false},
    {"qmljsdebugger", Value::NextOrEquals, "SETTINGS", false},
    {"reverse", Value::None, {}, false},
    {"testability", Value::None, {}, false},
    {"widgetcount", Value::None, {}, false},
    {"qdevel", Value::None, {}, false}, // obsolete: Qt takes them and does nothing
    {"qdebug", Value::None, {}, false},
    {"display", Value::Next, "DISPLAY", true},
    {"geometry", Value::Next, "GEOMETRY", true},
    {"title", Value::Next, "TITLE", true},
    {"icon", Value::Next, "FILE", true},
    {"name", Value::Next, "NAME", true},
    {"visual", Value::Next, "ID", true},
    {"nograb", Value::None, {}, true},
    {"dograb", Value::None, {}, true},
};

// The options of one kind, as "-name VALUE" lines of at most 80 columns.
void printOptions(bool x11Only)
{
    std::size_t column = 0;
    for (const ToolkitOption& option : kToolkitOptions) {
        if (option.x11Only != x11Only)
            continue;
        const std::string_view value = option.value == Value::None ? std::string_view() : option.valueName;
        const std::size_t width = 1 + option.name.size() + (value.empty() ? 0 : 1 + value.size());
        if (column > 0 && column + 2 + width > 80) {
            std::printf("\n");
            column = 0;
        }
        std::printf("  -%.*s%s%.*s", static_cast<int>(option.name.size()), option.name.data(), value.empty() ? "" : " ",
                    static_cast<int>(value.size()), value.data());
        column += 2 + width;
    }
    std::printf("\n");
}

void usage()
{
    std::printf("Usage: %s [OPTION]... [QT OPTION]... [FILE]\n"
                "Shows in one window how each of fifteen copy modes combines a picture\n"
                "with what is drawn under it, and what an image's transparency does.\n"
                "Every redraw reads the BMP picture FILE, or the one last dropped onto\n"
                "the window, by default \"110.bmp\" from the working folder.\n"
                "\n"
                "  -h, --help     show this help and exit\n"
                "      --version  show the version and exit\n"
                "\n"
                "Qt's options, also with two dashes:\n",
                programName());
    printOptions(false);
    std::printf("and on X11 (the xcb platform):\n");
    printOptions(true);
}

// Standard output as a whole reached its file: a full disk must not pass for
// success.
int flushedStatus()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    const int error = errno;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", programName(), std::strerror(error));
    return 1;
}

// A usage error, said as GNU programs say theirs.
int refuse(const std::string& why)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", programName(), why.c_str(),
                 programName());
    return kUsageError;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// What the command line asks for before any window: help, the version, a
// usage error, or nothing (the window). Read in order, as getopt reads, and
// before Qt starts, so that a mistake is named even where no display opens.
std::optional<int> commandLineOnly(int argc, char* argv[])
{
    bool file = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage();
            return flushedStatus();
        }
        if (arg == "--version") {
            std::printf("copymode %s\n", COPYMODE_VERSION);
            return flushedStatus();
        }
        if (arg.size() < 2 || arg[0] != '-') {
            if (std::exchange(file, true))
                return refuse("extra operand " + quoted(arg));
            continue;
        }
        const std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
        const std::size_t equals = name.find('=');
        const ToolkitOption* known = nullptr;
        for (const ToolkitOption& option : kToolkitOptions)
            if (option.name == name.substr(0, equals))
                known = &option;
        if (!known)
            return refuse("unrecognized option " + quoted(arg));
        if (equals != std::string_view::npos) {
            if (known->value == Value::None)
                return refuse("option " + quoted(arg.substr(0, arg.find('='))) + " doesn't allow an argument");
            if (known->value == Value::Next) // Qt reads "-platform=xcb" as no option of its own
                return refuse("unrecognized option " + quoted(arg));
        } else if (known->value != Value::None && ++i == argc) {
            return refuse("option " + quoted(arg) + " requires an argument");
        }
    }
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
            return refuse("the " + QGuiApplication::platformName().toStdString() + " platform does not take option " +
                          quoted(argv[i]));
    Application->Initialize();
    Application->CreateForm(Form1);
    // As given, in the locale's encoding: relative names stay relative to the
    // folder the program was started in.
    if (file)
        Form1->setFileName(file);
    return Application->Run();
}
