// The radio group as a stock Qt 6 program writes it: a QGroupBox of
// QRadioButtons with the window's labels and title, nothing added for
// accessibility. a11y_bench.sh drives it under Orca beside the real window.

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
    window.show();
    items->itemAt(0)->widget()->setFocus();
    return app.exec();
}
