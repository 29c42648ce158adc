// Every character the window and its error dialog show has a glyph in the
// font Qt really draws it with, after substitution and fallback: without a
// Japanese font the button's caption and the messages would be boxes.

#include "support.h"

#include "vcl/Errors.h"

#include <QAbstractButton>
#include <QDir>
#include <QGlyphRun>
#include <QGroupBox>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

#include <cerrno>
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
        QTest::newRow("out of memory") << std::shared_ptr<std::exception>(new vcl::EOutOfMemory);
        QTest::newRow("unknown error") << std::shared_ptr<std::exception>(new vcl::EUnknownError);
    }

    void dialogMessagesHaveGlyphs()
    {
        QFETCH(std::shared_ptr<std::exception>, error);
        testsupport::dialogs().take();
        vcl::Application->ShowException(*error);
        const auto seen = testsupport::dialogs().take();
        QCOMPARE(seen.size(), std::size_t{1});
        const auto& label = seen.front();
        QCOMPARE(label.text, vcl::exceptionDialogText(QString::fromUtf8(error->what())));
        const QStringList missing = uncovered(label.text, label.font);
        QVERIFY2(missing.isEmpty(), qPrintable("\"" + label.text + "\": no glyph for " + missing.join(", ")));
    }
};

COPYMODE_WIDGET_TEST_MAIN(FontsTest)

#include "tst_fonts.moc"
