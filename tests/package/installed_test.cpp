// The program as installed under a prefix: started the way its menu entry
// says, it shows the sample, and opened with a file as a file manager opens
// it, that file; started by its command elsewhere, it reads that folder's
// picture; its window carries the entry's id as WM_CLASS, and its titles
// stay the program's own.
//
// Usage: installed_test PREFIX [gtest options]

#include "CiEnvironment.h"
#include "DisplayTest.h"
#include "Driver.h"
#include "Expected.h"
#include "IconSizes.h"
#include "TempDir.h"

#include "raster/Bmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// main sets this once before the tests run. It is absolute because a relative prefix would no
// longer resolve from another working folder.
fs::path gPrefix;

// Keeps only the keys of the [Desktop Entry] group, so an Exec line in a later group cannot
// replace the entry's own. Each line is split at its first '=', so a value may contain more of
// them: "A=b=c" gives key "A" with value "b=c". Spaces are not trimmed, and the last of two equal
// keys wins.
std::map<std::string, std::string> readDesktopEntry(const fs::path& file) {
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::map<std::string, std::string> keys;
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        if (line.starts_with('['))
            inEntry = line == "[Desktop Entry]";
        else if (const auto eq = line.find('='); inEntry && eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// A file that cannot be opened yields no bytes, and decodeBmp then gets an empty buffer.
raster::Pixmap readPicture(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return raster::decodeBmp(bytes);
}

struct WmClass {
    std::string instance;
    std::string className;
};

// Asks over a connection of its own, which works because window ids are valid for every client of
// the server. The window must still exist: Xlib's default handler ends the process on a BadWindow
// error. A window without WM_CLASS gives two empty strings.
WmClass wmClassOf(const VirtualDisplay& display, unsigned long window) {
    Display* x = XOpenDisplay(display.name().c_str());
    if (!x)
        throw std::runtime_error("cannot connect to " + display.name());
    XClassHint hint{};
    WmClass result;
    if (XGetClassHint(x, window, &hint)) {
        // Xlib allocates both strings for the caller, so they are copied before being freed.
        result = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    XCloseDisplay(x);
    return result;
}

class Installed : public DisplayTest {
protected:
    void SetUp() override {
        entry_ = readDesktopEntry(gPrefix / COPYMODE_DATADIR / "applications" / (COPYMODE_APP_ID ".desktop"));
        workDir_ = std::make_unique<testenv::TempDir>("copymode-installed");
        dir_ = workDir_->path();
    }
    // app_ is null when a test stopped before start(). The program goes before the folder it may
    // still be running in.
    void TearDown() override {
        if (app_ && app_->running()) {
            EXPECT_EQ(app_->close(), std::optional<int>(0)) << "closing the window should end the program with 0";
        }
        app_.reset();
        workDir_.reset();
    }

    // The entry's command line: the command, then its field codes.
    std::vector<std::string> exec() const {
        std::vector<std::string> words;
        std::istringstream in(entry_.at("Exec"));
        for (std::string word; in >> word;)
            words.push_back(word);
        return words;
    }
    fs::path command() const { return gPrefix / COPYMODE_BINDIR / exec().front(); }

    App& start(const fs::path& cwd, const std::vector<std::string>& arguments = {}) {
        app_ = std::make_unique<App>(*display_, command(), cwd, 1, arguments);
        windowColour_ = app_->grabImageArea().pixel(0, 0);
        return *app_;
    }

    void expectArea(const raster::Pixmap& picture, const Scene& scene) {
        const Difference d = differenceShown(*app_, picture, scene, windowColour_);
        EXPECT_EQ(d.count, 0) << describe(scene) << ": " << describe(d);
    }

    std::map<std::string, std::string> entry_;
    std::unique_ptr<testenv::TempDir> workDir_;
    fs::path dir_;
    std::unique_ptr<App> app_;
    raster::Pixel windowColour_ = 0;
};

TEST_F(Installed, MenuEntryStartsTheProgramOnTheSampleAndNamesItsWindow) {
    EXPECT_EQ(exec(), (std::vector<std::string>{"copymode", "%f"}));
    EXPECT_EQ(entry_["StartupWMClass"], COPYMODE_APP_ID);
    ASSERT_TRUE(fs::is_regular_file(command())) << command() << " is not installed";
    const fs::path workDir = entry_["Path"];
    ASSERT_TRUE(fs::is_regular_file(workDir / "110.bmp")) << "the entry's folder " << workDir << " has no 110.bmp";
    EXPECT_EQ(entry_["Icon"], COPYMODE_APP_ID);
    const fs::path theme = gPrefix / COPYMODE_DATADIR / "icons/hicolor";
    for (const int size : icons::kIconSizes) {
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_TRUE(fs::is_regular_file(theme / dir / "apps" / (entry_["Icon"] + ".png")))
            << "no " << dir << " icon named " << entry_["Icon"];
    }
    EXPECT_TRUE(fs::is_regular_file(theme / "scalable/apps" / (entry_["Icon"] + ".svg")))
        << "no scalable icon named " << entry_["Icon"];

    App& app = start(workDir);
    const WmClass wmClass = wmClassOf(*display_, app.window().id);
    EXPECT_EQ(wmClass.className, entry_["StartupWMClass"]) << "docks match the window to the entry by this";
    EXPECT_EQ(wmClass.instance, exec().front());

    app.clickButton();
    expectArea(readPicture(workDir / "110.bmp"), {Redraw::BaseOnly, -1, false, true});
}

// "Open With" in a file manager: the entry declares BMP under every name the
// system's MIME database gives it, and %f becomes the file's absolute path,
// the program starting in the entry's folder, which holds the sample.
TEST_F(Installed, OpenWithShowsTheFileUnderEveryNameOfItsType) {
    std::vector<std::string> declared;
    std::istringstream types(entry_["MimeType"]);
    for (std::string type; std::getline(types, type, ';');)
        declared.push_back(type);
    std::vector<std::string> bmpNames{"image/bmp"};
    std::ifstream aliases("/usr/share/mime/aliases");
    ASSERT_TRUE(aliases || !testenv::underCi()) << "no MIME database (shared-mime-info)";
    for (std::string alias, canonical; aliases >> alias >> canonical;)
        if (canonical == "image/bmp")
            bmpNames.push_back(alias);
    for (const std::string& name : bmpNames)
        EXPECT_NE(std::find(declared.begin(), declared.end(), name), declared.end())
            << "the entry does not declare " << name;

    const fs::path file = dir_ / "my pictures" / "写真 1.bmp";
    fs::create_directories(file.parent_path());
    raster::Pixmap picture(30, 20, 0);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, raster::rgb(static_cast<std::uint8_t>(x * 8), 0x20, static_cast<std::uint8_t>(y * 12)));
    writeBmp(file, picture);
    std::vector<std::string> arguments = exec();
    arguments.erase(arguments.begin());
    for (std::string& word : arguments)
        if (word == "%f")
            word = file.string();
    App& app = start(entry_["Path"], arguments);
    app.clickItem(9);
    expectArea(picture, {Redraw::Composite, 9, false, true});
}

TEST_F(Installed, CommandReadsTheFolderItStartsInAndKeepsItsTitles) {
    // The folder holds no picture yet. 110.bmp is written only while the program runs, so the
    // click on item 9 has to pick it up.
    App& app = start(dir_);
    // The command is "copymode", yet the dialog is titled after the
    // installed executable, and the window's title has no name appended.
    app.clickItem(12);
    ASSERT_TRUE(display_->waitForWindow(kDialogTitle)) << "no dialog titled " << kDialogTitle;
    EXPECT_EQ(display_->windowsTitled(kWindowTitle).size(), 1u);
    app.keyToDialog(kDialogTitle, "Return");
    // The dialog must be gone before the next click on the main window.
    EXPECT_TRUE(display_->waitUntilGone(kDialogTitle));

    // A picture of its own, unlike the sample: 40 x 30, every pixel distinct.
    raster::Pixmap picture(40, 30, 0);
    // The largest values, 39 * 6 = 234 and 29 * 8 = 232, fit in a byte, so no two pixels wrap to
    // the same colour.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, raster::rgb(static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(y * 8), 0x80));
    writeBmp(dir_ / "110.bmp", picture);
    app.clickItem(9);
    expectArea(picture, {Redraw::Composite, 9, false, true});
}

} // namespace
} // namespace e2e

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already removed its own options, so only PREFIX may be left.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PREFIX [gtest options]\n", argv[0]);
        return 2;
    }
    // Without these tools no test runs, and the process ends with the status missingTool chose.
    if (const auto status = e2e::missingTool({"Xvfb", "xdotool"}))
        return *status;
    e2e::gPrefix = std::filesystem::absolute(argv[1]);
    return RUN_ALL_TESTS();
}
