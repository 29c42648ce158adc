// The real program as a Wayland client of a headless compositor: it must
// connect there (not to X), name itself with the desktop entry's id and its
// window's title, and redraw when driven. Nothing can click on a headless
// output, so the button is pressed through the accessibility bus, as a
// screen reader would; the compositor's own screenshots show the result.
//
// Usage: wayland_test PROGRAM [gtest options]   (inside a D-Bus session)
// Skips (77) without weston, unless CI is set, when that is a failure.

#include "CiEnvironment.h"
#include "Driver.h"

#include "Sample.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// An accessible object on the accessibility bus: its owner and its path.
struct AccessibleRef {
    QString service;
    QDBusObjectPath path;
};
Q_DECLARE_METATYPE(AccessibleRef)

QDBusArgument& operator<<(QDBusArgument& arg, const AccessibleRef& ref) {
    arg.beginStructure();
    arg << ref.service << ref.path;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, AccessibleRef& ref) {
    arg.beginStructure();
    arg >> ref.service >> ref.path;
    arg.endStructure();
    return arg;
}

namespace e2e {
namespace {

namespace fs = std::filesystem;

fs::path gProgram;

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A minimal AT-SPI client: enough to find a control by its name and run
// its default action.
class AccessibilityBus {
public:
    AccessibilityBus() {
        qDBusRegisterMetaType<AccessibleRef>();
        qDBusRegisterMetaType<QList<AccessibleRef>>();
        // The session bus starts the accessibility bus on demand and says
        // where it is.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            throw std::runtime_error("no accessibility bus: " + reply.errorMessage().toStdString());
        bus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(reply.arguments().first().toString(), "a11y"));
        if (!bus_->isConnected())
            throw std::runtime_error("cannot connect to the accessibility bus");
    }
    ~AccessibilityBus() { QDBusConnection::disconnectFromBus("a11y"); }

    std::vector<AccessibleRef> applications() {
        return children({"org.a11y.atspi.Registry", QDBusObjectPath("/org/a11y/atspi/accessible/root")});
    }

    std::optional<AccessibleRef> findByName(const AccessibleRef& root, const QString& name) {
        std::vector<AccessibleRef> pending{root};
        // Bounded: the window has a few dozen objects.
        for (int visited = 0; !pending.empty() && visited < 500; ++visited) {
            const AccessibleRef ref = pending.back();
            pending.pop_back();
            if (this->name(ref) == name)
                return ref;
            for (const AccessibleRef& child : children(ref))
                pending.push_back(child);
        }
        return std::nullopt;
    }

    bool doDefaultAction(const AccessibleRef& ref) {
        const QDBusMessage reply = call(ref, "org.a11y.atspi.Action", "DoAction", {0});
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
               reply.arguments().first().toBool();
    }

private:
    QDBusMessage call(const AccessibleRef& ref, const QString& interface, const QString& method,
                      const QVariantList& args = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(ref.service, ref.path.path(), interface, method);
        message.setArguments(args);
        return bus_->call(message, QDBus::Block, 5000);
    }

    std::vector<AccessibleRef> children(const AccessibleRef& ref) {
        const QDBusMessage reply = call(ref, "org.a11y.atspi.Accessible", "GetChildren");
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        const auto list = qdbus_cast<QList<AccessibleRef>>(reply.arguments().first());
        return {list.begin(), list.end()};
    }

    QString name(const AccessibleRef& ref) {
        const QDBusMessage reply = call(ref, "org.freedesktop.DBus.Properties", "Get",
                                        {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return qdbus_cast<QDBusVariant>(reply.arguments().first()).variant().toString();
    }

    std::unique_ptr<QDBusConnection> bus_;
};

// Where `picture` appears pixel for pixel in `shot`, if it does.
std::optional<std::pair<int, int>> find(const QImage& shot, const raster::Pixmap& picture) {
    const QImage screen = shot.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y + picture.height() <= screen.height(); ++y)
        for (int x = 0; x + picture.width() <= screen.width(); ++x) {
            bool same = true;
            for (int py = 0; py < picture.height() && same; ++py) {
                const auto* row = reinterpret_cast<const raster::Pixel*>(screen.constScanLine(y + py)) + x;
                for (int px = 0; px < picture.width() && same; ++px)
                    same = (row[px] | raster::kAlphaMask) == (picture.pixel(px, py) | raster::kAlphaMask);
            }
            if (same)
                return std::pair{x, y};
        }
    return std::nullopt;
}

class Wayland : public ::testing::Test {
protected:
    void SetUp() override {
        std::string runtimeTemplate = (fs::temp_directory_path() / "copymode-wayland-XXXXXX").string();
        ASSERT_NE(mkdtemp(runtimeTemplate.data()), nullptr);
        runtime_ = runtimeTemplate; // mkdtemp makes it 0700, as the protocol wants
        fs::create_directories(runtime_ / "cwd");
        fs::create_directories(runtime_ / "shots");
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);

        compositorLog_ = runtime_ / "weston.log";
        // Pixman, so the headless output holds real pixels to take shots of;
        // --debug allows the screenshooter; "proto" logs every request.
        compositor_ = Child::spawn({"weston", "--backend=headless-backend.so", "--use-pixman", "--socket=wayland-test",
                                    "--width=1024", "--height=768", "--idle-time=0", "--debug", "--logger-scopes=log,proto",
                                    "--log=" + compositorLog_.string()});
        const auto deadline = Clock::now() + 20s;
        while (!fs::exists(runtime_ / "wayland-test") && Clock::now() < deadline && compositor_.running())
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(fs::exists(runtime_ / "wayland-test")) << "weston did not start:\n" << readText(compositorLog_);

        setenv("WAYLAND_DISPLAY", "wayland-test", 1);
        setenv("QT_QPA_PLATFORM", "wayland", 1);
        // No X server to fall back to: the window must be a Wayland one.
        unsetenv("DISPLAY");
        unsetenv("QT_SCALE_FACTOR");
        setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    }

    void TearDown() override {
        app_.kill();
        compositor_.kill();
        fs::remove_all(runtime_);
    }

    // The compositor's record of the requests the program's window made.
    bool awaitInLog(const std::string& text, Clock::duration timeout = 20s) {
        const auto deadline = Clock::now() + timeout;
        do {
            if (readText(compositorLog_).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(50ms);
        } while (Clock::now() < deadline);
        return false;
    }

    QImage screenshot() {
        for (const auto& old : fs::directory_iterator(runtime_ / "shots"))
            fs::remove(old.path());
        if (run({"sh", "-c", "cd \"$0\" && exec weston-screenshooter", (runtime_ / "shots").string()}) != 0)
            return {};
        for (const auto& shot : fs::directory_iterator(runtime_ / "shots"))
            return QImage(QString::fromStdString(shot.path().string()));
        return {};
    }

    fs::path runtime_;
    fs::path compositorLog_;
    Child compositor_;
    Child app_;
};

TEST_F(Wayland, ConnectsWithTheEntryIdAndRedrawsWhenItsButtonIsPressed) {
    const raster::Pixmap picture = sample::makeSample();
    writeBmp(runtime_ / "cwd" / "110.bmp", picture);
    app_ = Child::spawn({gProgram.string()}, runtime_ / "cwd");

    ASSERT_TRUE(awaitInLog("set_app_id(\"" COPYMODE_APP_ID "\")"))
        << "the program did not name itself " COPYMODE_APP_ID " to the compositor:\n" << readText(compositorLog_);
    EXPECT_TRUE(awaitInLog("set_title(\"" + std::string(kWindowTitle) + "\")"));
    ASSERT_TRUE(app_.running());

    // The image area starts empty.
    const QImage before = screenshot();
    ASSERT_FALSE(before.isNull()) << "weston-screenshooter took no picture";
    EXPECT_FALSE(find(before, picture)) << "the picture is on screen before anything asked for it";

    AccessibilityBus a11y;
    std::optional<AccessibleRef> button;
    const auto deadline = Clock::now() + 20s;
    while (!button && Clock::now() < deadline) {
        for (const AccessibleRef& app : a11y.applications())
            if ((button = a11y.findByName(app, QStringLiteral("元の画像のみ"))))
                break;
        if (!button)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(button) << "no accessible button captioned 元の画像のみ";
    ASSERT_TRUE(a11y.doDefaultAction(*button));

    std::optional<std::pair<int, int>> at;
    for (const auto until = Clock::now() + 10s; !at && Clock::now() < until;)
        at = find(screenshot(), picture);
    EXPECT_TRUE(at) << "the picture did not appear on the compositor's output after the button was pressed";
}

} // namespace
} // namespace e2e

int main(int argc, char** argv) {
    // The accessibility bus the window is driven through is its own.
    if (const auto status = e2e::inPrivateSession(argc, argv))
        return *status;
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [gtest options]\n", argv[0]);
        return 2;
    }
    if (const auto status = e2e::missingTool({"weston", "weston-screenshooter"}))
        return *status;
    QCoreApplication app(argc, argv);
    e2e::gProgram = std::filesystem::absolute(argv[1]);
    return RUN_ALL_TESTS();
}
