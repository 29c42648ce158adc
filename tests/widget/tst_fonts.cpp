// Every character the window and its error dialog show has a glyph in the
// font Qt really draws it with, after substitution and fallback: without a
// Japanese font the button's caption and the messages would be boxes. The
// dialog shows, reads out and copies each message as it is.

#include "support.h"

#include "vcl/Errors.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QGlyphRun>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QRawFont>
#include <QTextLayout>
#include <QTranslator>
#include <QtTest>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The characters of `text` that `font` leaves without a glyph, each with the
// family Qt fell back to for it.
QStringList uncovered(const QString& text, const QFont& font)
{
    QStringList missing;
    for (const char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        if (one.trimmed().isEmpty())
            continue;
        QTextLayout layout(one, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        bool drawn = !runs.isEmpty();
        QString family = QStringLiteral("no font");
        for (const QGlyphRun& run : runs) {
            family = run.rawFont().familyName();
            drawn = drawn && run.rawFont().supportsCharacter(c);
            for (const quint32 glyph : run.glyphIndexes())
                drawn = drawn && glyph != 0;
        }
        if (!drawn)
            missing << QStringLiteral("U+%1 '%2' (%3)").arg(uint(c), 4, 16, QLatin1Char('0')).arg(one, family);
    }
    return missing;
}

// What an error dialog showed once it was on the screen, and what Ctrl+C
// on its focused button copied.
struct Shown {
    QString label;
    QString button;
    QString accessibleText;
    QFont font;
    bool whole; // the label is tall enough for its lines
    QRect box;
    QRect frame;
    QRect screen;
    QString copied;
};

class DialogWatch : public QObject {
public:
    std::vector<Shown> shown;

protected:
    // Sent once the box has laid itself out for showing, before the test's
    // dialog catcher can close it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (!box || event->type() != QEvent::ShowToParent)
            return false;
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QAccessibleInterface* a = label ? QAccessible::queryAccessibleInterface(const_cast<QLabel*>(label)) : nullptr;
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        QTest::keyClick(box->button(QMessageBox::Ok), Qt::Key_C, Qt::ControlModifier);
        shown.push_back({label ? label->text() : QString(), box->button(QMessageBox::Ok)->text(),
                         a ? a->text(QAccessible::Name) : QString(),
                         label ? label->font() : box->font(),
                         label && label->heightForWidth(label->width()) <= label->height(), box->geometry(),
                         box->frameGeometry(),
                         box->screen()->availableGeometry(), clipboard->text()});
        return false;
    }
};

// Gives the OK button a mnemonic, as translations and some platform
// themes do.
class MnemonicOk : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        return qstrcmp(context, "QPlatformTheme") == 0 && qstrcmp(source, "OK") == 0 ? QStringLiteral("&OK")
                                                                                       : QString();
    }
    bool isEmpty() const override { return false; }
};

} // namespace

class FontsTest : public QObject {
    Q_OBJECT

private slots:
    void captionsHaveGlyphs()
    {
        TForm1 form;
        QStringList captions;
        for (const auto* button : form.findChildren<QAbstractButton*>()) {
            captions << button->text();
            const QStringList missing = uncovered(button->text(), button->font());
            QVERIFY2(missing.isEmpty(), qPrintable(button->objectName() + " \"" + button->text()
                                                   + "\": no glyph for " + missing.join(", ")));
        }
        for (const auto* group : form.findChildren<QGroupBox*>()) {
            const QStringList missing = uncovered(group->title(), group->font());
            QVERIFY2(missing.isEmpty(), qPrintable(group->objectName() + " \"" + group->title()
                                                   + "\": no glyph for " + missing.join(", ")));
        }
        // The Japanese caption is among those checked.
        QVERIFY2(captions.contains(QStringLiteral("元の画像のみ")), qPrintable(captions.join(" | ")));
    }

    void dialogMessagesHaveGlyphs_data()
    {
        QTest::addColumn<std::shared_ptr<std::exception>>("error");
        QTest::addColumn<bool>("mnemonic"); // the OK button's text holds a mnemonic
        const auto cannotOpen = [](const std::string& path) {
            return std::shared_ptr<std::exception>(new vcl::EFOpenError(path, vcl::systemErrorMessage(ENOENT)));
        };
        const std::string path = QDir::current().absoluteFilePath(QStringLiteral("110.bmp")).toStdString();
        QTest::newRow("file cannot be opened") << cannotOpen(path) << false;
        // A run of 300 characters with no space to break at: the box is narrowed.
        QTest::newRow("long path") << cannotOpen("/" + std::string(300, 'f') + "/110.bmp") << false;
        // Shown as it is, never as markup.
        QTest::newRow("folder named as markup") << cannotOpen("/tmp/<b>x</b>/110.bmp") << false;
        QTest::newRow("read error") << std::shared_ptr<std::exception>(new vcl::EReadError) << false;
        QTest::newRow("invalid bitmap") << std::shared_ptr<std::exception>(new vcl::EInvalidGraphic) << false;
        QTest::newRow("out of memory") << std::shared_ptr<std::exception>(new vcl::EOutOfMemory) << false;
        QTest::newRow("unknown error") << std::shared_ptr<std::exception>(new vcl::EUnknownError) << false;
        QTest::newRow("a button with a mnemonic") << std::shared_ptr<std::exception>(new vcl::EReadError) << true;
    }

    // The message is shown, read out and copied exactly as it is, and the
    // dialog stays on the screen however long it is, centred, with room for
    // a window frame of 32 pixels each side.
    void dialogMessagesHaveGlyphs()
    {
        QFETCH(std::shared_ptr<std::exception>, error);
        QFETCH(bool, mnemonic);
        const QString message = vcl::exceptionDialogText(QString::fromUtf8(error->what()));
        testsupport::dialogs().take();
        MnemonicOk translator;
        if (mnemonic)
            QCoreApplication::installTranslator(&translator);
        DialogWatch watch;
        qApp->installEventFilter(&watch);
        vcl::Application->ShowException(*error);
        qApp->removeEventFilter(&watch);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(testsupport::dialogs().take().size(), std::size_t{1});
        QCOMPARE(watch.shown.size(), std::size_t{1});
        const Shown& shown = watch.shown.front();
        QCOMPARE(shown.label, message);
        QCOMPARE(shown.accessibleText, message);
        QCOMPARE(shown.button, mnemonic ? QStringLiteral("&OK") : QStringLiteral("OK"));
        QVERIFY(shown.whole);
        const int frameLeft = shown.frame.left() - shown.screen.left();
        const int frameRight = shown.screen.right() - shown.frame.right();
        QVERIFY2(shown.box.left() - shown.screen.left() >= 32 && shown.screen.right() - shown.box.right() >= 32 &&
                     std::abs(frameLeft - frameRight) <= 1 && shown.screen.contains(shown.frame),
                 qPrintable(QStringLiteral("%1,%2 %3x%4 in a frame at %5,%6 %7x%8 on a screen of %9x%10")
                                .arg(shown.box.x()).arg(shown.box.y()).arg(shown.box.width()).arg(shown.box.height())
                                .arg(shown.frame.x()).arg(shown.frame.y()).arg(shown.frame.width())
                                .arg(shown.frame.height()).arg(shown.screen.width()).arg(shown.screen.height())));
        // As the platform's message box copies itself: the buttons on one
        // line, each followed by three spaces, without their mnemonics.
        const QString rule = QStringLiteral("---------------------------\n");
        QCOMPARE(shown.copied,
                 rule + vcl::Application->Title() + "\n" + rule + message + "\n" + rule + "OK   \n" + rule);
        const QStringList missing = uncovered(shown.label, shown.font);
        QVERIFY2(missing.isEmpty(), qPrintable("\"" + shown.label + "\": no glyph for " + missing.join(", ")));
    }
};

COPYMODE_WIDGET_TEST_MAIN(FontsTest)

#include "tst_fonts.moc"
