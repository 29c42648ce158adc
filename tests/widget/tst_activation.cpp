// Every way of activating a control (mouse, keys, accessibility actions)
// raises its click once and redraws as the mouse does; handler errors are
// caught before they reach a Qt frame; the accessibility tree.

#include "support.h"

#include "vcl/Errors.h"

#include <QAccessible>
#include <QDialog>
#include <QFile>
#include <QRadioButton>

#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <array>
#include <future>
#include <new>
#include <stdexcept>
#include <system_error>

using namespace testsupport;

namespace {

enum class Way { Mouse, Space, Return, KeypadEnter, ShiftReturn, CtrlEnter, Press, Toggle };

QString actionName(Way way)
{
    return way == Way::Press ? QAccessibleActionInterface::pressAction() : QAccessibleActionInterface::toggleAction();
}

QAccessibleActionInterface* actionsOf(QObject* control)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
    return a ? a->actionInterface() : nullptr;
}

// Activates `control` as a person (or an accessibility client) would; the
// control has the focus in an active window first, as keys need.
void activate(QAbstractButton* control, Way way)
{
    // A dialog of an earlier step may have taken the activation away.
    QApplication::setActiveWindow(control->window());
    control->setFocus(Qt::OtherFocusReason);
    QCOMPARE(QApplication::focusWidget(), control);
    switch (way) {
    case Way::Mouse:
        QTest::mouseClick(control, Qt::LeftButton);
        break;
    case Way::Space:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        break;
    case Way::Return:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        break;
    case Way::KeypadEnter:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        break;
    case Way::ShiftReturn:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ShiftModifier);
        break;
    case Way::CtrlEnter:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier | Qt::ControlModifier);
        break;
    case Way::Press:
    case Way::Toggle: {
        QAccessibleActionInterface* actions = actionsOf(control);
        QVERIFY(actions);
        QVERIFY2(actions->actionNames().contains(actionName(way)),
                 qPrintable(actions->actionNames().join(u',')));
        actions->doAction(actionName(way));
        break;
    }
    }
    // Actions click from the event loop; let it run.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// What a row's control name stands for: "Button1", "CheckBox1" or an item index.
struct Target {
    QAbstractButton* control;
    vcl::TNotifyEvent& onClick;
    QObject* sender; // what its handler is called with
};

Target targetOf(TForm1& form, const QString& name)
{
    if (name == u"Button1")
        return {form.Button1, form.Button1->OnClick, form.Button1};
    if (name == u"CheckBox1")
        return {form.CheckBox1, form.CheckBox1->OnClick, form.CheckBox1};
    return {form.RadioGroup1->Item(name.toInt()), form.RadioGroup1->OnClick, form.RadioGroup1};
}

QAbstractButton* controlOf(TForm1& form, const QString& name)
{
    return targetOf(form, name).control;
}

// The stack from where this is called outwards, as return addresses.
std::vector<void*> stackHere()
{
    std::array<void*, 256> frames{};
    const int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    return std::vector<void*>(frames.begin(), frames.begin() + n);
}

bool inQt(void* address)
{
    Dl_info info{};
    return ::dladdr(address, &info) != 0 && info.dli_fname && QByteArray(info.dli_fname).contains("libQt6");
}

void* functionContaining(void* address)
{
    Dl_info info{};
    return ::dladdr(address, &info) != 0 ? info.dli_saddr : nullptr;
}

// Makes every load throw what `raise` throws, and remembers the stack of the first throw.
class ThrowingReader {
public:
    explicit ThrowingReader(std::function<void()> raise)
    {
        previous_ = vcl::setFileOpener([this, raise](const std::string&) -> std::unique_ptr<vcl::FileSource> {
            if (stack.empty())
                stack = stackHere();
            raise();
            return nullptr;
        });
    }
    ~ThrowingReader() { vcl::setFileOpener(previous_); }
    std::vector<void*> stack;

private:
    vcl::FileOpener previous_;
};

QString shown(const vcl::Exception& e)
{
    return vcl::exceptionDialogText(QString::fromUtf8(e.what()));
}

} // namespace

Q_DECLARE_METATYPE(Way)
Q_DECLARE_METATYPE(std::function<void()>)

class ActivationTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<WorkDir> dir_;
    Pixmap image_ = fixture();

private slots:
    void init()
    {
        dir_ = std::make_unique<WorkDir>();
        writeBmp("110.bmp", image_);
        dialogs().take();
    }
    void cleanup()
    {
        dir_.reset();
        COPYMODE_VERIFY_NO_DIALOG_LEFT();
    }

    void everyWayRedrawsLikeTheMouse_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<Way>("way");
        QTest::newRow("button, Press") << "Button1" << Way::Press;
        QTest::newRow("button, Space") << "Button1" << Way::Space;
        QTest::newRow("button, Return") << "Button1" << Way::Return;
        QTest::newRow("button, keypad Enter") << "Button1" << Way::KeypadEnter;
        QTest::newRow("check box, Toggle") << "CheckBox1" << Way::Toggle;
        QTest::newRow("check box, Space") << "CheckBox1" << Way::Space;
        QTest::newRow("first item, Toggle") << "0" << Way::Toggle;
        QTest::newRow("cmSrcAnd, Toggle") << "9" << Way::Toggle;
        QTest::newRow("cmSrcInvert, Toggle") << "12" << Way::Toggle;
        QTest::newRow("last item, Space") << "14" << Way::Space;
    }
    void everyWayRedrawsLikeTheMouse()
    {
        QFETCH(QString, control);
        QFETCH(Way, way);

        TForm1 byMouse;
        QVERIFY(activateForm(byMouse));
        activate(controlOf(byMouse, control), Way::Mouse);
        const Pixmap expected = pictureOf(byMouse);
        const bool composite = control != u"Button1";
        if (!composite)
            COMPARE_PICTURE(expected, expectedPicture(kAreaWidth, kAreaHeight, image_, false));

        TForm1 form;
        QVERIFY(activateForm(form));
        const Target target = targetOf(form, control);
        ClickLog clicks(target.onClick);
        ReadCounter reads;
        activate(target.control, way);
        QCOMPARE(clicks.senders, std::vector<QObject*>{target.sender});
        QCOMPARE(reads.count(), composite ? 2 : 1);
        COMPARE_PICTURE(pictureOf(form), expected);
        QCOMPARE(form.CheckBox1->isChecked(), byMouse.CheckBox1->isChecked());
        QCOMPARE(form.Image1->Transparent(), byMouse.Image1->Transparent());
        QCOMPARE(form.RadioGroup1->ItemIndex(), byMouse.RadioGroup1->ItemIndex());
        QCOMPARE(form.Image1->Description(), byMouse.Image1->Description());
    }

    // Nothing else clicks: the selected item, a key that is no press, and
    // states set from code.
    void noClickWithoutActivation_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<Way>("way");
        QTest::newRow("selected item, Toggle") << "9" << Way::Toggle;
        QTest::newRow("selected item, Space") << "9" << Way::Space;
        QTest::newRow("selected item, mouse") << "9" << Way::Mouse;
        QTest::newRow("check box, Return") << "CheckBox1" << Way::Return;
        QTest::newRow("item, Return") << "3" << Way::Return;
        QTest::newRow("button, Shift+Return") << "Button1" << Way::ShiftReturn;
        QTest::newRow("button, Ctrl+keypad Enter") << "Button1" << Way::CtrlEnter;
    }
    void noClickWithoutActivation()
    {
        QFETCH(QString, control);
        QFETCH(Way, way);
        TForm1 form;
        QVERIFY(activateForm(form));
        form.RadioGroup1->setItemIndex(9);
        const Target target = targetOf(form, control);
        ClickLog clicks(target.onClick);
        ReadCounter reads;
        activate(target.control, way);
        QVERIFY(clicks.senders.empty());
        QCOMPARE(reads.count(), 0);
        QCOMPARE(form.RadioGroup1->ItemIndex(), 9);
        QVERIFY(form.Image1->Picture()->Empty());
    }

    // While a modal dialog of the program is open no way in reaches the
    // window's controls: mouse and keys are held back, actions are gone as a
    // disabled control's are, and an action already queued does nothing.
    // Once the dialog closes they all work again.
    void modalDialogHoldsEveryWayBack_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<Way>("way");
        QTest::newRow("button, Press") << "Button1" << Way::Press;
        QTest::newRow("button, mouse") << "Button1" << Way::Mouse;
        QTest::newRow("button, Space") << "Button1" << Way::Space;
        QTest::newRow("button, Return") << "Button1" << Way::Return;
        QTest::newRow("check box, Toggle") << "CheckBox1" << Way::Toggle;
        QTest::newRow("check box, mouse") << "CheckBox1" << Way::Mouse;
        QTest::newRow("item, Toggle") << "9" << Way::Toggle;
        QTest::newRow("item, Space") << "9" << Way::Space;
    }
    void modalDialogHoldsEveryWayBack()
    {
        QFETCH(QString, control);
        QFETCH(Way, way);
        TForm1 form;
        QVERIFY(activateForm(form));
        const Target target = targetOf(form, control);
        target.control->setFocus(Qt::OtherFocusReason);
        ClickLog clicks(target.onClick);
        QAccessibleActionInterface* actions = actionsOf(target.control);
        QVERIFY(actions);
        const bool byAction = way == Way::Press || way == Way::Toggle;
        // Asked for before the dialog, run after it opened.
        if (byAction)
            actions->doAction(actionName(way));

        QDialog dialog(&form);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(QApplication::activeModalWidget(), &dialog);
        if (byAction) {
            QCoreApplication::processEvents();
            QCOMPARE(actions->actionNames(), QStringList());
            actions->doAction(actionName(way));
        } else if (way == Way::Mouse) {
            // Through the window too: the widget overload would go round the window system.
            QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {},
                              target.control->mapTo(&form, target.control->rect().center()));
        } else {
            // Through the window, as the window system delivers keys.
            QTest::keyClick(form.windowHandle(), way == Way::Space ? Qt::Key_Space : Qt::Key_Return);
        }
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(clicks.senders.empty());
        QVERIFY(form.Image1->Picture()->Empty());

        dialog.close();
        QTRY_VERIFY(!QApplication::activeModalWidget());
        activate(target.control, way == Way::Return ? Way::Space : way);
        QCOMPARE(clicks.senders, std::vector<QObject*>{target.sender});
    }

    void stateFromCodeRaisesNothing()
    {
        TForm1 form;
        QVERIFY(activateForm(form));
        ClickLog items(form.RadioGroup1->OnClick);
        ClickLog box(form.CheckBox1->OnClick);
        form.CheckBox1->setChecked(true);
        form.CheckBox1->toggle();
        form.RadioGroup1->Item(4)->setChecked(true);
        // Whatever checked the item, ItemIndex says so and the group's tab stop follows.
        QCOMPARE(form.RadioGroup1->ItemIndex(), 4);
        QCOMPARE(form.RadioGroup1->focusProxy(), form.RadioGroup1->Item(4));
        form.RadioGroup1->setItemIndex(7);
        QCOMPARE(form.RadioGroup1->ItemIndex(), 7);
        QVERIFY(!form.RadioGroup1->Item(4)->isChecked());
        // Out of range is ignored; -1 clears the selection.
        for (int ignored : {15, -2, 7})
            form.RadioGroup1->setItemIndex(ignored);
        QCOMPARE(form.RadioGroup1->ItemIndex(), 7);
        form.RadioGroup1->setItemIndex(-1);
        QCOMPARE(form.RadioGroup1->ItemIndex(), -1);
        QVERIFY(!form.RadioGroup1->Item(7)->isChecked());
        form.RadioGroup1->setItemIndex(7);
        QVERIFY(items.senders.empty());
        QVERIFY(box.senders.empty());
        // A click on an item checked from code is a click on the selected item.
        activate(form.RadioGroup1->Item(7), Way::Toggle);
        QVERIFY(items.senders.empty());
    }

    void checkBoxBothWays()
    {
        TForm1 form;
        QVERIFY(activateForm(form));
        ClickLog clicks(form.CheckBox1->OnClick);
        for (bool checked : {true, false, true}) {
            activate(form.CheckBox1, Way::Toggle);
            QCOMPARE(form.CheckBox1->isChecked(), checked);
            QCOMPARE(form.Image1->Transparent(), checked);
        }
        QCOMPARE(clicks.senders.size(), std::size_t{3});
    }

    // A driver outside the program aims at items by the layer's item boxes:
    // they must be where the items are, inside the frame the style draws and
    // clear of the caption.
    void itemsInsideTheFrame()
    {
        TForm1 form;
        QVERIFY(showForm(form));
        const QRect inside = form.RadioGroup1->contentsRect();
        const int count = static_cast<int>(form.RadioGroup1->Items().size());
        for (int i = 0; i < count; ++i) {
            const QRect g = form.RadioGroup1->Item(i)->geometry();
            const vcl::RadioItemBox b = vcl::radioItemBox(form.RadioGroup1->width(), form.RadioGroup1->height(), count, i);
            QCOMPARE(g, QRect(b.left, b.top, b.width, b.height));
            QVERIFY2(inside.contains(g), qPrintable(QStringLiteral("item %1 at (%2, %3) %4x%5 leaves the frame")
                                                        .arg(i).arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())));
        }
    }

    void accessibleTree_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        // The application by its dialogs' title, not by the desktop entry id.
        QTest::newRow("application") << "application" << int(QAccessible::Application)
                                     << vcl::titleFromFileName(QCoreApplication::applicationFilePath()) << "-";
        QTest::newRow("window") << "Form1" << int(QAccessible::Window) << "CopyRect   CopyMode" << "";
        // No caption, no name: a screen reader would speak the object name.
        // The panel shows nothing and is no level of the tree ("~"): its
        // controls are the form's.
        QTest::newRow("panel") << "Panel1" << int(QAccessible::Grouping) << "" << "~";
        QTest::newRow("image") << "Image1" << int(QAccessible::Graphic) << "" << "Form1";
        QTest::newRow("radio group") << "RadioGroup1" << int(QAccessible::Grouping) << "RadioGroup1" << "Form1";
        QTest::newRow("button") << "Button1" << int(QAccessible::PushButton) << QString::fromUtf8("元の画像のみ")
                                << "Form1";
        QTest::newRow("check box") << "CheckBox1" << int(QAccessible::CheckBox) << "TImage Transparent" << "Form1";
        QTest::newRow("first item") << "0" << int(QAccessible::RadioButton) << "cmBlackness" << "RadioGroup1";
        QTest::newRow("last item") << "14" << int(QAccessible::RadioButton) << "cmWhiteness" << "RadioGroup1";
    }
    void accessibleTree()
    {
        QFETCH(QString, object);
        QFETCH(int, role);
        QFETCH(QString, name);
        QFETCH(QString, parent);
        TForm1 form;
        QVERIFY(showForm(form));
        // The program names itself to the window system by its desktop entry id.
        QCoreApplication::setApplicationName(QStringLiteral("io.example.Id"));
        QObject* o = object == u"application" ? qApp
                     : object == u"Form1" ? static_cast<QObject*>(&form)
                     : object.front().isDigit()
                         ? static_cast<QObject*>(form.RadioGroup1->Item(object.toInt()))
                         : form.findChild<QObject*>(object);
        QVERIFY(o);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
        QVERIFY(a && a->isValid());
        QCOMPARE(int(a->role()), role);
        QCOMPARE(a->text(QAccessible::Name), name);
        QAccessibleInterface* up = a->parent();
        if (parent == u"-") {
            QVERIFY(!up);
        } else if (parent == u"~") {
            QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(&form);
            QCOMPARE(frame->indexOfChild(a), -1);
            for (int i = 0; i < frame->childCount(); ++i)
                QVERIFY(frame->child(i)->object() != o);
        } else if (parent.isEmpty()) {
            QVERIFY(!up || up->object() == qApp);
        } else {
            QVERIFY(up);
            QCOMPARE(up->object()->objectName(), parent);
            QVERIFY(up->indexOfChild(a) >= 0);
        }
    }

    void checkableStates()
    {
        TForm1 form;
        QVERIFY(activateForm(form));
        const auto state = [](QObject* o) { return QAccessible::queryAccessibleInterface(o)->state(); };
        QVERIFY(state(form.CheckBox1).checkable);
        QVERIFY(!state(form.CheckBox1).checked);
        QVERIFY(!state(form.Button1).checkable);
        activate(form.CheckBox1, Way::Toggle);
        activate(form.RadioGroup1->Item(2), Way::Toggle);
        QVERIFY(state(form.CheckBox1).checked);
        QVERIFY(state(form.RadioGroup1->Item(2)).checked);
        QVERIFY(!state(form.RadioGroup1->Item(3)).checked);
        // One way to click each, as stock Qt has it: a push button presses,
        // a check box or an item toggles.
        const QString press = QAccessibleActionInterface::pressAction(), toggle = QAccessibleActionInterface::toggleAction();
        const QStringList button = actionsOf(form.Button1)->actionNames();
        QVERIFY(button.contains(press) && !button.contains(toggle));
        for (QObject* checkable : {static_cast<QObject*>(form.CheckBox1), static_cast<QObject*>(form.RadioGroup1->Item(2))}) {
            const QStringList names = actionsOf(checkable)->actionNames();
            QVERIFY2(names.contains(toggle) && !names.contains(press), qPrintable(names.join(u',')));
        }
    }

    // What the picture shows, as a client reads it: nothing while it is blank,
    // each redraw something different, and a failed redraw that leaves
    // nothing says nothing again.
    void imageDescription()
    {
        TForm1 form;
        QVERIFY(activateForm(form));
        const auto description = [&] {
            return QAccessible::queryAccessibleInterface(form.Image1)->text(QAccessible::Description);
        };
        const QString empty = description();
        QVERIFY2(empty.isEmpty(), qPrintable(empty));

        std::vector<QString> seen{empty};
        const auto expectNew = [&](const QString& d) {
            QVERIFY2(std::find(seen.begin(), seen.end(), d) == seen.end(), qPrintable(d));
            seen.push_back(d);
        };
        activate(form.Button1, Way::Press);
        expectNew(description());
        activate(form.CheckBox1, Way::Toggle); // composite, no selection, see-through
        expectNew(description());
        activate(form.CheckBox1, Way::Toggle); // composite, no selection, opaque
        expectNew(description());
        activate(form.RadioGroup1->Item(9), Way::Toggle);
        QVERIFY2(description().contains(u"cmSrcAnd"), qPrintable(description()));
        expectNew(description());
        activate(form.RadioGroup1->Item(12), Way::Toggle);
        QVERIFY2(description().contains(u"cmSrcInvert"), qPrintable(description()));
        expectNew(description());

        QFile::remove("110.bmp");
        activate(form.Button1, Way::Press);
        QCOMPARE(dialogs().take().size(), std::size_t{1});
        QCOMPARE(description(), empty);
    }

    // A handler's exception is caught by the framework's own frame before
    // any Qt frame is unwound: between the throw and callHandler there is
    // only the program's and the standard library's code.
    void handlerErrorsStopBeforeQt_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<Way>("way");
        QTest::newRow("button, mouse") << "Button1" << Way::Mouse;
        QTest::newRow("button, Return") << "Button1" << Way::Return;
        QTest::newRow("button, Press") << "Button1" << Way::Press;
        QTest::newRow("check box, mouse") << "CheckBox1" << Way::Mouse;
        QTest::newRow("check box, Toggle") << "CheckBox1" << Way::Toggle;
        QTest::newRow("item, mouse") << "5" << Way::Mouse;
        QTest::newRow("item, Toggle") << "5" << Way::Toggle;
        QTest::newRow("item, Space") << "5" << Way::Space;
    }
    void handlerErrorsStopBeforeQt()
    {
        QFETCH(QString, control);
        QFETCH(Way, way);
        TForm1 form;
        QVERIFY(activateForm(form));
        void* const catcher = functionContaining(reinterpret_cast<void*>(&vcl::callHandler));
        QVERIFY2(catcher, "callHandler has no dynamic symbol: is the test linked with exported symbols?");

        std::vector<void*> stack;
        {
            const ThrowingReader reader([] { throw vcl::EReadError(); });
            activate(controlOf(form, control), way);
            stack = reader.stack;
        }
        const auto seen = dialogs().take();
        QCOMPARE(seen.size(), std::size_t{1});
        QCOMPARE(seen[0].text, shown(vcl::EReadError()));

        const auto at = std::find_if(stack.begin(), stack.end(), [&](void* pc) { return functionContaining(pc) == catcher; });
        QVERIFY2(at != stack.end(), "the exception was thrown outside callHandler");
        for (auto pc = stack.begin(); pc != at; ++pc)
            QVERIFY2(!inQt(*pc), qPrintable(QStringLiteral("a Qt frame %1 below the catcher").arg(pc - stack.begin())));
        // The event that started it all did come through Qt.
        QVERIFY(std::any_of(at, stack.end(), inQt));

        // And the window goes on.
        activate(form.Button1, Way::Mouse);
        COMPARE_PICTURE(pictureOf(form), expectedPicture(kAreaWidth, kAreaHeight, image_, false));
    }

    // What the dialog says for exceptions that carry no message of this
    // program: never the library's English.
    void exceptionMessages_data()
    {
        QTest::addColumn<std::function<void()>>("raise");
        QTest::addColumn<QString>("text");
        using Raise = std::function<void()>;
        const QString memory = shown(vcl::EOutOfMemory());
        const QString unknown = shown(vcl::EUnknownError());
        QTest::newRow("bad_alloc") << Raise([] { throw std::bad_alloc(); }) << memory;
        QTest::newRow("bad_array_new_length") << Raise([] { throw std::bad_array_new_length(); }) << memory;
        QTest::newRow("length_error") << Raise([] { std::vector<int>().reserve(std::size_t(-1)); }) << memory;
        QTest::newRow("out_of_range") << Raise([] { (void)std::vector<int>().at(3); }) << unknown;
        QTest::newRow("bad_function_call") << Raise([] { std::function<void()>()(); }) << unknown;
        QTest::newRow("not an exception") << Raise([] { throw 42; }) << unknown;
        QTest::newRow("system error") << Raise([] { throw std::system_error(ENOSPC, std::generic_category(), "write"); })
                                      << vcl::exceptionDialogText(QString::fromStdString(vcl::systemErrorMessage(ENOSPC)));
        QTest::newRow("future error")
            << Raise([] { throw std::system_error(std::make_error_code(std::future_errc::no_state)); }) << unknown;
        QTest::newRow("the program's own") << Raise([] { throw std::runtime_error("own words"); }) << "own words.";
        QTest::newRow("layer error") << Raise([] { throw vcl::EInvalidGraphic(); }) << shown(vcl::EInvalidGraphic());
    }
    void exceptionMessages()
    {
        QFETCH(std::function<void()>, raise);
        QFETCH(QString, text);
        TForm1 form;
        QVERIFY(activateForm(form));
        {
            const ThrowingReader reader(raise);
            activate(form.Button1, Way::Mouse);
        }
        const auto seen = dialogs().take();
        QCOMPARE(seen.size(), std::size_t{1});
        QCOMPARE(seen[0].text, text);
    }

    // Running out of memory at either load: the dialog in the program's
    // language, what was drawn stays, and the next redraw works.
    void outOfMemory_data()
    {
        QTest::addColumn<bool>("secondLoad");
        QTest::newRow("first load") << false;
        QTest::newRow("second load") << true;
    }
    void outOfMemory()
    {
        QFETCH(bool, secondLoad);
        TForm1 form;
        QVERIFY(activateForm(form));
        {
            auto loads = std::make_shared<int>(0);
            const vcl::FileOpener previous = vcl::setFileOpener([loads, secondLoad](const std::string& path) {
                if (++*loads == (secondLoad ? 2 : 1))
                    throw std::bad_alloc();
                return vcl::openFile(path);
            });
            activate(form.RadioGroup1->Item(9), Way::Toggle);
            vcl::setFileOpener(previous);
        }
        const auto seen = dialogs().take();
        QCOMPARE(seen.size(), std::size_t{1});
        QCOMPARE(seen[0].text, QString::fromUtf8("メモリが不足しています."));
        if (secondLoad)
            COMPARE_PICTURE(pictureOf(form), expectedPicture(kAreaWidth, kAreaHeight, image_, true));
        else
            QVERIFY(form.Image1->Picture()->Empty());

        activate(form.Button1, Way::Press);
        COMPARE_PICTURE(pictureOf(form), expectedPicture(kAreaWidth, kAreaHeight, image_, false));
    }
};

COPYMODE_WIDGET_TEST_MAIN(ActivationTest)
#include "tst_activation.moc"
