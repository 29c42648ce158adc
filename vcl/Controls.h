#pragma once

#include "vcl/Graphics.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <vector>

class QButtonGroup;
class QRadioButton;

namespace vcl {

// Shows its picture at the top-left at the picture's own size, never scaled.
// Outside the picture, and where a transparent picture has holes, the parent's
// window colour shows.
class TImage : public QWidget {
    Q_OBJECT

public:
    explicit TImage(QWidget* parent = nullptr);

    TPicture* Picture() { return &picture_; }
    // Creates the picture at the control's current size if it is empty.
    TCanvas* Canvas();
    // Holes are the pixels of the picture's own bottom-left colour.
    bool Transparent() const { return transparent_; }
    void setTransparent(bool transparent);
    TRect ClientRect() const { return Rect(0, 0, width(), height()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TPicture picture_;
    bool transparent_ = false;
};

// A group box with one column of radio items. Click is raised whenever the
// selection changes (mouse, arrow keys or setItemIndex), never otherwise.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList Items READ Items WRITE setItems)
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE setItemIndex)

public:
    explicit TRadioGroup(QWidget* parent = nullptr);

    QStringList Items() const;
    void setItems(const QStringList& items);
    int ItemIndex() const { return itemIndex_; }
    // -1 clears the selection; other out-of-range values are ignored.
    void setItemIndex(int index);
    QRadioButton* Item(int index) const;

signals:
    void Click(QObject* Sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void itemClicked(int index);
    void changeSelection(int index);
    void updateTabStop();

    QButtonGroup* group_;
    std::vector<QRadioButton*> items_;
    int itemIndex_ = -1;
};

class TButton : public QPushButton {
    Q_OBJECT

public:
    explicit TButton(QWidget* parent = nullptr);

signals:
    void Click(QObject* Sender);
};

// Click follows every toggle the user makes, to checked and to unchecked.
class TCheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit TCheckBox(QWidget* parent = nullptr);

signals:
    void Click(QObject* Sender);
};

} // namespace vcl
