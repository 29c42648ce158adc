// Draws the application icon at every size the desktop and Windows ask for,
// and bundles the PNGs into one .ico. Run at build time; see CMakeLists.txt.
//
// Usage: makeicons OUTDIR  ->  OUTDIR/copymode-N.png for each size, OUTDIR/copymode.ico

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::array kSizes{16, 24, 32, 48, 256};

// Two squares and their overlap in a colour of its own: a source and a
// destination combined by an operation.
QImage drawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    const double s = size;
    // Small icons get whole-pixel edges so they stay crisp; large ones get
    // rounded corners and an outline.
    const bool small = size < 32;
    const double side = small ? std::floor(s * 0.62) : s * 0.6;
    const double inset = small ? 1.0 : s * 0.06;
    const QRectF back(inset, inset, side, side);
    const QRectF front(s - inset - side, s - inset - side, side, side);
    const double radius = small ? 0.0 : s * 0.08;
    const double pen = small ? 0.0 : std::max(1.0, s / 64.0);

    const QColor source(0x2f, 0x6f, 0xdf);
    const QColor dest(0xf2, 0x9a, 0x1f);
    const QColor combined(0x2a, 0xa8, 0x4e);
    const QColor outline(0x1c, 0x25, 0x33);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, !small);

    QPainterPath backPath;
    backPath.addRoundedRect(back, radius, radius);
    QPainterPath frontPath;
    frontPath.addRoundedRect(front, radius, radius);

    p.fillPath(backPath, source);
    p.fillPath(frontPath, dest);
    p.fillPath(backPath.intersected(frontPath), combined);

    if (pen > 0) {
        p.setPen(QPen(outline, pen));
        p.setBrush(Qt::NoBrush);
        p.drawPath(backPath);
        p.drawPath(frontPath);
    }
    p.end();
    return image;
}

std::vector<char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// An icon directory whose entries are whole PNG files, which Windows has
// accepted for every size since Vista.
bool writeIco(const std::string& path, const std::vector<std::vector<char>>& pngs) {
    std::string out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<unsigned>(pngs.size()));
    auto offset = static_cast<std::uint32_t>(6 + 16 * pngs.size());
    for (std::size_t i = 0; i < pngs.size(); ++i) {
        const int size = kSizes[i];
        out.push_back(static_cast<char>(size >= 256 ? 0 : size)); // 0 means 256
        out.push_back(static_cast<char>(size >= 256 ? 0 : size));
        out.push_back(0); // no palette
        out.push_back(0);
        put16(out, 1);  // planes
        put16(out, 32); // bits per pixel
        put32(out, static_cast<std::uint32_t>(pngs[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(pngs[i].size());
    }
    for (const auto& png : pngs)
        out.append(png.begin(), png.end());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: makeicons OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<std::vector<char>> pngs;
    for (const int size : kSizes) {
        const std::string path = dir + "/copymode-" + std::to_string(size) + ".png";
        if (!drawIcon(size).save(QString::fromStdString(path), "PNG")) {
            std::fprintf(stderr, "makeicons: cannot write %s\n", path.c_str());
            return 1;
        }
        pngs.push_back(readAll(path));
        if (pngs.back().empty()) {
            std::fprintf(stderr, "makeicons: cannot read back %s\n", path.c_str());
            return 1;
        }
    }
    if (!writeIco(dir + "/copymode.ico", pngs)) {
        std::fprintf(stderr, "makeicons: cannot write %s/copymode.ico\n", dir.c_str());
        return 1;
    }
    return 0;
}
