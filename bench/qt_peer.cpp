// The plain Qt peer of the window as a program of its own, for window_bench
// to drive through the screen as it drives the real window.

#include "QtPeer.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QtPeer peer;
    peer.show();
    return app.exec();
}
