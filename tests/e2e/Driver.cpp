#include "Driver.h"

#include "raster/BmpEncode.h"
#include "CiEnvironment.h"
#include "Expected.h"
#include "vcl/Controls.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Folds a waitpid status into one number as shells do: exit(3) gives 3, death by SIGKILL (9) gives
// 137 and by SIGTERM (15) gives 143. Anything else gives -1.
int decodeStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

// ---------------------------------------------------------------- Child

Child Child::spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd, int extraFd) {
    // Built before the fork, because the child may not allocate memory. The pointers refer into
    // argv's strings, which live until exec replaces the child's memory.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Taken before the fork, so the child can tell whether its parent is still the same process.
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0)
        fail("fork failed: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will come. The child has
        // then been handed to another parent, so it leaves by itself.
        if (getppid() != parent)
            _exit(127);
        // Leaves stdin, stdout and stderr open, and extraFd if one was given. Other inherited
        // descriptors below 256 are closed, so a child does not hold open a pipe end whose closing
        // somebody waits for.
        for (int fd = 3; fd < 256; ++fd)
            if (fd != extraFd)
                ::close(fd);
        // A failure here or in exec is not thrown in the parent. It shows up later as an ordinary
        // exit status, 126 for the folder and 127 for the program.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        execvp(args[0], args.data());
        // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be written twice.
        _exit(127);
    }
    Child child;
    child.pid_ = pid;
    return child;
}

// The source gives up the pid, so its destructor does not kill the process that now belongs here.
Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The process owned so far is ended and reaped first; overwriting pid_ would leave it
        // running with no owner.
        kill();
        pid_ = other.pid_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

Child::~Child() { kill(); }

// Asks without blocking, and reaps the process if it has ended. A pid can be reaped just once, so
// the status is kept in status_ and later calls answer from there. An error from waitpid also
// counts as not running.
bool Child::running() {
    if (pid_ < 0 || status_)
        return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = decodeStatus(status);
        return false;
    }
    return r == 0;
}

// Polls running(), which fills status_ when the process ends. The result is also empty for a Child
// that holds no process, not just on a timeout.
std::optional<int> Child::wait(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (running()) {
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    return status_;
}

// Asks with SIGTERM, allows 3 seconds, then forces the end with SIGKILL and blocks until the
// process is reaped. Calling it again does nothing, because pid_ is -1 by then. A status that
// wait() or running() already collected is kept, but one forced by SIGKILL is not recorded.
void Child::kill() {
    if (pid_ < 0)
        return;
    if (running()) {
        ::kill(pid_, SIGTERM);
        if (!wait(3s)) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    pid_ = -1;
}

// On a timeout the local Child is destroyed on return, which kills the command, so nothing keeps
// running behind a result of -1.
int run(const std::vector<std::string>& argv, Clock::duration timeout) {
    Child child = Child::spawn(argv);
    const auto status = child.wait(timeout);
    return status ? *status : -1;
}

bool inPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string dirs = path;
    std::size_t start = 0;
    // With "/usr/bin:/bin" the pieces start at 0 and 9; the second ends at 13, the string's size,
    // and start becomes 14, which ends the loop. The <= lets an empty last entry be tried too. An
    // empty entry leaves just the program's name, looked up in the current folder, as PATH defines
    // it.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::optional<int> missingTool(std::initializer_list<const char*> tools)
{
    // Stops at the first tool not found, so the message names that one even if several are
    // missing.
    for (const char* tool : tools)
        if (!inPath(tool))
            return testenv::missingPrerequisite(std::string(tool) + " is not installed");
    return std::nullopt;
}

// Runs twice: the outer process starts dbus-run-session with this same program, and the inner one
// finds the marker variable and returns nothing so that the tests go ahead. Without the marker
// each run would start another.
std::optional<int> inPrivateSession(int argc, char** argv) {
    constexpr char kInside[] = "COPYMODE_PRIVATE_SESSION";
    if (std::getenv(kInside)) {
        // An address inherited from the caller's session would lead to a bus outside this private
        // one.
        unsetenv("AT_SPI_BUS_ADDRESS");
        return std::nullopt;
    }
    if (!inPath("dbus-run-session"))
        return testenv::missingPrerequisite("dbus-run-session is not installed");
    // mkdtemp replaces the X's in place and creates the folder with access for its owner alone, as
    // XDG_RUNTIME_DIR requires.
    std::string runtime = (std::filesystem::temp_directory_path() / "copymode-session-XXXXXX").string();
    if (!::mkdtemp(runtime.data()))
        return testenv::missingPrerequisite("a private runtime folder could not be made");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv(kInside, "1", 1);
    // The link is resolved here, because opened inside dbus-run-session it would name that program
    // instead. The full path also works when argv[0] is a relative name.
    std::vector<std::string> args{"dbus-run-session", "--", std::filesystem::read_symlink("/proc/self/exe").string()};
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    Child session = Child::spawn(args);
    // ctest's own timeout ends a run that hangs; this process dies with it
    // and takes the session along.
    const std::optional<int> status = session.wait(std::chrono::hours(1));
    // Removed after the session has ended, since its sockets may live there. A failure to remove
    // the folder does not change the test's result.
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    // No status within the hour counts as a failure.
    return status.value_or(1);
}

// ------------------------------------------------------- VirtualDisplay

struct VirtualDisplay::XDisplay {
    // Defined here so that Driver.h needs no Xlib header, whose macros, such as None and Success,
    // would reach each file that includes it. The atoms are looked up once, when the connection is
    // made.
    Display* display = nullptr;
    Atom netWmName = None;
    Atom utf8String = None;
    Atom wmProtocols = None;
    Atom wmDeleteWindow = None;
};

VirtualDisplay::VirtualDisplay(const std::string& screen) {
    // The server inherits the write end through extraFd. This process closes its own copy right
    // after the spawn, so that read() reports end of file, rather than waiting, if the server dies
    // without answering.
    int fds[2];
    if (pipe(fds) != 0)
        fail("pipe failed");
    // The server writes the display number it chose once it accepts clients.
    server_ = Child::spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                            "-noreset"},
                           {}, fds[1]);
    ::close(fds[1]);

    std::string number;
    const auto deadline = Clock::now() + 20s;
    while (number.empty() || number.back() != '\n') {
        // Recomputed for each byte, so the 20 seconds bound the whole answer. A remainder of zero
        // or less must not reach poll, which takes a negative timeout as waiting for ever.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char c = 0;
        if (read(fds[0], &c, 1) != 1)
            break;
        number.push_back(c);
    }
    ::close(fds[0]);
    // The newline proves that the number is complete: "1" could be the start of "12". A reply of
    // "99\n" becomes the display name ":99".
    if (number.empty() || number.back() != '\n')
        fail("Xvfb did not report a display");
    number.pop_back();
    name_ = ":" + number;
    setenv("DISPLAY", name_.c_str(), 1);
    // Without one, Qt makes itself a runtime folder in TMPDIR and leaves it there.
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        runtime_ = std::make_unique<testenv::TempDir>("copymode-runtime");
        setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
    }

    x_ = new XDisplay;
    x_->display = XOpenDisplay(name_.c_str());
    // The destructor does not run for an object whose constructor throws, so x_ is freed by hand.
    // The members already built, server_ among them, clean up after themselves.
    if (!x_->display) {
        delete x_;
        x_ = nullptr;
        fail("cannot connect to " + name_);
    }
    x_->netWmName = XInternAtom(x_->display, "_NET_WM_NAME", False);
    x_->utf8String = XInternAtom(x_->display, "UTF8_STRING", False);
    x_->wmProtocols = XInternAtom(x_->display, "WM_PROTOCOLS", False);
    x_->wmDeleteWindow = XInternAtom(x_->display, "WM_DELETE_WINDOW", False);
}

VirtualDisplay::~VirtualDisplay() {
    // The connection closes before the server stops, because Xlib ends the whole process when it
    // finds its connection broken.
    if (x_) {
        XCloseDisplay(x_->display);
        delete x_;
    }
    server_.kill();
    // runtime_ is set only if the constructor set the variable, so a value that came from the
    // caller stays. The folder itself goes with the member, after the server has stopped.
    if (runtime_)
        unsetenv("XDG_RUNTIME_DIR");
}

namespace {

// Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME; a window with neither has an
// empty title. The length 1024 counts 32-bit units, so up to 4096 bytes are read.
std::string titleOf(Display* d, Window w, Atom netWmName, Atom utf8) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // Success alone does not mean the property exists: for a missing one the call also succeeds,
    // with type None. Hence the checks of type and format.
    if (XGetWindowProperty(d, w, netWmName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data && type == utf8 && format == 8) {
        title.assign(reinterpret_cast<char*>(data), count);
    } else {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    if (data)
        XFree(data);
    return title;
}

} // namespace

std::vector<WindowGeometry> VirtualDisplay::windowsTitled(const std::string& title) {
    Display* d = x_->display;
    // Windows may vanish while we look at them; ignore the errors that causes.
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::vector<WindowGeometry> found;
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned int count = 0;
    // Looks at direct children of the root, where top-level windows sit when no window manager
    // wraps them in frames. They come in stacking order, lowest first.
    if (XQueryTree(d, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attrs;
            // The call fails for a window that has gone since the list was made; one that is not
            // yet mapped, or is hidden, is skipped as well.
            if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable)
                continue;
            if (titleOf(d, children[i], x_->netWmName, x_->utf8String) != title)
                continue;
            WindowGeometry g;
            g.id = children[i];
            Window unused = 0;
            // Translating the window's own (0, 0) gives the corner of its client area on the root,
            // so a border does not shift it.
            XTranslateCoordinates(d, children[i], root, 0, 0, &g.x, &g.y, &unused);
            g.width = attrs.width;
            g.height = attrs.height;
            found.push_back(g);
        }
        XFree(children);
    }
    // Errors arrive some time after their requests. XSync brings them in while the ignoring
    // handler is still set; later they would reach the previous one, and Xlib's default handler
    // ends the process.
    XSync(d, False);
    XSetErrorHandler(previous);
    return found;
}

// Looks before it checks the time, so even a zero timeout gets one try. With several windows of
// that title it returns the lowest in the stack.
std::optional<WindowGeometry> VirtualDisplay::waitForWindow(const std::string& title, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto windows = windowsTitled(title);
        if (!windows.empty())
            return windows.front();
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

bool VirtualDisplay::waitUntilGone(const std::string& title, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!windowsTitled(title).empty()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool VirtualDisplay::hasKeyboard(unsigned long window) {
    Display* d = x_->display;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    const Window root = DefaultRootWindow(d);
    // On the root window (where it reverts when its window goes), the focus
    // sends keys to the window under the pointer, as PointerRoot does.
    if (focus == PointerRoot || focus == root) {
        Window rootReturn = None, child = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        // XQueryPointer gives the root's child under the pointer, or None over bare background, in
        // which case no window has the keyboard.
        focus = XQueryPointer(d, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask) ? child : None;
    }
    // Up from the focus to the top-level window that holds it.
    while (focus != None && focus != root && focus != window) {
        Window rootReturn = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, focus, &rootReturn, &parent, &children, &count))
            focus = None;
        else
            focus = parent;
        // The list of children is not used, but Xlib allocates it and the caller has to free it.
        if (children)
            XFree(children);
    }
    XSync(d, False);
    XSetErrorHandler(previous);
    return focus == window;
}

bool VirtualDisplay::waitForKeyboard(unsigned long window, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!hasKeyboard(window)) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Reads the root window, so the picture holds whatever is visible there, including another window
// lying on top. The rectangle must lie wholly on the screen, or the server refuses the request.
raster::Pixmap VirtualDisplay::grab(int x, int y, int width, int height) {
    Display* d = x_->display;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        fail("XGetImage failed");
    raster::Pixmap out(width, height);
    // The server's byte order, which a test running big-endian does not share.
    constexpr int kNativeOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    // When the server's pixels are 32 bits wide, in this machine's byte order and laid out as
    // 0xRRGGBB, rows can be read as plain integers. Otherwise XGetPixel unpacks them one by one,
    // which is slower.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == kNativeOrder && image->red_mask == 0xFF0000 &&
                        image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
    for (int row = 0; row < height; ++row) {
        raster::Pixel* dst = out.row(row);
        if (direct) {
            // Rows are bytes_per_line apart, which may be more than the width needs. The unused
            // bits of a pixel have no defined value, so they are masked off and alpha is set,
            // letting pictures compare equal.
            const auto* src = reinterpret_cast<const std::uint32_t*>(image->data + row * image->bytes_per_line);
            for (int col = 0; col < width; ++col)
                dst[col] = raster::kAlphaMask | (src[col] & raster::kColourMask);
        } else {
            for (int col = 0; col < width; ++col)
                dst[col] = raster::kAlphaMask | (static_cast<raster::Pixel>(XGetPixel(image, col, row)) & raster::kColourMask);
        }
    }
    XDestroyImage(image);
    return out;
}

std::vector<std::string> VirtualDisplay::iconSizes(unsigned long window) {
    const Atom icon = XInternAtom(x_->display, "_NET_WM_ICON", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<std::string> sizes;
    if (XGetWindowProperty(x_->display, window, icon, 0, 1L << 24, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        // Xlib hands 32-bit items over as longs: width, height, pixels...
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        // Icons follow one another. For 16x16 and 32x32 the count is 1284: the first takes items 0
        // to 257, i becomes 258, and the second ends exactly at 1284.
        for (unsigned long i = 0; i + 2 <= count;) {
            const unsigned long w = items[i], h = items[i + 1];
            sizes.push_back(std::to_string(w) + "x" + std::to_string(h));
            // Stops at an empty icon or one that claims more pixels than remain, after its size
            // has been listed. The subtraction cannot wrap, since the loop condition ensures i + 2
            // <= count.
            if (w == 0 || h == 0 || w * h > count - i - 2)
                break;
            i += 2 + w * h;
        }
    }
    if (data)
        XFree(data);
    return sizes;
}

// Sends the WM_DELETE_WINDOW message of the WM_PROTOCOLS convention. With an empty event mask it
// goes to the client that created the window. This is a request: the program decides what to do,
// so a caller has to wait for the result.
void VirtualDisplay::requestClose(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x_->wmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x_->wmDeleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_->display, window, False, NoEventMask, &event);
    XSync(x_->display, False);
}

// ------------------------------------------------------------------ App

App::App(VirtualDisplay& display, const std::filesystem::path& program, const std::filesystem::path& cwd, int scale,
         const std::vector<std::string>& arguments)
    : display_(display), scale_(scale) {
    // The program must show on our server, whatever the caller's session uses.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    if (scale == 1)
        unsetenv("QT_SCALE_FACTOR");
    else
        setenv("QT_SCALE_FACTOR", std::to_string(scale).c_str(), 1);
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    child_ = Child::spawn(argv, cwd);
    const auto window = display_.waitForWindow(kWindowTitle, 20s);
    if (!window)
        fail("the window \"" + std::string(kWindowTitle) + "\" did not appear");
    window_ = *window;
    waitForFirstPaint();
}

void App::waitForFirstPaint() {
    // Mapped is not painted: wait until the panel shows its controls and the
    // image area the same plain colour as the panel's margin.
    const auto deadline = Clock::now() + 10s;
    for (;;) {
        const raster::Pixmap shot = grabWindow();
        // The point (2, 2) lies outside the controls, which begin at x = 7 and y = 8 in form
        // pixels, so it shows the panel's bare colour.
        const raster::Pixel margin = shot.pixel(2, 2);
        bool panelDrawn = false;
        for (int y = 0; y < shot.height() && !panelDrawn; ++y)
            for (int x = 0; x < imageLeft() && !panelDrawn; ++x)
                panelDrawn = shot.pixel(x, y) != margin;
        bool areaPlain = true;
        for (int y = 0; y < shot.height() && areaPlain; ++y)
            for (int x = imageLeft(); x < shot.width() && areaPlain; ++x)
                areaPlain = shot.pixel(x, y) == margin;
        // Both must hold in the same screenshot. A window of one plain colour fails the first
        // test, and an image area not yet painted in the margin's colour fails the second.
        if (panelDrawn && areaPlain)
            return;
        if (Clock::now() >= deadline)
            fail("the window was not painted with a plain image area in time");
        std::this_thread::sleep_for(10ms);
    }
}

// A program still running is not asked to close here; child_'s destructor kills it.
App::~App() = default;

void App::clickAt(int x, int y) {
    // No --sync: it never returns when the pointer is already there. The
    // server handles the move before the click either way. Without --delay 0
    // xdotool waits 100 ms after every click.
    const std::vector<std::string> click = {"mousemove", std::to_string(window_.x + x), std::to_string(window_.y + y),
                                            "click", "--delay", "0", "1"};
    // Inside a burst the words are just appended, as xdotool takes a chain of commands on one
    // command line.
    if (burst_) {
        burst_->insert(burst_->end(), click.begin(), click.end());
        return;
    }
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), click.begin(), click.end());
    const int status = run(argv);
    if (status != 0)
        fail("xdotool click failed with status " + std::to_string(status));
}

// An empty list differs from no list: its presence is what makes clickAt hold clicks back. Calling
// this again drops those already held.
void App::beginBurst() { burst_.emplace(); }

// Needs a beginBurst() before it, as burst_ is read without a check. The burst is cleared before
// the run, so clicks go out singly again even if this throws. The longer limit covers the whole
// chain.
void App::sendBurst() {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), burst_->begin(), burst_->end());
    burst_.reset();
    const int status = run(argv, 60s);
    if (status != 0)
        fail("xdotool burst failed with status " + std::to_string(status));
}

void App::clickButton() {
    // The button's middle: 7 + 50 and 8 + 12 give (57, 20) from the window's corner.
    clickAt(layout::kButton.left + layout::kButton.width / 2, layout::kButton.top + layout::kButton.height / 2);
}

void App::clickCheckBox() {
    // On the box itself, left of the caption.
    clickAt(layout::kCheckBox.left + 7, layout::kCheckBox.top + layout::kCheckBox.height / 2);
}

layout::Box layout::radioItem(int index) {
    const vcl::RadioItemBox b = vcl::radioItemBox(kRadioGroup.width, kRadioGroup.height, kItems, index);
    return {b.left, b.top, b.width, b.height};
}

void App::clickItem(int index) {
    // Aim at the middle of the item's box, a third of the way in: on its caption text.
    const auto& g = layout::kRadioGroup;
    const layout::Box b = layout::radioItem(index);
    clickAt(g.left + b.left + b.width / 3, g.top + b.top + b.height / 2);
}

void App::pointAtWindow() {
    const int status = run({"xdotool", "mousemove", std::to_string(window_.x + imageLeft() + 20),
                            std::to_string(window_.y + 20)});
    if (status != 0)
        fail("xdotool mousemove failed with status " + std::to_string(status));
}

void App::key(const std::string& keysym) { sendKey(window_.id, keysym); }

void App::keyToDialog(const std::string& title, const std::string& keysym) {
    const auto dialog = display_.waitForWindow(title, 20s);
    if (!dialog)
        fail("no window titled \"" + title + "\" to send " + keysym + " to");
    sendKey(dialog->id, keysym);
}

// xdotool sends the key to whichever window has the keyboard, not to a named one, so the wait must
// come first.
void App::sendKey(unsigned long window, const std::string& keysym) {
    if (!display_.waitForKeyboard(window, 20s))
        fail("the keyboard did not come to the window for " + keysym);
    const int status = run({"xdotool", "key", keysym});
    if (status != 0)
        fail("xdotool key " + keysym + " failed with status " + std::to_string(status));
}

raster::Pixmap App::grabImageArea() {
    return display_.grab(window_.x + imageLeft(), window_.y, imageAreaWidth(), imageAreaHeight());
}

raster::Pixmap App::grabWindow() { return display_.grab(window_.x, window_.y, window_.width, window_.height); }

// If the program does not end in time the result is empty and the process stays with child_, to be
// killed when the App goes.
std::optional<int> App::close(Clock::duration timeout) {
    display_.requestClose(window_.id);
    return child_.wait(timeout);
}

raster::Pixmap awaitImageArea(App& app, const raster::Pixmap& expected, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    raster::Pixmap actual = app.grabImageArea();
    // A mismatch at the deadline is not thrown here; the caller sees it in the returned picture.
    // At least one grab is made, however short the timeout.
    while (compare(actual, expected).count != 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(15ms);
        actual = app.grabImageArea();
    }
    return actual;
}

Difference differenceShown(App& app, const raster::Pixmap& picture, const Scene& scene, raster::Pixel windowColour) {
    const raster::Pixmap expected =
        expectedArea(picture, scene, app.imageAreaWidth(), app.imageAreaHeight(), windowColour);
    return compare(awaitImageArea(app, expected), expected);
}

void writeBmp(const std::filesystem::path& path, const raster::Pixmap& image) {
    const auto bytes = raster::encodeBmp24(image);
    // Truncating drops the old contents, so a smaller picture leaves no bytes of a larger one at
    // the end.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace e2e
