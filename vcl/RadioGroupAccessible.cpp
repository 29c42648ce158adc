// What Qt's accessibility bridge cannot say about a radio group's items:
// that they form a set, how large it is, where each item stands in it; that
// a radio item or check box can be checked (added to the states the bridge
// gives); and, on a scaled screen, where anything is in the screen's own
// pixels. The bridge answers a client's calls through
// one D-Bus object; this puts a thin object in front of it that answers
// those questions for the items of this layer's radio groups and hands every
// other call to Qt's.

#include "RadioGroupAccessible.h"

#include "vcl/Controls.h"

#include <QAccessible>
#include <QAbstractButton>
#include <QRadioButton>
#include <QDBusArgument>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServer>
#include <QDBusVirtualObject>
#include <QMap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>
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
// ... and for the one state Qt's bridge leaves out.
constexpr int kStateCheckable = 41;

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

// A check box or radio item: Qt's bridge leaves out that it can be checked.
bool checkable(QAccessibleInterface* a)
{
    auto* button = a && a->isValid() ? qobject_cast<QAbstractButton*>(a->object()) : nullptr;
    return button && button->isCheckable();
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

// Qt's own answer to a client's call, read before it goes out: the call is
// put to the bridge once more over a private link inside the process (the
// bridge sends its replies itself, on the connection it is handed).
class BridgeEcho : public QObject {
public:
    explicit BridgeEcho(QDBusVirtualObject* bridge)
        : name_(QStringLiteral("copymode-a11y-%1-%2").arg(QCoreApplication::applicationPid()).arg(++links)),
          server_(QStringLiteral("unix:abstract=") + name_)
    {
        connect(&server_, &QDBusServer::newConnection, this, [bridge = QPointer(bridge)](const QDBusConnection& inside) {
            if (bridge)
                QDBusConnection(inside).registerVirtualObject(QString::fromLatin1(kObjects), bridge,
                                                              QDBusConnection::SubPath);
        });
        if (server_.isConnected())
            link_ = std::make_unique<QDBusConnection>(
                QDBusConnection::connectToPeer(server_.address(), name_));
    }
    ~BridgeEcho() override
    {
        if (link_)
            QDBusConnection::disconnectFromPeer(link_->name());
    }

    // Puts `message` to the bridge; `answer` gets its reply later. False when
    // the link is down.
    bool ask(const QDBusMessage& message, std::function<void(const QDBusMessage&)> answer)
    {
        if (!link_ || !link_->isConnected())
            return false;
        QDBusMessage call =
            QDBusMessage::createMethodCall(QString(), message.path(), message.interface(), message.member());
        call.setArguments(message.arguments());
        auto* watcher = new QDBusPendingCallWatcher(link_->asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [answer = std::move(answer)](QDBusPendingCallWatcher* w) {
                    answer(w->reply());
                    w->deleteLater();
                });
        return true;
    }

private:
    static inline int links = 0; // one name for each, as a bridge may come again

    QString name_;
    QDBusServer server_;
    std::unique_ptr<QDBusConnection> link_;
};

class GroupMembers : public QDBusVirtualObject {
public:
    explicit GroupMembers(QDBusVirtualObject* bridge) : bridge_(bridge), echo_(bridge) {}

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
            if (checkable(a) && message.member() == QLatin1String("GetState") && addCheckable(message, connection))
                return true;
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

    // Qt's answer, the state set as two 32-bit words (bit n for state n),
    // with the checkable state its bridge does not know.
    bool addCheckable(const QDBusMessage& message, const QDBusConnection& connection)
    {
        return echo_.ask(message, [message, connection](const QDBusMessage& answer) {
            const QVariantList args = answer.arguments();
            if (answer.type() != QDBusMessage::ReplyMessage || args.size() != 1) {
                connection.send(answer.type() == QDBusMessage::ErrorMessage
                                    ? message.createErrorReply(answer.errorName(), answer.errorMessage())
                                    : message.createErrorReply(QDBusError::Failed, QStringLiteral("no state")));
                return;
            }
            QList<uint> words = qdbus_cast<QList<uint>>(args.front());
            words.resize(2);
            words[kStateCheckable / 32] |= 1u << (kStateCheckable % 32);
            reply(message, connection, words);
        });
    }

    static SpiAttributes attributes(const Membership& m)
    {
        return {{QStringLiteral("posinset"), QString::number(m.index + 1)},
                {QStringLiteral("setsize"), QString::number(m.items.size())}};
    }

    QPointer<QDBusVirtualObject> bridge_;
    BridgeEcho echo_;
};

// Stands in front of Qt's bridge once that has registered; true when done.
bool stepInFrontOfTheBridge()
{
    static std::unique_ptr<GroupMembers> members;
    QDBusConnection bus(QString::fromLatin1(kConnection));
    if (!bus.isConnected())
        return false;
    auto* bridge = qobject_cast<QDBusVirtualObject*>(bus.objectRegisteredAt(QString::fromLatin1(kObjects)));
    if (!bridge)
        return false;
    if (bridge == members.get())
        return true;
    members = std::make_unique<GroupMembers>(bridge);
    bus.unregisterObject(QString::fromLatin1(kObjects));
    if (!bus.registerVirtualObject(QString::fromLatin1(kObjects), members.get(), QDBusConnection::SubPath))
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

} // namespace

void installGroupMembership()
{
    static BridgeWatch watch;
    static bool installed = false;
    if (std::exchange(installed, true))
        return;
    // The types' signatures, which the replies' arrays need.
    qDBusRegisterMetaType<SpiReference>();
    qDBusRegisterMetaType<SpiRelation>();
    QAccessible::installActivationObserver(&watch);
    if (QAccessible::isActive())
        watch.accessibilityActiveChanged(true);
}

} // namespace vcl
