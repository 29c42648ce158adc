// Writes the demo picture as a 24-bit BMP.
// Usage: makesample OUT.bmp | --help

#include "raster/BmpEncode.h"
#include "Sample.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace {
constexpr char kUsage[] = "usage: makesample OUT.bmp\n"
                          "Writes the demo picture, a 24-bit BMP, to OUT.bmp (./NAME for a name that starts with -).\n";
}

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // An option is never taken for a file name.
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const auto bytes = raster::encodeBmp24(sample::makeSample());
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "makesample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
