// bmpdecode IN.bmp OUT.ppm: decodes a BMP file as the program would and
// writes the pixels as binary PPM, or reports why the file was refused.

#include "Bmp.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: bmpdecode IN.bmp OUT.ppm\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "bmpdecode: cannot open " << argv[1] << "\n";
        return 1;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        std::cerr << "bmpdecode: cannot read " << argv[1] << "\n";
        return 1;
    }

    raster::Pixmap image;
    try {
        image = raster::decodeBmp(bytes);
    } catch (const raster::DecodeError& e) {
        std::cerr << "bmpdecode: " << raster::toString(e.kind()) << ": " << e.what() << "\n";
        return 1;
    }

    std::vector<char> out;
    out.reserve(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) * 3);
    for (int y = 0; y < image.height(); ++y) {
        const raster::Pixel* row = image.row(y);
        for (int x = 0; x < image.width(); ++x) {
            out.push_back(static_cast<char>(row[x] >> 16));
            out.push_back(static_cast<char>(row[x] >> 8));
            out.push_back(static_cast<char>(row[x]));
        }
    }
    std::ofstream ppm(argv[2], std::ios::binary);
    ppm << "P6\n" << image.width() << " " << image.height() << "\n255\n";
    ppm.write(out.data(), static_cast<std::streamsize>(out.size()));
    ppm.close();
    if (!ppm) {
        std::cerr << "bmpdecode: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
