// The text-height rule: a font that measures other than the designed 13
// pixels scales every position and size by measured / 13.

#include "support.h"

#include <QFontMetrics>

using namespace testsupport;

class TextHeightTest : public QObject {
    Q_OBJECT

private slots:
    void designedHeightKeepsTheLayout()
    {
        TForm1 form;
        if (QFontMetrics(form.font()).height() != 13)
            COPYMODE_SKIP_UNLESS_CI("this system's substitute for Tahoma (Carlito) does not measure 13 pixels");
        QCOMPARE(form.size(), formDefinition().client);
        QCOMPARE(form.RadioGroup1->geometry(), formDefinition().boxes.at("RadioGroup1"));
    }

    void otherHeightScalesEverything()
    {
        // Runs in its own process: the substitution must precede any use of the font.
        QFont::removeSubstitutions(QStringLiteral("Tahoma"));
        QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("IPAGothic"));
        TForm1 form;
        const int m = QFontMetrics(form.font()).height();
        if (m == 13)
            COPYMODE_SKIP_UNLESS_CI("IPAGothic is not installed or measures 13 pixels too");
        const auto s = [m](int v) { return static_cast<int>(std::lround(v * m / 13.0)); };
        const auto scaled = [&](QRect r) { return QRect(s(r.x()), s(r.y()), s(r.width()), s(r.height())); };

        const FormDefinition& defined = formDefinition();
        const int width = defined.client.width(), height = defined.client.height(), panel = defined.panelWidth;
        QVERIFY(showForm(form));
        QCOMPARE(form.size(), QSize(s(width), s(height)));
        QCOMPARE(form.Panel1->geometry(), QRect(0, 0, s(panel), s(height)));
        QCOMPARE(form.Image1->geometry(), QRect(s(panel), 0, s(width) - s(panel), s(height)));
        for (const char* name : {"RadioGroup1", "Button1", "CheckBox1"})
            QCOMPARE(form.findChild<QWidget*>(name)->geometry(), scaled(defined.boxes.at(name)));
        // The rule runs once: the image area still follows the window.
        form.resize(form.width() + 40, form.height());
        QTRY_COMPARE(form.Image1->width(), s(width) - s(panel) + 40);
    }
};

COPYMODE_WIDGET_TEST_MAIN(TextHeightTest)
#include "tst_textheight.moc"
