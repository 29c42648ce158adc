// Every character the window and its error dialog show has a glyph in the
// font Qt really draws it with, after substitution and fallback: without a
// Japanese font the button's caption and the messages would be boxes.

#include "Unit1.h"

#include "vcl/Application.h"
#include "vcl/Errors.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGlyphRun>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QRawFont>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <functional>
#include <memory>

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

// Shows `e` in the application's exception dialog and hands back its label
// (text and font) once the dialog is open; then closes it.
struct DialogLabel {
    QString text;
    QFont font;
    bool seen = false;
};

DialogLabel showAndRead(const std::exception& e)
{
    DialogLabel label;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (const auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            label = {text->text(), text->font(), true};
            box->done(QMessageBox::Ok);
        }
    });
    poll.start();
    // A label that is never found ends the dialog instead of hanging the test.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    guard.start(10000);
    vcl::Application->ShowException(e);
    return label;
}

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
        const std::string path = QDir::current().absoluteFilePath(QStringLiteral("110.bmp")).toStdString();
        QTest::newRow("file cannot be opened")
            << std::shared_ptr<std::exception>(new vcl::EFOpenError(path, vcl::systemErrorMessage(ENOENT)));
        QTest::newRow("read error") << std::shared_ptr<std::exception>(new vcl::EReadError);
        QTest::newRow("invalid bitmap") << std::shared_ptr<std::exception>(new vcl::EInvalidGraphic);
    }

    void dialogMessagesHaveGlyphs()
    {
        QFETCH(std::shared_ptr<std::exception>, error);
        const DialogLabel label = showAndRead(*error);
        QVERIFY2(label.seen, "the exception dialog did not open");
        QCOMPARE(label.text, vcl::exceptionDialogText(QString::fromUtf8(error->what())));
        const QStringList missing = uncovered(label.text, label.font);
        QVERIFY2(missing.isEmpty(), qPrintable("\"" + label.text + "\": no glyph for " + missing.join(", ")));
    }
};

int main(int argc, char** argv)
{
    vcl::TApplication app(argc, argv);
    FontsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fonts.moc"
