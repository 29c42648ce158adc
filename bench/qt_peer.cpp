// The window's composite redraw as a plain Qt program writes it: QImage to
// load "110.bmp" (twice, as the window's handler loads it), QPainter to draw
// it without its bottom-left colour on white and to combine its copy 50
// pixels right and down. window_bench times it next to the real window.
//
// It takes the window's title and geometry, so the same clicks and the same
// screenshots drive it: any click on the left panel redraws, alternating a
// plain copy and an inverting copy (as the window's cmSrcCopy and
// cmSrcInvert items do), starting with the plain copy.

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace {

constexpr int kPanelWidth = 134;
constexpr QSize kArea(212, 353);

class Peer : public QWidget {
public:
    Peer()
    {
        setWindowTitle(QStringLiteral("CopyRect   CopyMode"));
        setFixedSize(kPanelWidth + kArea.width(), kArea.height());
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->position().x() >= kPanelWidth)
            return;
        invert_ = !invert_;
        redraw();
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        p.fillRect(QRect(7, 8, 100, 25), palette().windowText()); // something on the panel, as the window has
        if (!picture_.isNull())
            p.drawImage(kPanelWidth, 0, picture_);
    }

private:
    void redraw()
    {
        const QImage a(QStringLiteral("110.bmp"));
        const QImage b(QStringLiteral("110.bmp"));
        picture_ = QImage(kArea, QImage::Format_RGB32);
        picture_.fill(Qt::white);
        if (!a.isNull() && !b.isNull()) {
            QImage keyed = a.convertToFormat(QImage::Format_ARGB32);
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
        update(QRect(QPoint(kPanelWidth, 0), kArea));
    }

    QImage picture_;
    bool invert_ = true;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Peer peer;
    peer.show();
    return app.exec();
}
