// Draws the application icon at every size the desktop asks for. Run at
// build time; see CMakeLists.txt.
//
// Usage: makeicons OUTDIR  ->  OUTDIR/copymode-N.png for each size, and
//                              OUTDIR/copymode.svg

#include "IconSizes.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Two squares and their overlap in a colour of its own: a source and a
// destination combined by an operation.
const QColor kSource(0x2f, 0x6f, 0xdf);
const QColor kDest(0xf2, 0x9a, 0x1f);
const QColor kCombined(0x2a, 0xa8, 0x4e);
const QColor kOutline(0x1c, 0x25, 0x33);

struct Layout {
    QRectF back;
    QRectF front;
    double radius;
    double pen; // 0: no outline
};

Layout layout(int size) {
    const double s = size;
    // Small icons get whole-pixel edges so they stay crisp; large ones get
    // rounded corners and an outline.
    const bool small = size < 32;
    const double side = small ? std::floor(s * 0.62) : s * 0.6;
    const double inset = small ? 1.0 : s * 0.06;
    return {QRectF(inset, inset, side, side), QRectF(s - inset - side, s - inset - side, side, side),
            small ? 0.0 : s * 0.08, small ? 0.0 : std::max(1.0, s / 64.0)};
}

QImage drawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const Layout l = layout(size);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, l.pen > 0);

    QPainterPath backPath;
    backPath.addRoundedRect(l.back, l.radius, l.radius);
    QPainterPath frontPath;
    frontPath.addRoundedRect(l.front, l.radius, l.radius);

    p.fillPath(backPath, kSource);
    p.fillPath(frontPath, kDest);
    p.fillPath(backPath.intersected(frontPath), kCombined);

    if (l.pen > 0) {
        p.setPen(QPen(kOutline, l.pen));
        p.setBrush(Qt::NoBrush);
        p.drawPath(backPath);
        p.drawPath(frontPath);
    }
    p.end();
    return image;
}

// The large icon's drawing as SVG, for the desktop's scalable size.
std::string svgIcon() {
    constexpr int size = 256;
    const Layout l = layout(size);
    const auto rect = [&l](const QRectF& r, const std::string& rest) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" rx=\"%g\" %s/>", r.x(),
                      r.y(), r.width(), r.height(), l.radius, rest.c_str());
        return std::string(buf);
    };
    const auto fill = [](const QColor& c) { return "fill=\"" + c.name().toStdString() + "\""; };
    const std::string stroke =
        "fill=\"none\" stroke=\"" + kOutline.name().toStdString() + "\" stroke-width=\"" + std::to_string(int(l.pen)) + "\"";
    const std::string n = std::to_string(size);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n + "\" height=\"" + n + "\" viewBox=\"0 0 " + n +
           " " + n + "\">\n" + "  <clipPath id=\"back\">" + rect(l.back, "") + "</clipPath>\n" + "  " +
           rect(l.back, fill(kSource)) + "\n" + "  " + rect(l.front, fill(kDest)) + "\n" + "  " +
           rect(l.front, fill(kCombined) + " clip-path=\"url(#back)\"") + "\n" + "  " + rect(l.back, stroke) + "\n" +
           "  " + rect(l.front, stroke) + "\n</svg>\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: makeicons OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (const int size : icons::kIconSizes) {
        const std::string path = dir + "/copymode-" + std::to_string(size) + ".png";
        if (!drawIcon(size).save(QString::fromStdString(path), "PNG")) {
            std::fprintf(stderr, "makeicons: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    const std::string svgPath = dir + "/copymode.svg";
    std::FILE* svg = std::fopen(svgPath.c_str(), "w");
    const std::string text = svgIcon();
    if (!svg || std::fwrite(text.data(), 1, text.size(), svg) != text.size() || std::fclose(svg) != 0) {
        std::fprintf(stderr, "makeicons: cannot write %s\n", svgPath.c_str());
        return 1;
    }
    return 0;
}
