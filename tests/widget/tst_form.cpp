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

class ThrowingObject : public QObject {
public:
    static inline const QEvent::Type kThrow = static_cast<QEvent::Type>(QEvent::User + 1);
    int handled = 0;
    bool event(QEvent* e) override
    {
        if (e->type() != kThrow)
            return QObject::event(e);
        ++handled;
        throw std::runtime_error("raised in an event handler");
    }
};

// A form definition's top-level widget: the properties are set here as the
// generated setupUi sets them, then loaded.
class DefinedForm : public vcl::TForm {
public:
    using TForm::Loaded;
};

} // namespace

class FormTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<WorkDir> dir_;

private slots:
    void init()
    {
        dir_ = std::make_unique<WorkDir>();
        writeBmp("110.bmp", fixture());
        dialogs().take();
    }
    void cleanup()
    {
        dir_.reset();
        COPYMODE_VERIFY_NO_DIALOG_LEFT();
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");

        QTest::newRow("Panel1") << "Panel1" << "vcl::TPanel" << "Form1" << QRect(0, 0, 134, 353) << "";
        QTest::newRow("Image1") << "Image1" << "vcl::TImage" << "Form1" << QRect(134, 0, 212, 353) << "";
        QTest::newRow("RadioGroup1") << "RadioGroup1" << "vcl::TRadioGroup" << "Panel1" << QRect(7, 65, 120, 281)
                                     << "RadioGroup1";
        QTest::newRow("Button1") << "Button1" << "vcl::TButton" << "Panel1" << QRect(7, 8, 100, 25)
                                 << QString::fromUtf8("元の画像のみ");
        QTest::newRow("CheckBox1") << "CheckBox1" << "vcl::TCheckBox" << "Panel1" << QRect(12, 39, 110, 17)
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
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->geometry(), geometry);
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            text = g->title();
        QCOMPARE(text, caption);
        // The layout was drawn for a narrow font: a wider substitute cuts captions off.
        if (qobject_cast<QAbstractButton*>(w)) {
            const QStyle* st = w->style();
            const int chrome = qobject_cast<QCheckBox*>(w)
                                   ? st->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
                                         st->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w)
                                   : 2 * st->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w);
            const int needed = QFontMetrics(w->font()).horizontalAdvance(text) + chrome;
            QVERIFY2(needed <= w->width(), qPrintable(QStringLiteral("caption needs %1 px, has %2").arg(needed).arg(w->width())));
        }
        // Every control is announced by its caption; the captionless by their names.
        QCOMPARE(w->accessibleName(), caption.isEmpty() ? name : caption);
        QCOMPARE(QFontInfo(w->font()).pixelSize(), 11);
        QCOMPARE(w->font().families().value(0), QStringLiteral("Tahoma"));
    }

    void window()
    {
        TForm1 form;
        QCOMPARE(form.objectName(), QStringLiteral("Form1"));
        QVERIFY(showForm(form));
        QCOMPARE(form.windowTitle(), QStringLiteral("CopyRect   CopyMode"));
        QCOMPARE(form.size(), QSize(346, 353));

        const Qt::WindowFlags f = form.windowFlags();
        QVERIFY(f.testFlag(Qt::Window));
        QVERIFY(f.testFlag(Qt::WindowTitleHint));
        QVERIFY(f.testFlag(Qt::WindowSystemMenuHint));
        QVERIFY(f.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!f.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!f.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!f.testFlag(Qt::MSWindowsFixedSizeDialogHint));
        QVERIFY(form.minimumSize().width() < 346 && form.maximumSize().width() > 346); // sizeable

        const QPoint screenCentre = form.screen()->availableGeometry().center();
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
        QTest::newRow("FontHeight as cell height") << QByteArray("FontHeight") << QVariant(11);
        QTest::newRow("FontHeight zero") << QByteArray("FontHeight") << QVariant(0);
        QTest::newRow("TextHeight zero") << QByteArray("TextHeight") << QVariant(0);
        QTest::newRow("TextHeight with a unit") << QByteArray("TextHeight") << QVariant(QStringLiteral("13px"));
    }
    void definitionMistakesFailTheLoad()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);
        DefinedForm form;
        form.setObjectName(QStringLiteral("Form9"));
        form.setProperty("TextHeight", 13); // a correct one beside the mistake
        form.setProperty(property.constData(), value);
        QString message;
        try {
            form.Loaded();
        } catch (const vcl::EFormDefinition& e) {
            message = QString::fromUtf8(e.what());
        }
        QVERIFY2(!message.isEmpty(), "the mistake was ignored");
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
        form.setProperty(property.constData(), value);
        try {
            form.Loaded();
        } catch (const vcl::EFormDefinition& e) {
            QFAIL(e.what());
        }
        if (property == "FontHeight")
            QCOMPARE(form.font().pixelSize(), 15);
        if (property == "BorderIcons")
            QVERIFY(!form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    }

    void initialState()
    {
        TForm1 form;
        QVERIFY(showForm(form));
        QCOMPARE(form.RadioGroup1->ItemIndex(), -1);
        for (int i = 0; i < 15; ++i)
            QVERIFY(!form.RadioGroup1->Item(i)->isChecked());
        QVERIFY(!form.CheckBox1->isChecked());
        QVERIFY(form.Image1->Picture()->Empty());
        QVERIFY(!form.Image1->Transparent());
        QVERIFY(!form.Image1->accessibleDescription().isEmpty());
    }

    void itemsAreTheCopyModeTable()
    {
        TForm1 form;
        const QStringList items = form.RadioGroup1->Items();
        QCOMPARE(items.size(), static_cast<qsizetype>(raster::kCopyModes.size()));
        int previousTop = -1;
        for (int i = 0; i < items.size(); ++i) {
            const auto& row = raster::kCopyModes[static_cast<std::size_t>(i)];
            QCOMPARE(items[i], QString::fromLatin1(row.label.data(), static_cast<qsizetype>(row.label.size())));
            QCOMPARE(form.RadioGroup1->Item(i)->accessibleName(), items[i]);
        }
        QVERIFY(showForm(form));
        // One column, top to bottom, inside the group.
        for (int i = 0; i < items.size(); ++i) {
            const QRect g = form.RadioGroup1->Item(i)->geometry();
            QVERIFY(g.top() > previousTop);
            QVERIFY(form.RadioGroup1->rect().contains(g));
            QCOMPARE(g.left(), form.RadioGroup1->Item(0)->geometry().left());
            previousTop = g.top();
        }
    }

    void tabOrder()
    {
        TForm1 form;
        QVERIFY(showForm(form));
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.RadioGroup1->setFocus(Qt::TabFocusReason);
        QWidget* const stop = form.RadioGroup1->Item(0);
        QCOMPARE(QApplication::focusWidget(), stop);
        const std::vector<QWidget*> expected{form.Button1, form.CheckBox1, stop, form.Button1};
        for (QWidget* next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // After a selection the selected item is the group's stop.
        QTest::mouseClick(form.RadioGroup1->Item(4), Qt::LeftButton);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form.RadioGroup1->Item(4));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), form.CheckBox1);
    }

    void wiring()
    {
        TForm1 form;
        QVERIFY(showForm(form));
        ReadCounter reads;
        const Pixmap image = fixture();
        const Pixmap base = expectedPicture(212, 353, image, false);

        // Selecting an item: the composite redraw, which reads the file twice.
        QTest::mouseClick(form.RadioGroup1->Item(9), Qt::LeftButton);
        QCOMPARE(form.RadioGroup1->ItemIndex(), 9);
        QCOMPARE(reads.count(), 2);
        QVERIFY(pictureOf(form) != base);

        // The button ignores the mode: base image only, one read.
        reads.reset();
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(reads.count(), 1);
        COMPARE_PICTURE(pictureOf(form), base);

        // The selected item again: nothing at all.
        reads.reset();
        QTest::mouseClick(form.RadioGroup1->Item(9), Qt::LeftButton);
        QCOMPARE(reads.count(), 0);
        COMPARE_PICTURE(pictureOf(form), base);

        // The check box, both ways: composite each time, Transparent following it.
        for (bool checked : {true, false}) {
            reads.reset();
            QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
            QCOMPARE(form.CheckBox1->isChecked(), checked);
            QCOMPARE(form.Image1->Transparent(), checked);
            QCOMPARE(reads.count(), 2);
        }

        // Keyboard: space on the button is a click too.
        reads.reset();
        QTest::keyClick(form.Button1, Qt::Key_Space);
        QCOMPARE(reads.count(), 1);
    }

    void arrowKeys()
    {
        TForm1 form;
        QVERIFY(showForm(form));
        const ClickLog log(form.RadioGroup1->OnClick);
        const std::vector<QObject*>& clicks = log.senders;
        ReadCounter reads;
        const auto press = [&](Qt::Key key) { QTest::keyClick(form.RadioGroup1->Item(0), key); };
        // From no selection, Down selects the first item.
        press(Qt::Key_Down);
        QCOMPARE(form.RadioGroup1->ItemIndex(), 0);
        QCOMPARE(clicks.size(), std::size_t{1});
        QCOMPARE(clicks.at(0), form.RadioGroup1);
        QCOMPARE(reads.count(), 2);
        press(Qt::Key_Right);
        QCOMPARE(form.RadioGroup1->ItemIndex(), 1);
        press(Qt::Key_Up);
        press(Qt::Key_Left); // wraps to the last item, never back to -1
        QCOMPARE(form.RadioGroup1->ItemIndex(), 14);
        QVERIFY(form.RadioGroup1->Item(14)->isChecked());
        press(Qt::Key_Down);
        QCOMPARE(form.RadioGroup1->ItemIndex(), 0);
        QCOMPARE(clicks.size(), std::size_t{5});
        QCOMPARE(reads.count(), 10);
        // Other keys select nothing.
        press(Qt::Key_A);
        QCOMPARE(clicks.size(), std::size_t{5});
    }

    // Setting the selection from code is no click.
    void itemIndexFromCode()
    {
        TForm1 form;
        const ClickLog clicks(form.RadioGroup1->OnClick);
        form.RadioGroup1->setItemIndex(3);
        form.RadioGroup1->setItemIndex(3);
        form.RadioGroup1->setItemIndex(15);
        form.RadioGroup1->setItemIndex(-2);
        QCOMPARE(form.RadioGroup1->ItemIndex(), 3);
        QVERIFY(form.RadioGroup1->Item(3)->isChecked());
        form.RadioGroup1->setItemIndex(-1);
        QCOMPARE(form.RadioGroup1->ItemIndex(), -1);
        QVERIFY(!form.RadioGroup1->Item(3)->isChecked());
        QVERIFY(clicks.senders.empty());
    }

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
        QVERIFY(QCoreApplication::sendEvent(&target, &first));
        auto seen = dialogs().take();
        QCOMPARE(seen.size(), std::size_t{1});
        QCOMPARE(seen[0].text, QStringLiteral("raised in an event handler."));
        QCOMPARE(seen[0].icon, QMessageBox::Critical);
        QVERIFY(seen[0].applicationModal);
        QCOMPARE(seen[0].title, QStringLiteral("tst_form")); // from this program's file name

        QCoreApplication::postEvent(&target, new QEvent(ThrowingObject::kThrow));
        QCoreApplication::processEvents();
        QCOMPARE(target.handled, 2);
        QCOMPARE(dialogs().take().size(), std::size_t{1});
    }
};

COPYMODE_WIDGET_TEST_MAIN(FormTest)
#include "tst_form.moc"
