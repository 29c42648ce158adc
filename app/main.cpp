#include "Unit1.h"

#include "vcl/Application.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <optional>

using vcl::Application;

namespace {

void usage(const char* name)
{
    std::printf("Usage: %s [OPTION]... [QT OPTION]...\n"
                "Shows in one window how each of fifteen copy modes combines a picture\n"
                "with what is drawn under it, and what an image's transparency does.\n"
                "Every redraw reads the picture \"110.bmp\" from the working folder.\n"
                "\n"
                "  -h, --help     show this help and exit\n"
                "      --version  show the version and exit\n"
                "\n"
                "Qt's own options, such as -platform NAME or -display DISPLAY, work too.\n",
                name);
}

// What the command line asks for before any window: help, the version, or
// nothing (the window).
std::optional<int> commandLineOnly(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(argv[0]);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("copymode %s\n", COPYMODE_VERSION);
            return 0;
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
    // Qt has taken its own options out; anything left is no option of ours.
    if (argc > 1) {
        std::fprintf(stderr, "%s: unknown option '%s'\nTry '%s --help' for more information.\n", argv[0], argv[1],
                     argv[0]);
        return 2;
    }
    Application->Initialize();
    Application->CreateForm(Form1);
    return Application->Run();
}
