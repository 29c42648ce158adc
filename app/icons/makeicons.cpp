// Draws the application icon at every size the desktop asks for. Run at
// build time; see CMakeLists.txt.
//
// Usage: makeicons OUTDIR  ->  OUTDIR/copymode-N.png for each size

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
    return 0;
}
