#pragma once

// Drives the real program on a private X server the way a person would:
// the pointer and keyboard through xdotool, eyes through screenshots of the
// root window. Nothing is asked of the program itself.

#include "TempDir.h"
#include "raster/Pixmap.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A child process that is killed and reaped with its owner, and dies with
// the test if the test dies first.
class Child {
public:
    Child() = default;
    // argv[0] is looked up in PATH. extraFd, when not -1, stays open in the child.
    static Child spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
                       int extraFd = -1);
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    int pid() const { return pid_; }
    bool running();
    // The exit status (the signal number + 128 for a signal), or nothing on timeout.
    std::optional<int> wait(Clock::duration timeout);
    void kill();

private:
    int pid_ = -1;
    std::optional<int> status_;
};

// Runs a command to its end (bounded); returns its exit status, -1 on timeout.
int run(const std::vector<std::string>& argv, Clock::duration timeout = 10s);

bool inPath(const std::string& program);
// The exit status for a missing tool (a failure under CI), or nothing when
// all are installed.
std::optional<int> missingTool(std::initializer_list<const char*> tools);

// Runs this test program again inside a D-Bus session of its own, with a
// runtime folder of its own (the accessibility bus puts its socket there), so
// runs side by side share no bus. In the launching process it returns the
// status to exit with; inside the session, nothing.
std::optional<int> inPrivateSession(int argc, char** argv);

struct WindowGeometry {
    unsigned long id = 0;
    int x = 0; // client area on the root window
    int y = 0;
    int width = 0;
    int height = 0;
};

// An Xvfb server on a display number it picks itself, with one connection of
// our own for screenshots and window lookups. DISPLAY is set for children.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const std::string& screen = "1024x768x24");
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }

    // Viewable top-level windows whose title is exactly `title`.
    std::vector<WindowGeometry> windowsTitled(const std::string& title);
    std::optional<WindowGeometry> waitForWindow(const std::string& title, Clock::duration timeout = 10s);
    bool waitUntilGone(const std::string& title, Clock::duration timeout = 10s);
    // Whether a key pressed now goes to `window` (a top-level window): the
    // input focus is on it or inside it, or follows the pointer onto it.
    bool hasKeyboard(unsigned long window);
    bool waitForKeyboard(unsigned long window, Clock::duration timeout = 10s);

    raster::Pixmap grab(int x, int y, int width, int height);
    // The icon sizes a window offers the desktop (_NET_WM_ICON), as "WxH".
    std::vector<std::string> iconSizes(unsigned long window);
    // Asks the window to close as a window manager's close box would.
    void requestClose(unsigned long window);

private:
    struct XDisplay;
    Child server_;
    std::unique_ptr<testenv::TempDir> runtime_;
    std::string name_;
    XDisplay* x_ = nullptr;
};

// The program's window, laid out as the form defines it (client coordinates).
namespace layout {
inline constexpr int kClientWidth = 346;
inline constexpr int kClientHeight = 353;
inline constexpr int kImageLeft = 134;
struct Box { int left, top, width, height; };
inline constexpr Box kButton{7, 8, 100, 25};
inline constexpr Box kCheckBox{12, 39, 110, 17};
inline constexpr Box kRadioGroup{7, 65, 120, 281};
inline constexpr int kItems = 15;
// Item `index` of the radio group, in the group's own coordinates.
Box radioItem(int index);
} // namespace layout

// One run of Project1 in a working directory of the test's choosing.
class App {
public:
    // `scale` is QT_SCALE_FACTOR: the window's device pixels per form pixel;
    // `arguments` follow the program's name.
    App(VirtualDisplay& display, const std::filesystem::path& program, const std::filesystem::path& cwd,
        int scale = 1, const std::vector<std::string>& arguments = {});
    ~App();

    const WindowGeometry& window() const { return window_; }

    // Controls, clicked where a person would click them.
    void clickButton();
    void clickCheckBox();
    void clickItem(int index);
    // A key to the window, once it has the keyboard.
    void key(const std::string& keysym);
    // A key to the dialog titled `title`, once it is mapped and has the
    // keyboard: a key sent earlier goes to the window it blocks, and is lost.
    void keyToDialog(const std::string& title, const std::string& keysym);
    // Clicks from beginBurst() on are held back, then sent by sendBurst()
    // from one xdotool, as fast as the server takes them.
    void beginBurst();
    void sendBurst();
    // Rests the pointer on the image area, clicking nothing: with no window
    // manager the keyboard goes to the window under the pointer.
    void pointAtWindow();

    raster::Pixmap grabImageArea();
    raster::Pixmap grabWindow();
    int imageAreaWidth() const { return window_.width - imageLeft(); }
    int imageLeft() const { return layout::kImageLeft * scale_; }
    int imageAreaHeight() const { return window_.height; }

    // Closes the window and returns the exit status (nothing if it hung).
    std::optional<int> close(Clock::duration timeout = 10s);
    bool running() { return child_.running(); }

private:
    void clickAt(int x, int y);
    void sendKey(unsigned long window, const std::string& keysym);
    void waitForFirstPaint();

    VirtualDisplay& display_;
    int scale_;
    Child child_;
    WindowGeometry window_;
    std::optional<std::vector<std::string>> burst_;
};

inline constexpr const char* kWindowTitle = "CopyRect   CopyMode";
inline constexpr const char* kDialogTitle = "Project1";

// Grabs the image area until it equals `expected` or `timeout` passes; the
// last grab is returned either way, for the caller to compare or report.
// Bounded generously: a busy machine of two cores may take seconds to draw.
raster::Pixmap awaitImageArea(App& app, const raster::Pixmap& expected, Clock::duration timeout = 20s);

struct Scene;
struct Difference;
// Waits as above for the image area to show `scene` of `picture`, drawn on
// `windowColour`, and tells how the last grab differs from it.
Difference differenceShown(App& app, const raster::Pixmap& picture, const Scene& scene, raster::Pixel windowColour);

// Writes `image` as a 24-bit BMP; throws when the file cannot be written.
void writeBmp(const std::filesystem::path& path, const raster::Pixmap& image);

} // namespace e2e
