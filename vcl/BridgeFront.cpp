// The accessibility layer: the accessible interfaces of this layer's
// controls, and what Qt's bridge cannot say about them. The bridge answers
// a client's calls through one D-Bus object; a thin object in front of it
// answers for a radio group's items that they form a set, how large it is
// and where each stands in it; for its controls, the state set made in place
// from Qt's state of the control, with the checkable state the bridge's
// mapping leaves out and the focus on the item alone, not on the group that
// passes it on; on a scaled screen, where anything is in the screen's own
// pixels. Every other call goes to Qt's bridge.

#include "BridgeFront.h"

#include "vcl/Application.h"
#include "vcl/Controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QAbstractButton>
#include <QRadioButton>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vcl {
namespace {

// An object on the bus: its connection's name and its path.
struct SpiReference {
    QString service;
    QDBusObjectPath path;
};
// A relation of the client's kind to the objects it names.
struct SpiRelation {
    uint type = 0;
    QList<SpiReference> targets;
};
using SpiRelations = QList<SpiRelation>;
using SpiAttributes = QMap<QString, QString>;

QDBusArgument& operator<<(QDBusArgument& out, const SpiReference& r)
{
    out.beginStructure();
    out << r.service << r.path;
    out.endStructure();
    return out;
}
QDBusArgument& operator<<(QDBusArgument& out, const SpiRelation& r)
{
    out.beginStructure();
    out << r.type << r.targets;
    out.endStructure();
    return out;
}

// Unmarshalling, which QtDBus asks for with the type though nothing here reads.
const QDBusArgument& operator>>(const QDBusArgument& in, SpiReference& r)
{
    in.beginStructure();
    in >> r.service >> r.path;
    in.endStructure();
    return in;
}
const QDBusArgument& operator>>(const QDBusArgument& in, SpiRelation& r)
{
    in.beginStructure();
    in >> r.type >> r.targets;
    in.endStructure();
    return in;
}

} // namespace
} // namespace vcl

Q_DECLARE_METATYPE(vcl::SpiReference)
Q_DECLARE_METATYPE(vcl::SpiRelation)

namespace vcl {
namespace {

// The accessibility bus protocol's numbers for the relations used here.
constexpr uint kRelationLabelFor = 1;
constexpr uint kRelationLabelledBy = 2;
constexpr uint kRelationControllerFor = 3;
constexpr uint kRelationControlledBy = 4;
constexpr uint kRelationMemberOf = 5;

constexpr char kConnection[] = "a11y"; // the name Qt's bridge gives its connection
constexpr char kObjects[] = "/org/a11y/atspi/accessible";
constexpr char kAccessible[] = "org.a11y.atspi.Accessible";
constexpr char kComponent[] = "org.a11y.atspi.Component";
constexpr char kNullPath[] = "/org/a11y/atspi/null";
// A client's coordinates: the screen's, the window's or the parent's.
constexpr uint kCoordScreen = 0, kCoordWindow = 1, kCoordParent = 2;

QString pathOf(QAccessibleInterface* a)
{
    return QLatin1String(kObjects) + u'/' + QString::number(QAccessible::uniqueId(a));
}

QAccessibleInterface* interfaceAt(const QString& path)
{
    const QString prefix = QLatin1String(kObjects) + u'/';
    if (!path.startsWith(prefix))
        return nullptr;
    bool ok = false;
    const uint id = path.mid(prefix.size()).toUInt(&ok);
    return ok ? QAccessible::accessibleInterface(id) : nullptr;
}

// The items of the group an item belongs to, first to last, and the item's
// place among them: the one source of the set's size and of each position.
struct Membership {
    std::vector<QAbstractButton*> items;
    std::size_t index = 0;

    explicit operator bool() const { return !items.empty(); }
};

Membership membershipOf(QAccessibleInterface* a)
{
    auto* item = a && a->isValid() ? qobject_cast<QAbstractButton*>(a->object()) : nullptr;
    auto* group = item ? qobject_cast<TRadioGroup*>(item->parentWidget()) : nullptr;
    if (!group)
        return {};
    Membership m;
    for (int i = 0; QAbstractButton* b = group->Item(i); ++i)
        m.items.push_back(b);
    const auto at = std::find(m.items.begin(), m.items.end(), item);
    if (at == m.items.end())
        return {};
    m.index = static_cast<std::size_t>(at - m.items.begin());
    return m;
}

uint busRelation(QAccessible::Relation r)
{
    // Qt names a relation from the other side.
    switch (r) {
    case QAccessible::Label: return kRelationLabelledBy;
    case QAccessible::Labelled: return kRelationLabelFor;
    case QAccessible::Controller: return kRelationControlledBy;
    case QAccessible::Controlled: return kRelationControllerFor;
    default: return 0;
    }
}

// Qt answers positions in its device-independent pixels; a client clicks in
// the screen's own. Qt keeps a screen's top-left as it is and scales the rest
// of the screen about it.
struct Scale {
    double factor = 1.0;
    QPoint origin;

    QPoint toDevice(QPoint p) const { return origin + (p - origin) * factor; }
    QRect toDevice(const QRect& r) const
    {
        return {toDevice(r.topLeft()), QSize(qRound(r.width() * factor), qRound(r.height() * factor))};
    }
    QPoint fromDevice(QPoint p) const { return origin + (p - origin) / factor; }
};

Scale scaleOf(QAccessibleInterface* a)
{
    QWindow* window = a->window();
    if (!window || !window->screen())
        return {};
    return {window->devicePixelRatio(), window->screen()->geometry().topLeft()};
}

// The window an object is in, as the bridge finds it.
QAccessibleInterface* windowOf(QAccessibleInterface* a)
{
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    while (a && a->role() != QAccessible::Dialog && a->role() != QAccessible::Window && a->parent() != app)
        a = a->parent();
    return a;
}

// Where `coordType` puts its (0, 0), in device pixels on the screen.
std::optional<QPoint> deviceOrigin(QAccessibleInterface* a, uint coordType, const Scale& scale)
{
    if (coordType == kCoordScreen)
        return QPoint();
    QAccessibleInterface* base = coordType == kCoordWindow ? windowOf(a) : coordType == kCoordParent ? a->parent() : nullptr;
    if (!base)
        return std::nullopt;
    return scale.toDevice(base->rect().topLeft());
}

// The objects whose state set this answers: the layer's buttons, check
// boxes, radio groups and their items (not a dialog's buttons, which Qt's
// own interfaces serve).
bool answersStateOf(QAccessibleInterface* a)
{
    QObject* o = a && a->isValid() ? a->object() : nullptr;
    auto* w = qobject_cast<QWidget*>(o);
    return qobject_cast<TButton*>(o) || qobject_cast<TCheckBox*>(o) || qobject_cast<TRadioGroup*>(o) ||
           (qobject_cast<QRadioButton*>(o) && w && qobject_cast<TRadioGroup*>(w->parentWidget()));
}

// The state set (bit n for the protocol's state n, in two 32-bit words) as
// Qt's bridge makes it from the fields such an object's state can have, and
// the line its mapping lacks: checkable. A group passes its focus on to an
// item, and only the item is the focus.
QList<uint> stateSet(QAccessibleInterface* a)
{
    enum : unsigned { Active = 1, Checked = 4, Enabled = 8, Focusable = 11, Focused = 12, Pressed = 20,
                      Resizable = 21, Sensitive = 24, Showing = 25, Visible = 30, Checkable = 41 };
    const QAccessible::State s = a->state();
    quint64 bits = 0;
    const auto add = [&bits](unsigned state, bool on) { bits |= quint64(on) << state; };
    add(Active, s.active);
    add(Enabled, !s.disabled);
    add(Sensitive, !s.disabled);
    add(Focusable, s.focusable);
    add(Focused, s.focused && a->object() == QApplication::focusWidget());
    add(Pressed, s.pressed);
    add(Checked, s.checked);
    add(Checkable, s.checkable);
    add(Showing, !s.invisible && !s.offscreen);
    add(Visible, !s.invisible && !s.offscreen);
    add(Resizable, s.sizeable);
    return {static_cast<uint>(bits), static_cast<uint>(bits >> 32)};
}

class BridgeFront : public QDBusVirtualObject {
public:
    explicit BridgeFront(QDBusVirtualObject* bridge) : bridge_(bridge) {}

    QString introspect(const QString& path) const override { return bridge_ ? bridge_->introspect(path) : QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() == QLatin1String(kAccessible)) {
            QAccessibleInterface* a = interfaceAt(message.path());
            const Membership m = membershipOf(a);
            if (m && message.member() == QLatin1String("GetRelationSet"))
                return reply(message, connection, relations(a, m, connection));
            if (m && message.member() == QLatin1String("GetAttributes"))
                return reply(message, connection, attributes(m));
            if (message.member() == QLatin1String("GetState") && answersStateOf(a))
                return reply(message, connection, stateSet(a));
        }
        if (message.interface() == QLatin1String(kComponent)) {
            QAccessibleInterface* a = interfaceAt(message.path());
            if (a && a->isValid() && scaleOf(a).factor != 1.0 && component(a, message, connection))
                return true;
        }
        return bridge_ && bridge_->handleMessage(message, connection);
    }

private:
    // The positions a client asks for, in device pixels; false for a call
    // this leaves to Qt's bridge.
    static bool component(QAccessibleInterface* a, const QDBusMessage& message, const QDBusConnection& connection)
    {
        const Scale scale = scaleOf(a);
        const QString member = message.member();
        const QVariantList args = message.arguments();
        if (member == QLatin1String("GetSize")) {
            const QRect r = scale.toDevice(a->rect());
            return connection.send(message.createReply(QVariantList{r.width(), r.height()}));
        }
        const bool atPoint = member == QLatin1String("Contains") || member == QLatin1String("GetAccessibleAtPoint");
        const bool extents = member == QLatin1String("GetExtents") || member == QLatin1String("GetPosition");
        if ((!atPoint && !extents) || args.size() != (atPoint ? 3 : 1))
            return false;
        const std::optional<QPoint> origin = deviceOrigin(a, args.back().toUInt(), scale);
        if (!origin)
            return false;
        const QRect r = scale.toDevice(a->rect()).translated(-*origin);
        if (member == QLatin1String("GetExtents")) {
            QDBusArgument rect;
            rect.beginStructure();
            rect << r.x() << r.y() << r.width() << r.height();
            rect.endStructure();
            return connection.send(message.createReply(QVariant::fromValue(rect)));
        }
        if (member == QLatin1String("GetPosition"))
            return connection.send(message.createReply(QVariantList{r.x(), r.y()}));
        const QPoint point(args.at(0).toInt(), args.at(1).toInt());
        if (member == QLatin1String("Contains"))
            return connection.send(message.createReply(r.contains(point)));
        // The deepest object at the point, as Qt's bridge looks for it.
        const QPoint logical = scale.fromDevice(point + *origin);
        QAccessibleInterface* found = nullptr;
        for (QAccessibleInterface* c = a->childAt(logical.x(), logical.y()); c; c = c->childAt(logical.x(), logical.y()))
            found = c;
        return reply(message, connection,
                     SpiReference{connection.baseService(),
                                  QDBusObjectPath(found ? pathOf(found) : QString::fromLatin1(kNullPath))});
    }

    // Marshalled here: a reply made from a QVariant of these types reaches
    // the client empty.
    template <class T>
    static bool reply(const QDBusMessage& message, const QDBusConnection& connection, const T& value)
    {
        QDBusArgument argument;
        argument << value;
        return connection.send(message.createReply(QVariant::fromValue(argument)));
    }

    static SpiRelations relations(QAccessibleInterface* a, const Membership& m, const QDBusConnection& connection)
    {
        SpiRelations out;
        for (const auto& [other, relation] : a->relations())
            if (const uint type = busRelation(relation))
                out.append({type, {{connection.baseService(), QDBusObjectPath(pathOf(other))}}});
        // Every item of the set, itself included, as the protocol has it; last
        // to first, as toolkits list them and screen readers that count the
        // targets for the position expect.
        SpiRelation members{kRelationMemberOf, {}};
        for (auto item = m.items.rbegin(); item != m.items.rend(); ++item)
            if (QAccessibleInterface* ia = QAccessible::queryAccessibleInterface(*item))
                members.targets.append({connection.baseService(), QDBusObjectPath(pathOf(ia))});
        out.append(members);
        return out;
    }

    static SpiAttributes attributes(const Membership& m)
    {
        return {{QStringLiteral("posinset"), QString::number(m.index + 1)},
                {QStringLiteral("setsize"), QString::number(m.items.size())}};
    }

    QPointer<QDBusVirtualObject> bridge_;
};

// Stands in front of Qt's bridge once that has registered; true when done.
bool stepInFrontOfTheBridge()
{
    static std::unique_ptr<BridgeFront> front;
    QDBusConnection bus(QString::fromLatin1(kConnection));
    if (!bus.isConnected())
        return false;
    auto* bridge = qobject_cast<QDBusVirtualObject*>(bus.objectRegisteredAt(QString::fromLatin1(kObjects)));
    if (!bridge)
        return false;
    if (bridge == front.get())
        return true;
    front = std::make_unique<BridgeFront>(bridge);
    bus.unregisterObject(QString::fromLatin1(kObjects));
    if (!bus.registerVirtualObject(QString::fromLatin1(kObjects), front.get(), QDBusConnection::SubPath))
        bus.registerVirtualObject(QString::fromLatin1(kObjects), bridge, QDBusConnection::SubPath);
    return true;
}

// Qt's bridge registers when a client turns accessibility on, which can be
// at any time, and right after it says so: looked for then, before a
// client's first question (clients keep the first answer).
class BridgeWatch : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override
    {
        if (!active)
            return;
        QTimer::singleShot(0, qApp, [] { retry(100); });
    }

private:
    static void retry(int left)
    {
        if (!stepInFrontOfTheBridge() && left > 0)
            QTimer::singleShot(20, qApp, [left] { retry(left - 1); });
    }
};


void installBridgeFront()
{
    static BridgeWatch watch;
    // The types' signatures, which the replies' arrays need.
    qDBusRegisterMetaType<SpiReference>();
    qDBusRegisterMetaType<SpiRelation>();
    QAccessible::installActivationObserver(&watch);
    if (QAccessible::isActive())
        watch.accessibilityActiveChanged(true);
}


// While a modal dialog is open every other window of the program takes no
// input: the mouse and keys are held back by Qt, and the actions of this
// layer's controls by this.
bool blockedByModal(const QWidget* widget)
{
    const QWidget* modal = QApplication::activeModalWidget();
    return modal && modal != widget->window() && !modal->isAncestorOf(widget);
}

// A panel shows nothing a person reads or uses, and a screen reader has
// nothing to say of it but costs a client calls at every focus change: the
// tree leaves it out and its controls stand in its place.
bool leftOut(const QWidget* w)
{
    return qobject_cast<const TPanel*>(w) && !w->isWindow();
}

QWidget* parentInTree(const QWidget* w)
{
    QWidget* p = w->isWindow() ? nullptr : w->parentWidget();
    while (p && leftOut(p))
        p = p->parentWidget();
    return p;
}

void collectChildrenInTree(const QWidget* w, QList<QWidget*>& out)
{
    for (QObject* o : w->children()) {
        auto* c = qobject_cast<QWidget*>(o);
        if (!c || c->isWindow())
            continue;
        if (leftOut(c))
            collectChildrenInTree(c, out);
        else
            out.append(c);
    }
}

// An object of the tree without the panels.
template <class Base>
class WithoutPanels : public Base {
public:
    using Base::Base;

    QAccessibleInterface* parent() const override
    {
        QWidget* p = parentInTree(this->widget());
        return p ? QAccessible::queryAccessibleInterface(p) : Base::parent();
    }
    int childCount() const override { return static_cast<int>(children().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> c = children();
        return index >= 0 && index < c.size() ? QAccessible::queryAccessibleInterface(c.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? static_cast<int>(children().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }

private:
    QList<QWidget*> children() const
    {
        QList<QWidget*> out;
        collectChildrenInTree(this->widget(), out);
        return out;
    }
};

// A control of this layer: no action at all while disabled or held back by
// a modal dialog, as a disabled control has none.
class ControlAccessible : public WithoutPanels<QAccessibleWidget> {
public:
    using WithoutPanels<QAccessibleWidget>::WithoutPanels;

    QStringList actionNames() const override
    {
        return available() ? QAccessibleWidget::actionNames() : QStringList();
    }
    void doAction(const QString& action) override
    {
        if (available())
            QAccessibleWidget::doAction(action);
    }

protected:
    bool available() const { return widget()->isEnabled() && !blockedByModal(widget()); }
};

// A push button, check box or radio item. Every action is a click from the
// event loop: it takes the same way as the mouse (Qt's own Toggle would only
// flip the state), and the client's call returns before any handler runs,
// so an error dialog does not hold the client's request open.
class ButtonAccessible : public ControlAccessible {
public:
    ButtonAccessible(QAbstractButton* button, QAccessible::Role role) : ControlAccessible(button, role) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (button()->isCheckable()) {
            s.checkable = true;
            s.checked = button()->isChecked();
        }
        s.pressed = button()->isDown();
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (!available())
            return names;
        // One way to click, as stock Qt offers: a second name costs a screen
        // reader a call at every event and no client uses it.
        return names << clickAction() << QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        const bool click = action == clickAction();
        if (!click) {
            ControlAccessible::doAction(action);
            return;
        }
        if (!available())
            return;
        // A dialog may open before the queued click runs: it asks again then.
        QMetaObject::invokeMethod(
            button(),
            [b = QPointer<QAbstractButton>(button())] {
                if (b && b->isEnabled() && !blockedByModal(b))
                    b->click();
            },
            Qt::QueuedConnection);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    QString clickAction() const { return button()->isCheckable() ? toggleAction() : pressAction(); }
};

// The image as it is now, whenever a client asks.
class ImageAccessible : public ControlAccessible {
public:
    explicit ImageAccessible(TImage* image) : ControlAccessible(image, QAccessible::Graphic) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description)
            return static_cast<const TImage*>(widget())->Description();
        return ControlAccessible::text(t);
    }
};

QAccessibleInterface* accessibleWidgetFor(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (className == QLatin1String("vcl::TButton"))
        return new ButtonAccessible(static_cast<QAbstractButton*>(widget), QAccessible::PushButton);
    if (className == QLatin1String("vcl::TCheckBox"))
        return new ButtonAccessible(static_cast<QAbstractButton*>(widget), QAccessible::CheckBox);
    if (className == QLatin1String("QRadioButton") && qobject_cast<TRadioGroup*>(widget->parentWidget()))
        return new ButtonAccessible(static_cast<QAbstractButton*>(widget), QAccessible::RadioButton);
    if (className == QLatin1String("vcl::TImage"))
        return new ImageAccessible(static_cast<TImage*>(widget));
    if (className == QLatin1String("vcl::TPanel"))
        return new ControlAccessible(widget, QAccessible::Grouping);
    if (className == QLatin1String("vcl::TRadioGroup"))
        return new ControlAccessible(widget, QAccessible::Grouping);
    // A form is a frame, named by its caption.
    if (className == QLatin1String("vcl::TForm") && widget->isWindow())
        return new WithoutPanels<QAccessibleWidget>(widget, QAccessible::Window);
    return nullptr;
}

// The application as a screen reader announces it: by the title its dialogs
// carry, not the desktop entry id that names it to the window system.
class ApplicationAccessible : public QAccessibleApplication {
public:
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && Application)
            return Application->Title();
        return QAccessibleApplication::text(t);
    }
};

QAccessibleInterface* accessibleFor(const QString& className, QObject* object)
{
    if (className == QLatin1String("vcl::TApplication") && object == qApp)
        return new ApplicationAccessible;
    return accessibleWidgetFor(className, object);
}

} // namespace

void installAccessibility()
{
    static bool installed = false;
    if (std::exchange(installed, true))
        return;
    QAccessible::installFactory(accessibleFor);
    installBridgeFront();
}

} // namespace vcl
