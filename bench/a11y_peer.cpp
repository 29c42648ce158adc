// The radio group as a stock Qt 6 program writes it: a QGroupBox of
// QRadioButtons with the window's labels and title, nothing added for
// accessibility. a11y_bench.sh drives it under Orca beside the real window.
// With --select the first item starts checked, so that the arrows select
// as they move, as the window's do (stock Qt's arrows only move the focus
// while nothing is checked).

#include "raster/CopyModes.h"

#include <QApplication>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("CopyRect   CopyMode"));
    auto* group = new QGroupBox(QStringLiteral("RadioGroup1"), &window);
    auto* items = new QVBoxLayout(group);
    for (const raster::CopyMode& mode : raster::kCopyModes)
        items->addWidget(new QRadioButton(QString::fromUtf8(mode.label.data(), static_cast<qsizetype>(mode.label.size())), group));
    (new QVBoxLayout(&window))->addWidget(group);
    auto* first = static_cast<QRadioButton*>(items->itemAt(0)->widget());
    first->setChecked(app.arguments().contains(QStringLiteral("--select")));
    window.show();
    first->setFocus();
    return app.exec();
}
