// The real program on a private X server, used with the mouse and keyboard;
// every redraw is checked pixel by pixel against the picture file.

#include "CiEnvironment.h"
#include "DisplayTest.h"
#include "Driver.h"
#include "Expected.h"
#include "IconSizes.h"
#include "Sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace e2e {
namespace {

namespace fs = std::filesystem;

fs::path failureDir() { return fs::path(COPYMODE_E2E_FAILURE_DIR); }

class EndToEnd : public ProgramTest {
protected:
    void putPicture() { writeBmp(dir_ / "110.bmp", picture_); }

    // Starts the program and learns the window colour from the image area,
    // which nothing has drawn on yet (App waits for it to be plain).
    App& start(const std::vector<std::string>& arguments = {}) {
        app_ = std::make_unique<App>(*display_, COPYMODE_PROJECT1, dir_, 1, arguments);
        const auto& w = app_->window();
        EXPECT_EQ(w.width, layout::kClientWidth);
        EXPECT_EQ(w.height, layout::kClientHeight);
        windowColour_ = app_->grabImageArea().pixel(0, 0);
        return *app_;
    }

    // Waits (bounded) for the image area to show the scene; on a mismatch
    // saves both pictures and says which scene the screen shows instead.
    void expectArea(const Scene& scene, const std::string& step) {
        SCOPED_TRACE(step);
        const raster::Pixmap expected = expectedArea(picture_, scene, app_->imageAreaWidth(),
                                                     app_->imageAreaHeight(), windowColour_);
        const raster::Pixmap actual = awaitImageArea(*app_, expected);
        const Difference d = compare(actual, expected);
        if (d.count == 0)
            return;

        fs::create_directories(failureDir());
        const std::string stem = (failureDir() / (std::string(
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + step))
                                     .string();
        writeBmp(stem + "-screen.bmp", actual);
        writeBmp(stem + "-expected.bmp", expected);
        ADD_FAILURE() << describe(scene) << ": " << describe(d) << "; the screen shows " << recognise(actual)
                      << "; pictures in " << stem << "-*.bmp";
        throw WrongPicture();
    }

    // Several scenes look alike (the white brush makes some modes equal).
    std::string recognise(const raster::Pixmap& actual) const {
        std::string found;
        for (const Redraw redraw : {Redraw::BaseOnly, Redraw::Composite})
            for (int item = -1; item < static_cast<int>(kModes.size()); ++item)
                for (const bool transparent : {false, true}) {
                    const Scene s{redraw, item, transparent, true};
                    const auto e = expectedArea(picture_, s, actual.width(), actual.height(), windowColour_);
                    if (compare(actual, e).count == 0)
                        found += (found.empty() ? "" : " or ") + describe(s);
                }
        if (compare(actual, raster::Pixmap(actual.width(), actual.height(), windowColour_)).count == 0)
            found = "an empty image area";
        return found.empty() ? "no scene this test knows" : found;
    }

    void expectNoDialog() { EXPECT_TRUE(display_->windowsTitled(kDialogTitle).empty()) << "an error dialog is open"; }

    raster::Pixmap picture_ = sample::makeSample();
    raster::Pixel windowColour_ = 0;
};

TEST_F(EndToEnd, StartsWithoutPictureThenDrawsOnceThereIsOne) {
    App& app = start();
    // Nothing may read the file before the first redraw. Looking for a dialog
    // now could look too early: the button's redraw below decides instead.

    // The desktop gets the application icon from the window.
    const auto icons = display_->iconSizes(app.window().id);
    for (const int side : icons::kIconSizes) {
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        EXPECT_TRUE(std::find(icons.begin(), icons.end(), size) != icons.end())
            << "no " << size << " window icon among " << icons.size() << " offered";
    }

    // The click is handled after whatever the start-up queued, so a dialog
    // from the start-up is on screen before this redraw is (and, being
    // modal, keeps the click from redrawing at all).
    putPicture();
    app.clickButton();
    expectArea(baseOnly(false), "button");
    EXPECT_TRUE(display_->windowsTitled(kDialogTitle).empty()) << "starting without 110.bmp opened a dialog";
}

TEST_F(EndToEnd, ButtonItemAndCheckBoxEachRedrawAsAPersonExpects) {
    putPicture();
    App& app = start();

    // The check box before any item: a plain copy, and the background
    // turns see-through.
    app.clickCheckBox();
    expectArea(composite(-1, true), "check box on, no item");
    app.clickCheckBox();
    expectArea(composite(-1, false), "check box off, no item");

    app.clickItem(9);
    expectArea(composite(9, false), "cmSrcAnd");
    app.clickButton();
    expectArea(baseOnly(false), "button ignores the mode");
    app.clickCheckBox();
    expectArea(composite(9, true), "check box on with cmSrcAnd");
    app.clickButton();
    expectArea(baseOnly(true), "button with the check box on");
    expectNoDialog();
}

TEST_F(EndToEnd, MissingPictureOpensDialogThatEnterDismisses) {
    App& app = start();
    app.clickItem(12);
    const auto dialog = display_->waitForWindow(kDialogTitle, 10s);
    ASSERT_TRUE(dialog) << "no dialog titled \"" << kDialogTitle << "\" after a redraw without 110.bmp";
    app.keyToDialog(kDialogTitle, "Return");
    ASSERT_TRUE(display_->waitUntilGone(kDialogTitle, 10s)) << "Enter did not dismiss the dialog";
    ASSERT_TRUE(app.running()) << "the program ended after the error";
    expectArea({Redraw::Composite, 12, false, false}, "after the failed load");

    // Still usable: with the picture in place the next choice draws.
    putPicture();
    app.clickItem(5);
    expectArea(composite(5, false), "cmNotSrcErase after the error");
    expectNoDialog();
}

TEST_F(EndToEnd, EveryModeByMouseWithTheCheckBoxOffAndOn) {
    putPicture();
    App& app = start();
    for (int item = 0; item < static_cast<int>(kModes.size()); ++item) {
        app.clickItem(item);
        expectArea(composite(item, false), std::string(kModes[static_cast<std::size_t>(item)].label) + "-off");
    }
    app.clickCheckBox();
    expectArea(composite(14, true), "check box on");
    for (int item = static_cast<int>(kModes.size()) - 2; item >= 0; --item) {
        app.clickItem(item);
        expectArea(composite(item, true), std::string(kModes[static_cast<std::size_t>(item)].label) + "-on");
    }
}

TEST_F(EndToEnd, KeysAloneFromTheFirstFocusThroughTheFormsTabOrder) {
    putPicture();
    App& app = start();
    // The window opens with the focus on the group's first item, nothing
    // selected and nothing drawn (start() saw the image area plain).
    app.pointAtWindow();
    app.key("space");
    expectArea(composite(0, false), "Space on the first focus");
    const int last = static_cast<int>(kModes.size()) - 1;
    app.key("Up");
    expectArea(composite(last, false), "Up wraps to the last item");
    for (int item = last - 1; item >= 0; --item) {
        app.key("Up");
        expectArea(composite(item, false), std::string(kModes[static_cast<std::size_t>(item)].label) + "-up");
    }
    // The form's tab order: group, button, check box, and round again.
    app.key("Tab");
    app.key("space");
    expectArea(baseOnly(false), "button by keyboard");
    app.key("Tab");
    app.key("space");
    expectArea(composite(0, true), "check box by keyboard");
    app.key("Tab");
    app.key("Down");
    expectArea(composite(1, true), "Tab back round to the group");

    app.key("shift+Tab");
    app.key("shift+Tab");
    app.key("shift+Tab");
    for (int item = 2; item <= last; ++item) {
        app.key("Down");
        expectArea(composite(item, true), std::string(kModes[static_cast<std::size_t>(item)].label) + "-down");
    }
}

TEST_F(EndToEnd, ClosingTheWindowEndsTheProgramWithZeroAfterAFailedRedraw) {
    App& app = start();
    app.clickButton();
    ASSERT_TRUE(display_->waitForWindow(kDialogTitle, 10s)) << "no error dialog";
    app.keyToDialog(kDialogTitle, "Return");
    ASSERT_TRUE(display_->waitUntilGone(kDialogTitle, 10s));
    EXPECT_EQ(app.close(), std::optional<int>(0));
}

// The working folder's path is the program's business alone: over 300
// characters, with spaces, in two scripts.
TEST_F(EndToEnd, AFolderWithALongNameOfSpacesAndOtherScriptsIsNoDifferent) {
    dir_ = dir_ / (std::string(150, 'a') + " ü ä") / (std::string(150, 'b') + " 画像 フォルダ");
    fs::create_directories(dir_);
    ASSERT_GT(dir_.string().size(), 300u);
    putPicture();
    App& app = start();
    app.clickItem(3);
    expectArea(composite(3, false), std::string(kModes[3].label));
    fs::remove(dir_ / "110.bmp");
    app.clickButton();
    app.keyToDialog(kDialogTitle, "Return");
    ASSERT_TRUE(display_->waitUntilGone(kDialogTitle, 10s)) << "Enter did not dismiss the dialog";
    EXPECT_EQ(app.close(), std::optional<int>(0));
}

// Qt's X11 options are Qt's on X11: none is left over (which would end the
// program), and -geometry places the window.
TEST_F(EndToEnd, QtsX11OptionsAreTakenOnX11) {
    App& app = start({"-name", "instance", "-visual", "0x21", "-nograb", "-dograb", "-testability", "-icon", "none",
                      "--geometry", "+7+9", "-display", display_->name()});
    EXPECT_EQ(app.window().x, 7);
    EXPECT_EQ(app.window().y, 9);
    EXPECT_EQ(app.close(), std::optional<int>(0));
}

// The command line, with and without a display: what it prints and its status.
struct CommandLineCase {
    const char* name;
    const char* arguments;
    bool display;            // the test's display in DISPLAY; else neither DISPLAY nor WAYLAND_DISPLAY
    const char* environment; // more assignments for the program, or ""
    bool outputToFullDisk;   // standard output on /dev/full
    int status;
    std::string out; // a part of what standard output must say
    std::string err; // a part of what standard error must say; empty: nothing at all
    int errLines;
};

class CommandLine : public ProgramTest, public ::testing::WithParamInterface<CommandLineCase> {};

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_P(CommandLine, SaysWhatItDoesAndEndsWithItsStatus) {
    const CommandLineCase& c = GetParam();
    // A runtime folder of its own: no compositor of the caller's session can answer.
    const fs::path runtime = dir_ / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const std::string command = std::string("unset WAYLAND_DISPLAY; ") + (c.display ? "" : "unset DISPLAY; ") +
                                "cd '" + dir_.string() + "' && XDG_RUNTIME_DIR='" + runtime.string() + "' exec env " +
                                c.environment + " '" + COPYMODE_PROJECT1 + "' " + c.arguments +
                                (c.outputToFullDisk ? " >/dev/full" : " >out") + " 2>err";
    EXPECT_EQ(run({"sh", "-c", command}), c.status);
    const std::string out = contentsOf(dir_ / "out");
    std::string err = contentsOf(dir_ / "err");
    EXPECT_NE(out.find(c.out), std::string::npos) << out;
    if (c.err.empty()) {
        EXPECT_EQ(err, "");
    } else {
        // Qt's own chatter about the runtime folder is no message of ours.
        while (err.rfind("QStandardPaths:", 0) == 0)
            err.erase(0, err.find('\n') + 1);
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.errLines) << err;
    }
}

const std::string kHelp = "\"110.bmp\" from the working folder";
const std::string kFullDisk = "cannot write to standard output: No space left on device";
// Every message starts with the program's name as it was started.
const std::string kName = fs::path(COPYMODE_PROJECT1).filename().string() + ": ";

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(
        CommandLineCase{"help", "--help", false, "", false, 0, kHelp, "", 0},
        CommandLineCase{"short_help", "-h", false, "", false, 0, "--version", "", 0},
        CommandLineCase{"version", "--version", false, "", false, 0,
                        std::string("copymode ") + COPYMODE_VERSION + "\n", "", 0},
        CommandLineCase{"help_on_a_full_disk", "--help", false, "", true, 1, "", kName + kFullDisk, 1},
        CommandLineCase{"version_on_a_full_disk", "--version", false, "", true, 1, "", kFullDisk, 1},
        CommandLineCase{"no_display", "", false, "", false, 1, "",
                        kName + "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set", 1},
        // Blamed on the display by the name it was given, and on nothing else.
        CommandLineCase{"display_option_that_is_not_there", "-display :999", true, "", false, 1, "",
                        "cannot open the display \":999\"", 1},
        CommandLineCase{"DISPLAY_that_is_not_there", "", true, "DISPLAY=:999", false, 1, "",
                        "cannot open the display \":999\"", 1},
        CommandLineCase{"missing_platform_plugin", "", true, "QT_QPA_PLATFORM=nosuch", false, 1, "",
                        "Could not find the Qt platform plugin \"nosuch\"", 2},
        // Qt's debug messages while it looks for the plugin are no reason.
        CommandLineCase{"missing_platform_plugin_with_debug_messages", "", true,
                        "QT_QPA_PLATFORM=nosuch QT_DEBUG_PLUGINS=1", false, 1, "",
                        kName + "Could not find the Qt platform plugin \"nosuch\"", 2},
        CommandLineCase{"wayland_without_a_compositor", "-platform wayland", true, "", false, 1, "",
                        "Failed to create wl_display", 2},
        CommandLineCase{"row_loops_nobody_has", "", false, "COPYMODE_ROW_LOOPS=bogus", false, 1, "",
                        kName + "invalid value 'bogus' of COPYMODE_ROW_LOOPS", 1},
        CommandLineCase{"unknown_option", "--bogus", true, "", false, 2, "",
                        kName + "unrecognized option '--bogus'\nTry '" + kName.substr(0, kName.size() - 2) +
                            " --help' for more information.\n",
                        2},
        CommandLineCase{"unknown_option_without_a_display", "--bogus", false, "", false, 2, "",
                        "unrecognized option '--bogus'", 2},
        // Qt's options and their values are Qt's; what is left is ours.
        CommandLineCase{"after_a_toolkit_option", "-platform offscreen --bogus", false, "", false, 2, "",
                        "unrecognized option '--bogus'", 2},
        CommandLineCase{"a_toolkit_option_with_its_value_after_equals", "-style=fusion --bogus", false, "", false, 2,
                        "", "unrecognized option '--bogus'", 2},
        CommandLineCase{"a_toolkit_option_without_its_value", "-style", false, "", false, 2, "",
                        "option '-style' requires an argument", 2},
        CommandLineCase{"a_toolkit_option_that_takes_no_value", "--reverse=yes", false, "", false, 2, "",
                        "option '--reverse' doesn't allow an argument", 2},
        // Every platform's options are Qt's on any platform: the first left
        // over is the X11 one at the end. Qt adds a line for "-plugin none"
        // and, at the end, two for -widgetcount's count.
        CommandLineCase{"every_platforms_options_on_offscreen",
                        "-platform offscreen -platformpluginpath /nonexistent -platformtheme none -plugin none "
                        "-qwindowgeometry +1+1 -qwindowicon none -qwindowtitle t -session s -style fusion "
                        "-stylesheet=/dev/null --qmljsdebugger=port:1 -reverse -widgetcount -qdevel -qdebug -display :1",
                        false, "", false, 2, "", kName + "the offscreen platform does not take option '-display'", 5},
        // Taken before Qt starts, but not by the platform in use.
        CommandLineCase{"an_X11_option_on_another_platform", "-platform offscreen -display :1", false, "", false, 2,
                        "", kName + "the offscreen platform does not take option '-display'", 2},
        // What Qt said while it started goes out once it has started.
        CommandLineCase{"qt_messages_after_a_start", "-platform offscreen -style nosuch -name x", false, "", false,
                        2, "", "QApplication: invalid style override 'nosuch' passed, ignoring it.", 4}),
    [](const ::testing::TestParamInfo<CommandLineCase>& row) { return std::string(row.param.name); });

} // namespace
} // namespace e2e

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const auto status = e2e::missingTool({"Xvfb", "xdotool"}))
        return *status;
    return RUN_ALL_TESTS();
}
