#include "vcl/Forms.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QShowEvent>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

namespace vcl {

TForm::TForm(QWidget* parent) : QWidget(parent) {}

int MulDiv(int a, int b, int c)
{
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

namespace {

// "Form1: Position = "poCentre": not poMainFormCenter or poScreenCenter"
[[noreturn]] void reject(const QWidget& form, const QByteArray& property, const QVariant& value, const char* problem)
{
    throw EFormDefinition((form.objectName() + QLatin1String(": ") + QLatin1String(property) + QLatin1String(" = \"") +
                           value.toString() + QLatin1String("\": ") + QLatin1String(problem))
                              .toStdString());
}

// The property's value when the definition gives it, else nothing.
std::optional<QVariant> given(const QWidget& form, const char* name)
{
    const QVariant v = form.property(name);
    return v.isValid() ? std::optional(v) : std::nullopt;
}

// A whole number, or one that text states, else nothing.
std::optional<int> wholeNumber(const QVariant& v)
{
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? std::optional(n) : std::nullopt;
}

constexpr char kBorderIcons[] = "BorderIcons";
constexpr char kPosition[] = "Position";
constexpr char kFontHeight[] = "FontHeight";
constexpr char kTextHeight[] = "TextHeight";
constexpr const char* kKnown[] = {kBorderIcons, kPosition, kFontHeight, kTextHeight};

} // namespace

void TForm::Loaded()
{
    for (const QByteArray& name : dynamicPropertyNames()) {
        if (name.startsWith("_q_")) // Qt's own bookkeeping
            continue;
        if (std::none_of(std::begin(kKnown), std::end(kKnown), [&](const char* k) { return name == k; }))
            reject(*this, name, property(name.constData()), "no such property");
    }

    if (const auto v = given(*this, kBorderIcons)) {
        if (v->toString() != QLatin1String("biSystemMenu"))
            reject(*this, kBorderIcons, *v, "not biSystemMenu");
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
    }

    if (const auto v = given(*this, kPosition)) {
        const QString position = v->toString();
        if (position != QLatin1String("poMainFormCenter") && position != QLatin1String("poScreenCenter"))
            reject(*this, kPosition, *v, "not poMainFormCenter or poScreenCenter");
        centreOnFirstShow_ = true;
    }

    // The character height, without internal leading, is what Qt calls the
    // pixel size. A positive height would be the cell height, which Qt
    // cannot ask for.
    if (const auto v = given(*this, kFontHeight)) {
        const std::optional<int> height = wholeNumber(*v);
        if (!height || *height >= 0)
            reject(*this, kFontHeight, *v, "not a negative whole number");
        QFont f = font();
        f.setPixelSize(-*height);
        setFont(f);
    }

    if (const auto v = given(*this, kTextHeight)) {
        const std::optional<int> designed = wholeNumber(*v);
        if (!designed || *designed <= 0)
            reject(*this, kTextHeight, *v, "not a positive whole number");
        const int measured = QFontMetrics(font()).height();
        if (measured != *designed)
            scaleBy(measured, *designed);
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
        // The first control in tab order has the focus when the window opens,
        // whether or not (and whenever) the window system activates it.
        if (!focusWidget())
            for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain())
                if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isEnabled() && w->isVisibleTo(this)) {
                    w->setFocus(Qt::TabFocusReason);
                    break;
                }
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
