// The picture a person names: on the command line (relative, in other
// scripts, missing, a folder) or by a drop from another program, and what
// Ctrl+C gives a real clipboard client.

#include "CiEnvironment.h"
#include "DisplayTest.h"
#include "Driver.h"
#include "Expected.h"
#include "Sample.h"
#include "raster/Bmp.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a real clipboard client gets for `target`, once there is something
// (bounded): the program answers from its event loop, after the key.
std::vector<std::uint8_t> pasted(const fs::path& dir, const std::string& target) {
    const fs::path out = dir / "pasted";
    const std::string command = "exec xclip -selection clipboard -t '" + target + "' -o >'" + out.string() + "'";
    const auto deadline = Clock::now() + 10s;
    for (;;) {
        if (run({"sh", "-c", command}) == 0 && fs::file_size(out) > 0)
            break;
        if (Clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(50ms);
    }
    std::vector<std::uint8_t> bytes = bytesOf(out);
    fs::remove(out);
    return bytes;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

raster::Pixmap fromQImage(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    raster::Pixmap out(rgb.width(), rgb.height(), 0);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            out.setPixel(x, y, rgb.pixel(x, y) | raster::kAlphaMask);
    return out;
}

// A picture unlike the sample: 60 x 50, every pixel distinct, its
// bottom-left colour also inside it.
raster::Pixmap ownPicture() {
    raster::Pixmap p(60, 50, 0);
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            p.setPixel(x, y, raster::rgb(static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5), 0x40));
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 20; ++x)
            p.setPixel(x, y, p.pixel(0, p.height() - 1));
    return p;
}

std::string percentEncoded(const std::string& path) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || std::strchr("/-._~", ch)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

enum class DropResult { Taken, Refused, NoAnswer };

// A drag source as a file manager is one: owns the XDND selection with
// `uriList` as text/uri-list, enters `target`, moves to the root point
// (x, y) offering the copy action, and drops there if the target accepts;
// answers the target's requests for the data all along.
DropResult xdndDrop(const std::string& displayName, unsigned long target, int x, int y, const std::string& uriList) {
    Display* dpy = XOpenDisplay(displayName.c_str());
    if (!dpy)
        throw std::runtime_error("cannot connect to " + displayName);
    const auto atom = [dpy](const char* name) { return XInternAtom(dpy, name, False); };
    const Window source = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy, atom("XdndSelection"), source, CurrentTime);
    const auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = dpy;
        e.xclient.window = target;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(dpy, target, False, NoEventMask, &e);
        XFlush(dpy);
    };
    // Events until `message` comes to the source (its first data word after
    // the window), serving the data meanwhile; nothing on timeout.
    const auto await = [&](const char* message) -> std::optional<long> {
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            if (!XPending(dpy)) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            XEvent e{};
            XNextEvent(dpy, &e);
            if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                reply.xselection.property = 0;
                if (r.target == atom("text/uri-list")) {
                    XChangeProperty(dpy, r.requestor, r.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(uriList.data()),
                                    static_cast<int>(uriList.size()));
                    reply.xselection.property = r.property;
                }
                XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
                XFlush(dpy);
            } else if (e.type == ClientMessage && e.xclient.message_type == atom(message)) {
                return e.xclient.data.l[1];
            }
        }
        return std::nullopt;
    };
    send("XdndEnter", 5L << 24, static_cast<long>(atom("text/uri-list")), 0, 0);
    send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(atom("XdndActionCopy")));
    DropResult result = DropResult::NoAnswer;
    if (const std::optional<long> status = await("XdndStatus")) {
        if (*status & 1) {
            send("XdndDrop", 0, CurrentTime, 0, 0);
            const std::optional<long> finished = await("XdndFinished");
            result = finished ? (*finished & 1 ? DropResult::Taken : DropResult::Refused) : DropResult::NoAnswer;
        } else {
            send("XdndLeave", 0, 0, 0, 0);
            result = DropResult::Refused;
        }
    }
    XDestroyWindow(dpy, source);
    XCloseDisplay(dpy);
    return result;
}

class Picture : public ProgramTest {
protected:
    App& start(const fs::path& cwd, const std::vector<std::string>& arguments) {
        app_ = std::make_unique<App>(*display_, COPYMODE_PROJECT1, cwd, 1, arguments);
        windowColour_ = app_->grabImageArea().pixel(0, 0);
        return *app_;
    }

    void expectArea(const raster::Pixmap& picture, const Scene& scene) {
        const Difference d = differenceShown(*app_, picture, scene, windowColour_);
        ASSERT_EQ(d.count, 0) << describe(scene) << ": " << describe(d);
    }

    // The error dialog's message, through Ctrl+C in the dialog and the
    // clipboard, then the dialog closed.
    std::string dialogMessage() {
        app_->keyToDialog(kDialogTitle, "ctrl+c");
        const std::string copied = text(pasted(dir_, "UTF8_STRING"));
        app_->keyToDialog(kDialogTitle, "Return");
        EXPECT_TRUE(display_->waitUntilGone(kDialogTitle)) << "Enter did not close the dialog";
        return copied;
    }

    raster::Pixel windowColour_ = 0;
};

// Named relative to the folder it starts in, from another folder, with
// spaces and other scripts: that file, not the folder's 110.bmp, under the
// button and a mode.
TEST_F(Picture, ARelativeNameFromAnotherFolderIsWhatEveryRedrawReads) {
    const fs::path startIn = dir_ / "start here";
    const fs::path pictures = dir_ / "写真 フォルダ";
    fs::create_directories(startIn);
    fs::create_directories(pictures);
    writeBmp(startIn / "110.bmp", sample::makeSample());
    const raster::Pixmap mine = ownPicture();
    writeBmp(pictures / "my picture ü.bmp", mine);

    App& app = start(startIn, {"../写真 フォルダ/my picture ü.bmp"});
    app.clickButton();
    expectArea(mine, baseOnly(false));
    app.clickItem(12);
    expectArea(mine, composite(12, false));
    EXPECT_TRUE(display_->windowsTitled(kDialogTitle).empty()) << "an error dialog is open";
}

// FILE among Qt's options, where no display is needed to judge the line: one
// FILE is taken wherever it stands, a second is refused, as is an option
// after it.
TEST_F(Picture, OneFileIsTakenAmongTheOptionsAndASecondIsRefused) {
    struct Case {
        const char* arguments;
        int status;
        const char* err;
    };
    for (const Case& c : {Case{"'a b.bmp' 'c.bmp'", 2, "extra operand 'c.bmp'"},
                          Case{"'a b.bmp' --bogus", 2, "unrecognized option '--bogus'"},
                          Case{"-style fusion 'a b.bmp'", 1, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
                          Case{"'a b.bmp' -display :999", 1, "cannot open the display \":999\""}}) {
        SCOPED_TRACE(c.arguments);
        const std::string command = std::string("unset DISPLAY WAYLAND_DISPLAY; cd '") + dir_.string() + "' && exec '" +
                                    COPYMODE_PROJECT1 + "' " + c.arguments + " 2>err";
        EXPECT_EQ(run({"sh", "-c", command}), c.status);
        const std::string err = text(bytesOf(dir_ / "err"));
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
}

// A name that is no picture fails at the redraw, named as given joined to
// the working folder, and the window stays usable.
TEST_F(Picture, AMissingFileOrAFolderFailsAtTheRedrawNamedAsGiven) {
    fs::create_directories(dir_ / "a folder.bmp");
    writeBmp(dir_ / "110.bmp", sample::makeSample());
    for (const auto& [name, error] : {std::pair{"missing 画像.bmp", ENOENT}, std::pair{"a folder.bmp", EISDIR}}) {
        SCOPED_TRACE(name);
        App& app = start(dir_, {name});
        app.clickButton();
        ASSERT_TRUE(display_->waitForWindow(kDialogTitle)) << "no error dialog";
        const std::string message = "ファイル " + (dir_ / name).string() + " は開けません。 " + std::strerror(error);
        const std::string copied = dialogMessage();
        EXPECT_NE(copied.find(message), std::string::npos) << copied;
        EXPECT_NE(copied.find(kDialogTitle), std::string::npos) << copied;
        EXPECT_EQ(app.close(), std::optional<int>(0));
    }
}

// A name given in the locale's encoding (EUC-JP here) is the file's bytes,
// and the error shows it converted, as it shows the working folder's.
TEST_F(Picture, ANameInTheLocalesEncodingIsShownConverted) {
    constexpr const char* kLocale = "ja_JP.EUC-JP";
    const bool available = std::setlocale(LC_ALL, kLocale) != nullptr;
    std::setlocale(LC_ALL, "C");
    if (!available) {
        ASSERT_FALSE(testenv::underCi()) << "no " << kLocale << " locale: scripts/setup generates it";
        GTEST_SKIP() << "no " << kLocale << " locale";
    }
    setenv("LC_ALL", kLocale, 1);
    App& app = start(dir_, {"\xBC\xCC\xBF\xBF.bmp"}); // 写真.bmp
    unsetenv("LC_ALL");
    app.clickButton();
    ASSERT_TRUE(display_->waitForWindow(kDialogTitle)) << "no error dialog";
    const std::string copied = dialogMessage();
    EXPECT_NE(copied.find("ファイル " + dir_.string() + "/写真.bmp は開けません。"), std::string::npos) << copied;
}

// Ctrl+C in the window: the image area as the screen shows it, holes and
// window colour included, as PNG and as BMP to a real clipboard client.
TEST_F(Picture, CtrlCGivesAClipboardClientTheImageAreaAsShown) {
    const raster::Pixmap mine = ownPicture();
    writeBmp(dir_ / "mine.bmp", mine);
    App& app = start(dir_, {"mine.bmp"});
    app.clickCheckBox();
    app.clickItem(7);
    expectArea(mine, composite(7, true));
    const raster::Pixmap screen = app.grabImageArea();

    app.key("ctrl+c");
    const std::string targets = text(pasted(dir_, "TARGETS"));
    for (const char* type : {"image/png", "image/bmp"})
        EXPECT_NE(targets.find(type), std::string::npos) << "the clipboard offers no " << type << ":\n" << targets;

    const std::vector<std::uint8_t> png = pasted(dir_, "image/png");
    const QImage decoded = QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
    ASSERT_FALSE(decoded.isNull()) << "no PNG on the clipboard (" << png.size() << " bytes)";
    EXPECT_EQ(compare(fromQImage(decoded), screen).count, 0) << describe(compare(fromQImage(decoded), screen));

    const std::vector<std::uint8_t> bmp = pasted(dir_, "image/bmp");
    ASSERT_FALSE(bmp.empty()) << "no BMP on the clipboard";
    EXPECT_EQ(compare(raster::decodeBmp(bmp), screen).count, 0) << describe(compare(raster::decodeBmp(bmp), screen));
}

// A drop from another program onto the window, through the X server as a
// file manager drops (XDND, version 5): one file as text/uri-list, the copy
// action offered. The next redraw reads a local file; a web address is
// refused while it is dragged over, and the picture stays the folder's.
TEST_F(Picture, AFileDroppedFromAnotherProgramIsReadByTheNextRedraw) {
    const raster::Pixmap sample = sample::makeSample();
    writeBmp(dir_ / "110.bmp", sample);
    const raster::Pixmap mine = ownPicture();
    writeBmp(dir_ / "dropped 画像.bmp", mine);
    App& app = start(dir_, {});
    const int x = app.window().x + app.imageLeft() + app.imageAreaWidth() / 2;
    const int y = app.window().y + app.imageAreaHeight() / 2;

    EXPECT_EQ(xdndDrop(display_->name(), app.window().id, x, y, "https://example.org/x.bmp\r\n"),
              DropResult::Refused);
    app.clickButton();
    expectArea(sample, baseOnly(false));

    // Escaped as file managers escape a path, UTF-8 bytes and space alike.
    const std::string uri = "file://" + percentEncoded((dir_ / "dropped 画像.bmp").string()) + "\r\n";
    ASSERT_EQ(xdndDrop(display_->name(), app.window().id, x, y, uri), DropResult::Taken);
    app.clickButton();
    expectArea(mine, baseOnly(false));
    app.clickItem(3);
    expectArea(mine, composite(3, false));
}

} // namespace
} // namespace e2e

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const auto status = e2e::missingTool({"Xvfb", "xdotool", "xclip"}))
        return *status;
    return RUN_ALL_TESTS();
}
