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
        // The buttons on one line, each followed by three spaces.
        for (const QAbstractButton* b : buttons())
            copy += b->text().remove(u'&') + QStringLiteral("   ");
        QGuiApplication::clipboard()->setText(copy + u'\n' + rule);
    }

    // Qt lets a message too long for a line break anywhere (its label is
    // selectable for that) but sizes the box up to the whole width of a
    // small screen, placed where it still fits: narrowed here to leave room
    // for the window's frame, and centred on the screen, which Qt's place
    // for the wide box no longer was.
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        const QScreen* screen = this->screen();
        if (!screen || !layout())
            return;
        const QRect available = screen->availableGeometry();
        const int most = available.width() - 2 * kFrameRoom;
        if (width() <= most)
            return;
        const int frame = frameGeometry().width() - width();
        setFixedSize(most, layout()->totalHeightForWidth(most));
        move(available.left() + (available.width() - most - frame) / 2, y());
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
