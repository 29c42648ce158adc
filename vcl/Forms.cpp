#include "vcl/Forms.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QShowEvent>
#include <QVariant>

#include <cmath>

namespace vcl {

TForm::TForm(QWidget* parent) : QWidget(parent) {}

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

void TForm::Loaded()
{
    if (property("BorderIcons").toString() == QLatin1String("biSystemMenu")) {
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
    }
    const QString position = property("Position").toString();
    centreOnFirstShow_ = position == QLatin1String("poMainFormCenter") || position == QLatin1String("poScreenCenter");

    // Negative: the character height in pixels, without internal leading.
    if (const int height = property("FontHeight").toInt(); height != 0) {
        QFont f = font();
        f.setPixelSize(height < 0 ? -height : height);
        setFont(f);
    }

    const int designed = property("TextHeight").toInt();
    if (designed > 0) {
        const int measured = QFontMetrics(font()).height();
        if (measured != designed)
            scaleBy(measured, designed);
    }
}

void TForm::scaleBy(int numerator, int denominator)
{
    const auto scale = [&](int v) { return MulDiv(v, numerator, denominator); };
    const auto scaleLimits = [&](QWidget* w) {
        const QSize mn = w->minimumSize(), mx = w->maximumSize();
        w->setMinimumSize(scale(mn.width()), scale(mn.height()));
        w->setMaximumSize(mx.width() == QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX : scale(mx.width()),
                          mx.height() == QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX : scale(mx.height()));
    };
    // Children placed by a layout follow it; the others carry their own geometry.
    for (QWidget* child : findChildren<QWidget*>()) {
        scaleLimits(child);
        if (child->parentWidget() && !child->parentWidget()->layout()) {
            const QRect g = child->geometry();
            child->setGeometry(scale(g.x()), scale(g.y()), scale(g.width()), scale(g.height()));
        }
    }
    scaleLimits(this);
    resize(scale(width()), scale(height()));
}

void TForm::showEvent(QShowEvent* event)
{
    if (!shown_ && !event->spontaneous()) {
        shown_ = true;
        if (centreOnFirstShow_ && isWindow()) {
            QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
            if (s) {
                // The frame as far as it is known before the window is mapped.
                QRect r = frameGeometry();
                r.moveCenter(s->availableGeometry().center());
                move(r.topLeft());
            }
        }
    }
    QWidget::showEvent(event);
}

} // namespace vcl
