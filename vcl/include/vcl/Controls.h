#pragma once

#include "vcl/Events.h"
#include "vcl/Graphics.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class QButtonGroup;
class QKeyEvent;
class QRadioButton;

namespace vcl {

// Where a radio group puts item `index` of `count`, in the group's own
// coordinates: one column below the caption band, each item an equal share
// of the height. Plain numbers, so that a driver outside the program can aim
// at an item without asking the program.
struct RadioItemBox {
    int left, top, width, height;
};
// Inside the frame the style draws (3 pixels a side, the caption above it)
// with a margin of its own: at the designed size, 15 items of 17 pixels.
inline constexpr int kRadioItemsLeft = 11;
inline constexpr int kRadioItemsTop = 21;
inline constexpr int kRadioItemsRight = 7;
inline constexpr int kRadioItemsBottom = 5;

constexpr RadioItemBox radioItemBox(int groupWidth, int groupHeight, int count, int index)
{
    const int area = groupHeight - kRadioItemsTop - kRadioItemsBottom;
    const int top = kRadioItemsTop + area * index / count;
    const int next = kRadioItemsTop + area * (index + 1) / count;
    return {kRadioItemsLeft, top, groupWidth - kRadioItemsLeft - kRadioItemsRight, next - top};
}

// Shows its picture at the top-left at the picture's own size, never scaled.
// Outside the picture, and where a transparent picture has holes, the parent's
// window colour shows. Its accessible description says what it shows; clients
// are told of a change once the picture has stayed unchanged for a moment.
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

    // What the picture holds, in words, for as long as it is not empty; the
    // control adds whether its background is see-through.
    void setContentDescription(const QString& content);
    // What the control shows, in words, as an accessibility client reads it.
    QString Description() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void pictureChanged();

    TPicture picture_;
    bool transparent_ = false;
    QString content_;
};

// A plain container with no caption and no bevel.
class TPanel : public QFrame {
    Q_OBJECT

public:
    explicit TPanel(QWidget* parent = nullptr);
};

class TRadioItem;

// A group box with one column of radio items. Click is raised whenever a
// person or an accessibility client selects an item that was not selected
// (mouse, Space, arrow keys, the item's actions); never from code, and never
// for the item already selected. ItemIndex is the checked item, whatever
// checked it.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList Items READ Items WRITE setItems)
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE setItemIndex)

public:
    explicit TRadioGroup(QWidget* parent = nullptr);

    QStringList Items() const;
    void setItems(const QStringList& items);
    int ItemIndex() const;
    // -1 clears the selection; other out-of-range values are ignored.
    void setItemIndex(int index);
    QRadioButton* Item(int index) const;

    TNotifyEvent OnClick;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void itemClicked(int index);
    void placeItems();
    void updateTabStop();

    QButtonGroup* group_;
    std::vector<TRadioItem*> items_;
};

// Click follows every press: mouse, Space, Enter while it has the focus, and
// the Press action.
class TButton : public QPushButton {
    Q_OBJECT

public:
    explicit TButton(QWidget* parent = nullptr);

    TNotifyEvent OnClick;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Click follows every toggle a person or an accessibility client makes, to
// checked and to unchecked; setChecked from code raises nothing.
class TCheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit TCheckBox(QWidget* parent = nullptr);

    TNotifyEvent OnClick;
};

} // namespace vcl
