// Screenshots of the real window for the README: one per copy mode, and one
// of the button's base-only redraw. Each is taken only once the image area
// shows exactly the expected pixels.
// Usage (on an X display, see scripts/gallery): copymode_gallery OUTDIR

#include "Driver.h"
#include "Expected.h"
#include "Sample.h"
#include "raster/CopyModes.h"

#include <cstdio>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace e2e;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: copymode_gallery OUTDIR\n");
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path dir = fs::temp_directory_path() / ("copymode-gallery-" + std::to_string(getpid()));
    try {
        fs::create_directories(out);
        fs::create_directories(dir);
        const raster::Pixmap picture = sample::makeSample();
        writeBmp(dir / "110.bmp", picture);

        VirtualDisplay display;
        App app(display, COPYMODE_PROJECT1, dir);
        const raster::Pixel windowColour = app.grabImageArea().pixel(0, 0);
        const int w = app.imageAreaWidth(), h = app.imageAreaHeight();
        int status = 0;

        auto shoot = [&](const Scene& scene, const std::string& name) {
            const raster::Pixmap expected = expectedArea(picture, scene, w, h, windowColour);
            if (compare(awaitImageArea(app, expected), expected).count != 0) {
                std::fprintf(stderr, "gallery: %s: the window does not show %s\n", name.c_str(),
                             describe(scene).c_str());
                status = 1;
                return;
            }
            writeBmp(out / (name + ".bmp"), app.grabWindow());
        };

        app.clickButton();
        shoot({Redraw::BaseOnly, -1, false, true}, "base-only");
        for (int item = 0; item < static_cast<int>(kModes.size()); ++item) {
            app.clickItem(item);
            // The window's own table: what it lists is what the page shows.
            const raster::CopyMode& mode = raster::kCopyModes[static_cast<std::size_t>(item)];
            shoot({Redraw::Composite, item, false, true}, std::string(mode.label));
            // A row of the gallery's table of modes, beside its shots.
            std::printf("| %.*s | `%.*s` | 0x%08X | ![%.*s](%.*s.png) |\n", int(mode.label.size()),
                        mode.label.data(), int(mode.formula.size()), mode.formula.data(), unsigned(mode.code),
                        int(mode.label.size()), mode.label.data(), int(mode.label.size()), mode.label.data());
        }
        const auto closed = app.close();
        if (closed != std::optional<int>(0)) {
            std::fprintf(stderr, "gallery: the program did not end with 0 on close\n");
            status = 1;
        }
        fs::remove_all(dir);
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gallery: %s\n", e.what());
        fs::remove_all(dir);
        return 1;
    }
}
