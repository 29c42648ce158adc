/*
 * Composes a picture in memory on a click and shows it beside a panel. A press on the panel flips
 * the copy mode and rebuilds the picture from the file in the working folder. The paint handler
 * only draws that stored result, so a repaint reads no file. Until the first press the picture is
 * null and its area keeps the window colour.
 */
#include "QtPeer.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

QtPeer::QtPeer()
{
    setWindowTitle(QStringLiteral("CopyRect   CopyMode"));
    setFixedSize(kPanelWidth + kImageArea.width(), kImageArea.height());
}

void QtPeer::mousePressEvent(QMouseEvent* event)
{
    if (event->position().x() >= kPanelWidth)
        return;
    invert_ = !invert_;
    redraw();
}

void QtPeer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.fillRect(QRect(7, 8, 100, 25), palette().windowText()); // something on the panel, as the window has
    if (!picture_.isNull())
        p.drawImage(kPanelWidth, 0, picture_);
}

void QtPeer::redraw()
{
    const QImage a(QStringLiteral("110.bmp"));
    const QImage b(QStringLiteral("110.bmp"));
    picture_ = QImage(kImageArea.size(), QImage::Format_RGB32);
    picture_.fill(Qt::white);
    if (!a.isNull() && !b.isNull()) {
        QImage keyed = a.convertToFormat(QImage::Format_ARGB32);
        // Read before the loop, which overwrites this very pixel. The 0 written there has zero
        // alpha, so the white below shows through.
        const QRgb key = keyed.pixel(0, keyed.height() - 1);
        for (int y = 0; y < keyed.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(y));
            for (int x = 0; x < keyed.width(); ++x)
                if (line[x] == key)
                    line[x] = 0;
        }
        QPainter p(&picture_);
        p.drawImage(0, 0, keyed);
        p.setCompositionMode(invert_ ? QPainter::RasterOp_SourceXorDestination : QPainter::CompositionMode_Source);
        p.drawImage(QRect(50, 50, b.width(), a.height()), b);
    }
    update(kImageArea);
}
