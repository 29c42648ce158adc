// The real program under a real screen reader: Debian's Orca on a private
// X server with a small window manager, in a D-Bus session of its own, driven
// by keys as a blind user drives it. What Orca says is taken from its debug
// log (no speech server is needed), written to a pseudo-terminal so that it
// comes line by line while the journey goes on. The user's own screen reader,
// if one runs, is left alone: the test's Orca sees no other.

#include "CiEnvironment.h"
#include "DisplayTest.h"
#include "Driver.h"
#include "Expected.h"
#include "Sample.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Everything Orca says, utterance by utterance, as it says it.
class Speech {
public:
    Speech() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || !::ptsname(master_))
            throw std::runtime_error("no pseudo-terminal for Orca's log");
        path_ = ::ptsname(master_);
        // Held open, and raw, so the log arrives as written whenever Orca opens it.
        terminal_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (terminal_ < 0 || ::tcgetattr(terminal_, &raw) != 0)
            throw std::runtime_error("cannot open " + path_);
        ::cfmakeraw(&raw);
        ::tcsetattr(terminal_, TCSANOW, &raw);
        reader_ = std::thread([this] { read(); });
    }
    ~Speech() {
        stop_ = true;
        reader_.join();
        ::close(terminal_);
        ::close(master_);
    }
    Speech(const Speech&) = delete;
    Speech& operator=(const Speech&) = delete;

    const std::string& logPath() const { return path_; }
    // The log's last lines, whatever they say: why Orca stopped, if it did.
    std::string tail() {
        const std::lock_guard lock(mutex_);
        std::string out;
        for (const std::string& line : tail_)
            out += "  " + line + "\n";
        return out;
    }
    std::size_t count() {
        const std::lock_guard lock(mutex_);
        return said_.size();
    }
    std::vector<std::string> since(std::size_t from) {
        const std::lock_guard lock(mutex_);
        return {said_.begin() + static_cast<std::ptrdiff_t>(std::min(from, said_.size())), said_.end()};
    }
    std::vector<std::string> all() { return since(0); }

    // Waits (bounded) until the utterances since `from` hold `expected` in
    // this order, others between them allowed.
    bool await(std::size_t from, const std::vector<std::string>& expected, Clock::duration timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const std::vector<std::string> said = since(from);
            std::size_t next = 0;
            for (const std::string& s : said)
                if (next < expected.size() && s == expected[next])
                    ++next;
            if (next == expected.size())
                return true;
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    void read() {
        std::string pending;
        char buffer[65536];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                take(pending.substr(0, end));
        }
    }

    // "12:00:00.000000 - SPEECH OUTPUT: 'text'{'established': False}", or
    // with the voices in a list, as flat review speaks.
    void take(const std::string& line) {
        {
            const std::lock_guard lock(mutex_);
            tail_.push_back(line.substr(0, 300));
            if (tail_.size() > 20)
                tail_.pop_front();
        }
        static constexpr std::string_view kMark = "SPEECH OUTPUT: '";
        const std::size_t at = line.find(kMark);
        const std::size_t listed = line.rfind("'[{");
        const std::size_t end = listed != std::string::npos ? listed : line.rfind("'{");
        const std::size_t spaced = line.rfind("' {");
        const std::size_t close = end != std::string::npos ? end : spaced;
        if (at == std::string::npos || close == std::string::npos || close < at + kMark.size())
            return;
        const std::lock_guard lock(mutex_);
        said_.push_back(line.substr(at + kMark.size(), close - at - kMark.size()));
    }

    int master_ = -1;
    int terminal_ = -1;
    std::string path_;
    std::thread reader_;
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    std::vector<std::string> said_;
    std::deque<std::string> tail_;
};

std::string quoted(const std::vector<std::string>& said) {
    std::string out;
    for (const std::string& s : said)
        out += "  '" + s + "'\n";
    return out;
}

// One step of a journey: keys pressed this far apart, and what Orca must
// then say, in this order (other words may come between).
struct Step {
    std::string what;
    std::vector<std::string> keys;
    std::vector<std::string> said;
    int keyDelayMs = 0;
};

struct Journey {
    const char* name;
    bool picture; // 110.bmp in the working folder
    std::vector<Step> steps;
};

// The working folder of the journey without a picture: a path of 300
// characters, which the error dialog must speak exactly.
constexpr std::size_t kLongFolder = 300;

fs::path longFolder(const fs::path& base) {
    fs::path dir = base;
    while (dir.string().size() < kLongFolder) {
        const std::size_t room = kLongFolder - dir.string().size() - 1;
        dir /= std::string(std::min<std::size_t>(room, 200), 'f');
    }
    return dir;
}

std::vector<Journey> journeys(const std::string& missingMessage) {
    return {
        {"arrows and where am I",
         true,
         {
             {"the window opens",
              {},
              {"CopyRect   CopyMode frame.", "RadioGroup1 panel.", "cmBlackness.", "not selected radio button"}},
             {"where am I on item 1", {"KP_Enter"}, {"cmBlackness radio button.", "not selected.", "1 of 15 0 (0x00000042)"}},
             {"Up wraps to item 15", {"Up"}, {"cmWhiteness.", "selected radio button"}},
             {"where am I on item 15", {"KP_Enter"}, {"cmWhiteness radio button.", "selected.", "15 of 15 1 (0x00FF0062)"}},
             // 15 wraps to 1, then on to 8. Orca passes over the items it
             // falls behind on, but never ends on a stale one.
             {"eight Downs, 120 ms apart", std::vector<std::string>(8, "Down"), {"cmPatInvert."}, 120},
             {"where am I on item 8", {"KP_Enter"}, {"cmPatInvert radio button.", "selected.", "8 of 15 P XOR D (0x005A0049)"}},
             {"Down", {"Down"}, {"cmPatPaint.", "selected radio button"}},
             // The item's description, its formula and code, joins the position.
             {"where am I on item 9", {"KP_Enter"}, {"cmPatPaint radio button.", "selected.", "9 of 15 P OR (NOT S) OR D (0x00FB0A09)"}},
         }},
        {"tab, check box and the error dialog",
         false,
         {
             {"the window opens", {}, {"CopyRect   CopyMode frame.", "cmBlackness."}},
             {"Tab to the button", {"Tab"}, {"元の画像のみ push button."}},
             {"Tab to the check box", {"Tab"}, {"TImage Transparent check box not checked."}},
             {"where am I on the check box", {"KP_Enter"}, {"TImage Transparent check box not checked."}},
             {"Space checks it and the redraw fails", {"space"}, {"checked", "alert Project1.", missingMessage, "OK push button."}},
             {"Return closes the dialog", {"Return"}, {"TImage Transparent check box checked."}},
             // Read as a person reads the window: the blank picture, which
             // has nothing to say, does not come before the button.
             {"flat review from the top", {"Insert+KP_Home"}, {"元の画像のみ"}},
         }},
    };
}

// The one process `parent` forked (unshare forks once), or 0.
int onlyChildOf(int parent) {
    const std::string task = std::to_string(parent);
    std::ifstream children("/proc/" + task + "/task/" + task + "/children");
    int child = 0;
    return children >> child ? child : 0;
}

// Signals `child` only while it is still `parent`'s: a process-ID taken
// after it ended is some other process's.
void signalChild(int parent, int child, int signal) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (fd < 0)
        return;
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line == "PPid:\t" + std::to_string(parent))
            ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0);
    ::close(fd);
}

class UnderOrca : public DisplayTest {
protected:
    static void SetUpTestSuite() {
        DisplayTest::SetUpTestSuite();
        windowManager_ = std::make_unique<Child>(Child::spawn({"openbox", "--sm-disable"}));
        // As a desktop says a screen reader is on, which makes Qt start its bridge.
        for (const char* property : {"IsEnabled", "ScreenReaderEnabled"})
            if (run({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                     "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", std::string("string:") + property,
                     "variant:boolean:true"}) != 0)
                throw std::runtime_error("cannot turn the accessibility bus on");
    }
    static void TearDownTestSuite() {
        windowManager_.reset();
        DisplayTest::TearDownTestSuite();
    }

    void SetUp() override {
        home_ = std::make_unique<testenv::TempDir>("copymode-orca");
        dir_ = home_->path();
        fs::create_directories(dir_ / "prefs");
        // Orca's settings and caches stay in the test's folder.
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            setenv(var, dir_.c_str(), 1);
        // No speech server: a socket nobody serves, and none started.
        setenv("SPEECHD_ADDRESS", ("unix_socket:" + (dir_ / "no-speech").string()).c_str(), 1);
        setenv("SPEECHD_CMD", "/bin/false", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_SCALE_FACTOR");
    }
    void TearDown() override {
        program_.kill();
        stopOrca();
        home_.reset();
    }

    // Orca refuses to start while it sees another Orca of its user anywhere
    // on the machine (and its --replace kills them all): in a process-ID
    // namespace of its own it sees none. If the test dies, unshare dies
    // with it, and Orca and the namespace with unshare.
    void startOrca(Speech& speech) {
        std::vector<std::string> argv{"unshare", "--pid", "--fork", "--kill-child", "--mount-proc"};
        if (::geteuid() != 0)
            argv.emplace_back("--map-current-user");
        argv.insert(argv.end(), {"--", "orca", "-u", (dir_ / "prefs").string(), "--debug-file", speech.logPath()});
        orca_ = Child::spawn(argv);
        ASSERT_TRUE(speech.await(0, {"Screen reader on."}, 60s))
            << "Orca did not start (" << (orca_.running() ? "still running" : "ended") << "); it said:\n"
            << quoted(speech.all()) << "its log ends:\n" << speech.tail();
    }
    // Orca is stopped as a desktop stops it, so that it puts the keyboard
    // map back; unshare, which passes no signal on, reaps it and ends.
    void stopOrca() {
        if (orca_.running()) {
            if (const int inside = onlyChildOf(orca_.pid()); inside > 0)
                signalChild(orca_.pid(), inside, SIGTERM);
            if (!orca_.wait(10s))
                ::kill(orca_.pid(), SIGKILL);
        }
        orca_.kill();
    }

    std::unique_ptr<testenv::TempDir> home_;
    fs::path dir_;
    Child orca_;
    Child program_;
    static inline std::unique_ptr<Child> windowManager_;
};

TEST_F(UnderOrca, JourneysSayWhatTheWindowShows) {
    const fs::path folder = longFolder(dir_ / "work");
    ASSERT_EQ(folder.string().size(), kLongFolder);
    // The dialog's message, every character of the path; Orca speaks its
    // closing full stop as a pause.
    const std::string missing = "ファイル " + (folder / "110.bmp").string() + " は開けません。 " + std::strerror(ENOENT) + " ";
    for (const Journey& journey : journeys(missing)) {
        SCOPED_TRACE(journey.name);
        fs::create_directories(folder);
        fs::remove(folder / "110.bmp");
        if (journey.picture)
            writeBmp(folder / "110.bmp", sample::makeSample());
        Speech speech;
        startOrca(speech);
        if (HasFatalFailure())
            return;
        std::size_t mark = speech.count();
        program_ = Child::spawn({COPYMODE_PROJECT1}, folder);
        for (const Step& step : journey.steps) {
            if (!step.keys.empty()) {
                mark = speech.count();
                std::vector<std::string> xdotool{"xdotool", "key", "--delay", std::to_string(step.keyDelayMs)};
                xdotool.insert(xdotool.end(), step.keys.begin(), step.keys.end());
                ASSERT_EQ(run(xdotool), 0) << step.what;
            }
            EXPECT_TRUE(speech.await(mark, step.said, 15s))
                << step.what << ": expected, in this order:\n" << quoted(step.said) << "Orca said:\n"
                << quoted(speech.since(mark));
            if (HasFailure())
                break;
        }
        // Nothing a person does not see: no object's programmer name, and the
        // message with no character put in.
        for (const std::string& s : speech.all()) {
            for (const char* hidden : {"Panel1", "Image1", "Form1", "\u200b"})
                EXPECT_EQ(s.find(hidden), std::string::npos) << "Orca said '" << s << "'";
        }
        program_.kill();
        stopOrca();
        if (HasFailure())
            return;
    }
}

} // namespace
} // namespace e2e

int main(int argc, char** argv) {
    if (const auto status = e2e::missingTool({"Xvfb", "xdotool", "dbus-run-session", "dbus-send", "orca", "openbox", "unshare"}))
        return *status;
    if (const auto status = e2e::inPrivateSession(argc, argv))
        return *status;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
