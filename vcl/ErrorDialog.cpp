#include "ErrorDialog.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>

namespace vcl {

namespace {

// The error dialog. Ctrl+C copies it as the platform's message boxes copy
// themselves, a habit people rely on to paste an error into a report; Qt's
// box does that on another system only.
class ErrorBox : public QMessageBox {
public:
    ErrorBox(const QString& title, const QString& text, QWidget* owner)
        : QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, owner)
    {
        // File names may contain "<"; the message is never markup.
        setTextFormat(Qt::PlainText);
        setWindowModality(Qt::ApplicationModal);
        // A label Qt may wrap anywhere: it does that for selectable text only.
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!event->matches(QKeySequence::Copy)) {
            QMessageBox::keyPressEvent(event);
            return;
        }
        const QString rule = QStringLiteral("---------------------------\n");
        QString copy = rule + windowTitle() + u'\n' + rule + text() + u'\n' + rule;
        for (const QAbstractButton* b : buttons())
            copy += b->text().remove(u'&') + u'\n';
        QGuiApplication::clipboard()->setText(copy + rule);
    }

    // Qt lets a message too long for a line break anywhere (its label is
    // selectable for that) but sizes the box up to the whole width of a
    // small screen: narrowed here to leave room for the window's frame.
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        const QScreen* screen = this->screen();
        if (!screen || !layout())
            return;
        const int most = screen->availableGeometry().width() - 2 * kFrameRoom;
        const int wide = width();
        if (wide <= most)
            return;
        setFixedSize(most, layout()->totalHeightForWidth(most));
        move(x() + (wide - most) / 2, y());
    }

private:
    static constexpr int kFrameRoom = 32;
};

} // namespace

void showErrorDialog(const QString& title, const QString& text, QWidget* owner)
{
    ErrorBox box(title, text, owner);
    box.exec();
}

} // namespace vcl
