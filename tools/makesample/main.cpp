// Writes the demo picture as a 24-bit BMP.
// Usage: makesample OUT.bmp

#include "raster/BmpEncode.h"
#include "Sample.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: makesample OUT.bmp\n");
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
