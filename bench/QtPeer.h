#pragma once

// The window's composite redraw as a plain Qt program writes it: QImage to
// load "110.bmp" (twice, as the window's handler loads it), QPainter to draw
// it without its bottom-left colour on white and to combine its copy 50
// pixels right and down. window_bench times it next to the real window, in
// a process of its own (qt_peer) and inside its own process.
//
// It takes the window's title and geometry, so the same clicks and the same
// screenshots drive it: any press on the left panel redraws, alternating a
// plain copy and an inverting copy (as the window's cmSrcCopy and
// cmSrcInvert items do), starting with the plain copy.

#include <QImage>
#include <QRect>
#include <QWidget>

class QtPeer : public QWidget {
public:
    static constexpr int kPanelWidth = 134;
    static constexpr QRect kImageArea{kPanelWidth, 0, 212, 353};

    QtPeer();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();

    QImage picture_;
    bool invert_ = true;
};
