// The window as the form definition builds it, and which control runs
// which redraw.

#include "support.h"

#include "raster/CopyModes.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStyle>
#include <QGroupBox>
#include <QRadioButton>
#include <QScreen>

using namespace testsupport;

namespace {

// Stands in for a receiver whose event handler throws. notifyShowsExceptions sends it one event
// directly and posts it another, then reads the count to tell that both deliveries reached the
// handler.
class ThrowingObject : public QObject {
public:
    // Lies in the range Qt leaves to applications, from QEvent::User up, so no built-in event can
    // set off the throw.
    static inline const QEvent::Type kThrow = static_cast<QEvent::Type>(QEvent::User + 1);
    int handled = 0;
    bool event(QEvent* e) override
    {
        // Other events keep QObject's own handling; swallowing them here would break things such
        // as deferred deletion and timers for this object.
        if (e->type() != kThrow)
            return QObject::event(e);
        // Counted before the throw, since nothing after it in this function runs.
        ++handled;
        throw std::runtime_error("raised in an event handler");
    }
};

// The widget a tab stop of the form definition gives the focus to.
QWidget* tabStop(TForm1& form, const QString& name)
{
    // Setting the focus on a widget that has a focus proxy gives it to the proxy, and
    // QApplication::focusWidget() then reports the proxy. Comparing with the named widget itself
    // would fail for such a control. One level of proxy is followed, and an unknown name gives
    // null.
    QWidget* w = form.findChild<QWidget*>(name);
    return w && w->focusProxy() ? w->focusProxy() : w;
}

// A form definition's top-level widget: the properties are set here as the
// generated setupUi sets them, then loaded.
class DefinedForm : public vcl::TForm {
public:
    using TForm::Loaded;
};

} // namespace

// Qt Test runs the private slots as tests and calls init() and cleanup() around each data row, so
// the rows share no form: the tests build their own on the stack. A failed QVERIFY or QCOMPARE
// returns from the slot at once, which is why the restoring work sits in cleanup().
class FormTest : public QObject {
    Q_OBJECT

private:
    // Held by pointer so that init() can make a new one for each row and cleanup() can end its
    // life before the next.
    std::unique_ptr<WorkDir> dir_;

private slots:
    // The folder has to exist before the bitmap is written, because the file is named by a
    // relative path. Taking the recorded dialogs last empties the record, so a test counts only
    // those it causes itself.
    void init()
    {
        dir_ = std::make_unique<WorkDir>();
        writeBmp("110.bmp", fixture());
        dialogs().take();
    }
    // The folder is released first, so that it is gone even if the dialog check that follows ends
    // the function.
    void cleanup()
    {
        dir_.reset();
        COPYMODE_VERIFY_NO_DIALOG_LEFT();
    }

    // Expected geometry is relative to the parent, as QWidget::geometry() reports it: the panel
    // starts at (0, 0) of the form and the image at x = panelWidth, while the boxes of the other
    // three are in Panel1's coordinates. An empty caption means that the control shows no text.
    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");

        // The rows below look boxes up with at(), which throws for a name the definition lacks
        // instead of comparing against an empty rectangle.
        const std::map<QString, QRect>& boxes = formDefinition().boxes;
        const int height = formDefinition().client.height();
        QTest::newRow("Panel1") << "Panel1" << "vcl::TPanel" << "Form1"
                                << QRect(0, 0, formDefinition().panelWidth, height) << "";
        QTest::newRow("Image1") << "Image1" << "vcl::TImage" << "Form1"
                                << QRect(QPoint(formDefinition().panelWidth, 0), kImageArea) << "";
        QTest::newRow("RadioGroup1") << "RadioGroup1" << "vcl::TRadioGroup" << "Panel1" << boxes.at("RadioGroup1")
                                     << "RadioGroup1";
        QTest::newRow("Button1") << "Button1" << "vcl::TButton" << "Panel1" << boxes.at("Button1")
                                 << QString::fromUtf8("元の画像のみ");
        QTest::newRow("CheckBox1") << "CheckBox1" << "vcl::TCheckBox" << "Panel1" << boxes.at("CheckBox1")
                                   << "TImage Transparent";
    }
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);

        TForm1 form;
        QVERIFY(showForm(form));
        auto* w = form.findChild<QWidget*>(name);
        QVERIFY(w);
        // The meta-object gives the most derived class that has Q_OBJECT, with its namespace, so a
        // plain Qt widget of the same name and place does not pass.
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->geometry(), geometry);
        // Stays empty for a widget that is neither a button nor a group box, which is what the
        // Panel1 and Image1 rows expect.
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            text = g->title();
        QCOMPARE(text, caption);
        // The layout was drawn for a narrow font: a wider substitute cuts captions off.
        if (qobject_cast<QAbstractButton*>(w)) {
            const QStyle* st = w->style();
            // Width the style takes away from the caption: the indicator and its gap for a check
            // box, the margin on both sides for a push button. With a 13 px indicator and a 6 px
            // gap, for example, a 100 px caption would need a control at least 119 px wide.
            const int chrome = qobject_cast<QCheckBox*>(w)
                                   ? st->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
                                         st->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w)
                                   : 2 * st->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w);
            const int needed = QFontMetrics(w->font()).horizontalAdvance(text) + chrome;
            QVERIFY2(needed <= w->width(), qPrintable(QStringLiteral("caption needs %1 px, has %2").arg(needed).arg(w->width())));
        }
        // Every control is announced by its caption; the captionless by nothing
        // (their object names mean nothing to a person).
        QCOMPARE(w->accessibleName(), caption);
        // QFontInfo describes the font actually matched, so this checks the size drawn on screen.
        // The family below is read from the requested font instead, so the test also passes where
        // Tahoma is replaced by a substitute.
        QCOMPARE(QFontInfo(w->font()).pixelSize(), 11);
        QCOMPARE(w->font().families().value(0), QStringLiteral("Tahoma"));
    }

    void window()
    {
        TForm1 form;
        QCOMPARE(form.objectName(), QStringLiteral("Form1"));
        QVERIFY(showForm(form));
        QCOMPARE(form.windowTitle(), QStringLiteral("CopyRect   CopyMode"));
        QCOMPARE(form.size(), formDefinition().client);

        const Qt::WindowFlags f = form.windowFlags();
        QVERIFY(f.testFlag(Qt::Window));
        QVERIFY(f.testFlag(Qt::WindowTitleHint));
        QVERIFY(f.testFlag(Qt::WindowSystemMenuHint));
        QVERIFY(f.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!f.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!f.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!f.testFlag(Qt::MSWindowsFixedSizeDialogHint));
        const int width = formDefinition().client.width();
        // A fixed-size window has its minimum and maximum equal to its width and would fail both
        // strict comparisons.
        QVERIFY(form.minimumSize().width() < width && form.maximumSize().width() > width); // sizeable

        const QPoint screenCentre = form.screen()->availableGeometry().center();
        // Centres are whole pixels, so odd and even sizes can differ by one on each axis. The
        // Manhattan length adds both axes: an offset of (1, 1) gives 2 and passes, (2, 1) gives 3
        // and fails.
        QVERIFY2((form.frameGeometry().center() - screenCentre).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("centre (%1, %2), screen's (%3, %4)")
                                .arg(form.frameGeometry().center().x())
                                .arg(form.frameGeometry().center().y())
                                .arg(screenCentre.x())
                                .arg(screenCentre.y())));
    }

    // A misspelt property or value must not leave the window silently unlike
    // its definition.
    void definitionMistakesFailTheLoad_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("misspelt property") << QByteArray("BorderIcon") << QVariant(QStringLiteral("biSystemMenu"));
        QTest::newRow("property of another class") << QByteArray("ClientWidth") << QVariant(346);
        QTest::newRow("BorderIcons misspelt") << QByteArray("BorderIcons") << QVariant(QStringLiteral("biSytemMenu"));
        QTest::newRow("BorderIcons in another case") << QByteArray("BorderIcons") << QVariant(QStringLiteral("bisystemmenu"));
        QTest::newRow("Position unknown") << QByteArray("Position") << QVariant(QStringLiteral("poCentre"));
        QTest::newRow("FontHeight as text") << QByteArray("FontHeight") << QVariant(QStringLiteral("eleven"));
        // The sign matters: 11 has to be refused, while definitionValuesAreApplied expects -15 to
        // give a font of 15 pixels.
        QTest::newRow("FontHeight as cell height") << QByteArray("FontHeight") << QVariant(11);
        QTest::newRow("FontHeight zero") << QByteArray("FontHeight") << QVariant(0);
        QTest::newRow("TextHeight zero") << QByteArray("TextHeight") << QVariant(0);
        // Text is acceptable for a number only if all of it is one: "-15" loads in
        // definitionValuesAreApplied, "13px" must not.
        QTest::newRow("TextHeight with a unit") << QByteArray("TextHeight") << QVariant(QStringLiteral("13px"));
    }
    void definitionMistakesFailTheLoad()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);
        DefinedForm form;
        form.setObjectName(QStringLiteral("Form9"));
        form.setProperty("TextHeight", 13); // a correct one beside the mistake
        // In the TextHeight rows this replaces the 13 set above. For a name the class does not
        // declare, setProperty() merely adds a dynamic property and raises nothing, so the mistake
        // can come to light only in Loaded().
        form.setProperty(property.constData(), value);
        QString message;
        try {
            form.Loaded();
        } catch (const vcl::EFormDefinition& e) {
            message = QString::fromUtf8(e.what());
        }
        // The message is filled only in the catch block, so an empty one means that Loaded()
        // accepted the value. An exception of another type is not caught here and does not count
        // as a proper refusal.
        QVERIFY2(!message.isEmpty(), "the mistake was ignored");
        // The message has to name the form, the property and the value, enough to find the faulty
        // entry. Numbers are looked for as text, so 11 must appear as "11".
        for (const QString& part : {QStringLiteral("Form9"), QString::fromLatin1(property), value.toString()})
            QVERIFY2(message.contains(part), qPrintable(message + " does not name " + part));
    }

    void definitionValuesAreApplied_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("BorderIcons") << QByteArray("BorderIcons") << QVariant(QStringLiteral("biSystemMenu"));
        QTest::newRow("Position main form") << QByteArray("Position") << QVariant(QStringLiteral("poMainFormCenter"));
        QTest::newRow("Position screen") << QByteArray("Position") << QVariant(QStringLiteral("poScreenCenter"));
        QTest::newRow("FontHeight") << QByteArray("FontHeight") << QVariant(-15);
        QTest::newRow("FontHeight as text") << QByteArray("FontHeight") << QVariant(QStringLiteral("-15"));
    }
    void definitionValuesAreApplied()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);
        DefinedForm form;
        // Sized before Loaded(), so the form already has its extent when the properties are
        // applied.
        form.resize(120, 80);
        form.setProperty(property.constData(), value);
        try {
            form.Loaded();
        } catch (const vcl::EFormDefinition& e) {
            QFAIL(e.what());
        }
        // Each row sets one property, so just one of these three checks applies to it. Both
        // FontHeight rows, the number and the text, must end at 15 pixels.
        if (property == "FontHeight")
            QCOMPARE(form.font().pixelSize(), 15);
        if (property == "BorderIcons")
            QVERIFY(!form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        if (property == "Position") {
            // The frame around the window is known only once it is shown. Both Position rows
            // expect the screen's centre, poMainFormCenter included, as this test creates no other
            // form.
            QVERIFY(showForm(form));
            const QPoint offset = form.frameGeometry().center() - form.screen()->availableGeometry().center();
            QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QStringLiteral("off centre by (%1, %2)")
                                                                   .arg(offset.x()).arg(offset.y())));
        }
    }

    // The window opens with the focus on the first control in tab order and
    // nothing selected or drawn.
    void initialState()
    {
        TForm1 form;
        // Activated, not merely shown: QApplication::focusWidget() is null while no window of the
        // program is active.
        QVERIFY(activateForm(form));
        QCOMPARE(form.RadioGroup1->ItemIndex(), -1);
        for (int i = 0; i < 15; ++i)
            QVERIFY(!form.RadioGroup1->Item(i)->isChecked());
        QVERIFY(!form.CheckBox1->isChecked());
        QVERIFY(form.Image1->Picture()->Empty());
        QVERIFY(!form.Image1->Transparent());
        QCOMPARE(QApplication::focusWidget(), tabStop(form, formDefinition().tabStops.front()));
    }

    void itemsAreTheCopyModeTable()
    {
        TForm1 form;
        const QStringList items = form.RadioGroup1->Items();
        // Checked before the loop, which indexes the table by the item count; a longer list would
        // otherwise read past the table's end.
        QCOMPARE(items.size(), static_cast<qsizetype>(raster::kCopyModes.size()));
        for (int i = 0; i < items.size(); ++i) {
            const auto& row = raster::kCopyModes[static_cast<std::size_t>(i)];
            // The label is passed with its length, so the comparison does not depend on a
            // terminating zero.
            QCOMPARE(items[i], QString::fromLatin1(row.label.data(), static_cast<qsizetype>(row.label.size())));
            QCOMPARE(form.RadioGroup1->Item(i)->accessibleName(), items[i]);
        }
    }

    // Tab walks the controls in the order the form definition lists them,
    // round and back; the group's stop is its selected item, else its first.
    void tabOrder()
    {
        TForm1 form;
        QVERIFY(activateForm(form));
        const QStringList& order = formDefinition().tabStops;
        // The first round runs with nothing selected, the second with item 4 selected. tabStop()
        // is asked anew at each step, so it follows the group's proxy as that changes.
        for (int round = 0; round < 2; ++round) {
            // Starts at 1 because the first stop already has the focus, and the remainder closes
            // the circle: with three stops the expected indexes are 1, 2, 0. The backward loop
            // then starts from stop 0 and expects 2, 1, 0.
            for (int i = 1; i <= order.size(); ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QCOMPARE(QApplication::focusWidget(), tabStop(form, order[i % order.size()]));
            }
            for (int i = static_cast<int>(order.size()) - 1; i >= 0; --i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
                QCOMPARE(QApplication::focusWidget(), tabStop(form, order[i]));
            }
            // After a selection the selected item is the group's stop.
            QTest::mouseClick(form.RadioGroup1->Item(4), Qt::LeftButton);
            // The click moved the focus into the group; the next round counts from the first stop
            // again.
            form.findChild<QWidget*>(order.front())->setFocus(Qt::TabFocusReason);
        }
        QCOMPARE(tabStop(form, QStringLiteral("RadioGroup1")), form.RadioGroup1->Item(4));
    }

    // Which redraw each control runs: the composite reads the file twice, the
    // button's base image once and ignores the mode.
    void wiring()
    {
        TForm1 form;
        QVERIFY(showForm(form));
        // Created after the window is shown, so that reads made during start-up are not counted.
        ReadCounter reads;
        const Pixmap base = expectedPicture(kAreaWidth, kAreaHeight, fixture(), false);

        QTest::mouseClick(form.RadioGroup1->Item(9), Qt::LeftButton);
        QCOMPARE(form.RadioGroup1->ItemIndex(), 9);
        QCOMPARE(reads.count(), 2);
        // Item 9 must change the picture; otherwise the comparison after the button click could
        // not tell the base image from the composite.
        QVERIFY(pictureOf(form) != base);

        reads.reset();
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(reads.count(), 1);
        COMPARE_PICTURE(pictureOf(form), base);

        // Two clicks, one to check the box and one to uncheck it. Both must redraw the composite,
        // hence two reads each time.
        for (bool checked : {true, false}) {
            reads.reset();
            QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
            QCOMPARE(form.Image1->Transparent(), checked);
            QCOMPARE(reads.count(), 2);
        }
    }

    // Arrows move on from the item that has the focus, which need not be the
    // selected one, select it and wrap at the ends; each step is one click.
    void arrowKeys_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("focused");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");
        // Item 0 has the focus although nothing is selected, so Down leads to 1 and not to 0.
        QTest::newRow("nothing selected, Down") << -1 << 0 << int(Qt::Key_Down) << 1;
        QTest::newRow("nothing selected, Up wraps") << -1 << 0 << int(Qt::Key_Up) << 14;
        QTest::newRow("Right") << 3 << 3 << int(Qt::Key_Right) << 4;
        QTest::newRow("Left") << 3 << 3 << int(Qt::Key_Left) << 2;
        QTest::newRow("Down wraps") << 14 << 14 << int(Qt::Key_Down) << 0;
        QTest::newRow("from the focus, not the selection") << 9 << 2 << int(Qt::Key_Down) << 3;
        QTest::newRow("from the focus, Up") << 9 << 2 << int(Qt::Key_Up) << 1;
        // Expects the old selection, 9, which arrowKeys() takes as the sign that nothing may move.
        QTest::newRow("a letter selects nothing") << 9 << 2 << int(Qt::Key_A) << 9;
    }
    void arrowKeys()
    {
        QFETCH(int, selected);
        QFETCH(int, focused);
        QFETCH(int, key);
        QFETCH(int, expected);
        TForm1 form;
        QVERIFY(activateForm(form));
        // Selection and focus are set up before the log and the read counter exist, so their
        // effects are not counted. The focus comes second, so that it ends on the wanted item even
        // where the two differ.
        form.RadioGroup1->setItemIndex(selected);
        form.RadioGroup1->Item(focused)->setFocus(Qt::OtherFocusReason);
        const ClickLog log(form.RadioGroup1->OnClick);
        ReadCounter reads;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(form.RadioGroup1->ItemIndex(), expected);
        // Tells the two outcomes apart. With 9 selected and 2 focused, Down expects 3: one click
        // from the group, two reads and the focus on item 3. The letter expects 9 again: no click,
        // no read, and the focus still on item 2.
        const bool moved = expected != selected;
        QCOMPARE(log.senders, moved ? std::vector<QObject*>{form.RadioGroup1} : std::vector<QObject*>{});
        QCOMPARE(reads.count(), moved ? 2 : 0);
        QCOMPARE(QApplication::focusWidget(), form.RadioGroup1->Item(moved ? expected : focused));
    }

    // The rule behind the rows: take the part after the last slash, cut it at its first dot, keep
    // the first character and put the rest in lower case. So "/x/my.tool.bin" gives "my", "/x/aBC"
    // gives "abc", and a name that begins with a dot gives an empty title.
    void titleFromFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("program") << "/usr/local/bin/Project1" << "Project1";
        QTest::newRow("extension") << "C:/Apps/Project1.exe" << "Project1";
        QTest::newRow("first dot") << "/x/my.tool.bin" << "my";
        QTest::newRow("lower case after first") << "/x/PROJECT1" << "Project1";
        QTest::newRow("first kept as is") << "/x/aBC" << "abc";
        QTest::newRow("non-ASCII") << QString::fromUtf8("/x/ÉCRAN.exe") << QString::fromUtf8("Écran");
        QTest::newRow("dot first") << "/x/.hidden" << "";
    }
    void titleFromFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(vcl::titleFromFileName(path), title);
    }

    // A full stop is added only when the last character's code is above that of '.' (0x2E). So '/'
    // (0x2F) and the Japanese letters get one, while '-' (0x2D), a blank (0x20) and '.' itself do
    // not. An empty message stays empty.
    void dialogText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "abc" << "abc.";
        QTest::newRow("Japanese") << QString::fromUtf8("エラー") << QString::fromUtf8("エラー.");
        QTest::newRow("full stop kept") << "abc." << "abc.";
        QTest::newRow("blank is below '.'") << "abc " << "abc ";
        QTest::newRow("'-' is below '.'") << "abc-" << "abc-";
        QTest::newRow("'/' is above '.'") << "abc/" << "abc/.";
        QTest::newRow("empty") << "" << "";
    }
    void dialogText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(vcl::exceptionDialogText(message), shown);
    }

    // An exception out of any event handler reaches the dialog through the
    // event dispatch, and dispatching goes on.
    void notifyShowsExceptions()
    {
        ThrowingObject target;
        QEvent first(ThrowingObject::kThrow);
        // sendEvent() delivers at once and leaves the event with the caller, so it can live on the
        // stack. It must return true even though the handler threw.
        QVERIFY(QCoreApplication::sendEvent(&target, &first));
        // Taking also empties the record, so the last check counts only the second dialog.
        auto seen = dialogs().take();
        QCOMPARE(seen.size(), std::size_t{1});
        QCOMPARE(seen[0].text, QStringLiteral("raised in an event handler."));
        QCOMPARE(seen[0].icon, QMessageBox::Critical);
        QVERIFY(seen[0].applicationModal);
        QCOMPARE(seen[0].title, QStringLiteral("tst_form")); // from this program's file name

        // postEvent() takes ownership of the event, which therefore has to come from the heap. It
        // waits in the queue until processEvents() delivers it, so this covers the path through
        // the event loop as well as the direct one above.
        QCoreApplication::postEvent(&target, new QEvent(ThrowingObject::kThrow));
        QCoreApplication::processEvents();
        QCOMPARE(target.handled, 2);
        QCOMPARE(dialogs().take().size(), std::size_t{1});
    }
};

COPYMODE_WIDGET_TEST_MAIN(FormTest)
#include "tst_form.moc"
