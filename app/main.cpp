#include "Unit1.h"

#include "vcl/Application.h"

#include <QGuiApplication>

using vcl::Application;

int main(int argc, char* argv[])
{
    // The desktop entry's id, which the window hands the desktop as its X11
    // WM_CLASS and Wayland app id, so that docks tie it to the entry. The
    // dialog title still comes from the executable's name.
    QGuiApplication::setApplicationName(QStringLiteral(COPYMODE_APP_ID));
    QGuiApplication::setDesktopFileName(QStringLiteral(COPYMODE_APP_ID));

    vcl::TApplication app(argc, argv);
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
