// bmpdecode IN.bmp OUT.ppm: decodes a BMP file as the program would and
// writes the pixels as binary PPM, or reports why the file was refused.
// bmpdecode --help says so.

#include "raster/Bmp.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
using raster::Bytes;

// The whole file in one read of its size; a file that yields more than its
// size said (a pseudo-file) is read on in large steps, up to what a decode
// can use.
bool readAll(std::FILE* f, Bytes& bytes) {
    std::size_t size = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long end = std::ftell(f);
        if (end > 0)
            size = static_cast<std::size_t>(end);
        std::rewind(f);
    }
    const auto limit = static_cast<std::size_t>(raster::kMaxBmpFileBytes);
    bytes.resize(std::min(size + 1, limit)); // one more, to see the end
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    while (got == bytes.size() && got < limit) {
        bytes.resize(std::min(limit, bytes.size() + (std::size_t{1} << 24)));
        got += std::fread(bytes.data() + got, 1, bytes.size() - got, f);
    }
    bytes.resize(got);
    return !std::ferror(f);
}

constexpr char kUsage[] = "usage: bmpdecode IN.bmp OUT.ppm\n"
                          "Decodes IN.bmp as copymode does and writes its pixels to OUT.ppm (binary PPM),\n"
                          "or says why the file was refused (status 1). ./NAME for a name that starts with -.\n";

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage << std::flush;
        return std::cout ? 0 : 1;
    }
    // An option is never taken for a file name.
    if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
        std::cerr << kUsage;
        return 2;
    }
    const File in(std::fopen(argv[1], "rb"));
    if (!in) {
        std::cerr << "bmpdecode: cannot open " << argv[1] << "\n";
        return 1;
    }
    Bytes bytes;
    if (!readAll(in.get(), bytes)) {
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

    const File out(std::fopen(argv[2], "wb"));
    if (!out) {
        std::cerr << "bmpdecode: cannot write " << argv[2] << "\n";
        return 1;
    }
    const std::string header = "P6\n" + std::to_string(image.width()) + " " + std::to_string(image.height()) + "\n255\n";
    bool ok = std::fwrite(header.data(), 1, header.size(), out.get()) == header.size();
    // Whole rows converted into a buffer of about a megabyte, written at once.
    const auto rowBytes = static_cast<std::size_t>(image.width()) * 3;
    const std::size_t rowsPerChunk = rowBytes ? std::max<std::size_t>(1, (std::size_t{1} << 20) / rowBytes) : 1;
    std::vector<std::uint8_t> chunk(rowsPerChunk * rowBytes);
    for (int y = 0; ok && y < image.height();) {
        std::uint8_t* o = chunk.data();
        const int last = std::min(image.height(), y + static_cast<int>(rowsPerChunk));
        for (; y < last; ++y) {
            const raster::Pixel* row = image.row(y);
            for (int x = 0; x < image.width(); ++x, o += 3) {
                o[0] = static_cast<std::uint8_t>(row[x] >> 16);
                o[1] = static_cast<std::uint8_t>(row[x] >> 8);
                o[2] = static_cast<std::uint8_t>(row[x]);
            }
        }
        const auto n = static_cast<std::size_t>(o - chunk.data());
        ok = std::fwrite(chunk.data(), 1, n, out.get()) == n;
    }
    ok = std::fflush(out.get()) == 0 && ok;
    if (!ok) {
        std::cerr << "bmpdecode: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
