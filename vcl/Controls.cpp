#include "vcl/Controls.h"

#include "vcl/Application.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QImage>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRadioButton>
#include <QResizeEvent>

#include <algorithm>
#include <utility>

namespace vcl {

// ---- TImage ----

TImage::TImage(QWidget* parent) : QWidget(parent), picture_([this] { pictureChanged(); })
{
    // Not opaque: the parent's background is the window colour behind the picture.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

TCanvas* TImage::Canvas()
{
    if (picture_.Empty()) {
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->setSize(width(), height());
        picture_.setGraphic(std::move(bitmap));
    }
    // Whatever is drawn next must reach the screen.
    update();
    return picture_.Graphic()->Canvas();
}

void TImage::setTransparent(bool transparent)
{
    if (transparent_ == transparent)
        return;
    transparent_ = transparent;
    update();
}

// Clients read the description when they ask and are told of no change:
// a screen reader speaks none for an object without the focus, and each
// notice costs it time on the focus announcements queued behind it.
void TImage::setContentDescription(const QString& content)
{
    content_ = content;
}

void TImage::pictureChanged()
{
    update();
}

QString TImage::Description() const
{
    // A blank area, as a person sees it: nothing to say, and a screen
    // reader's flat review leaves out an image with nothing to say.
    if (picture_.Empty())
        return {};
    return content_ + (transparent_ ? QStringLiteral("; the picture's bottom-left colour is see-through")
                                    : QStringLiteral("; opaque"));
}

void TImage::paintEvent(QPaintEvent* event)
{
    const TBitmap* bitmap = picture_.Graphic();
    if (!bitmap || bitmap->Image().empty())
        return;
    const raster::Pixmap& image = bitmap->Image();
    const QRect area = event->rect() & QRect(0, 0, image.width(), image.height());
    if (area.isEmpty())
        return;

    QPainter painter(this);
    // No smoothing: at any scale factor a picture pixel stays a block of equal pixels.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (!transparent_) {
        const QImage view(reinterpret_cast<const uchar*>(image.row(area.top()) + area.left()), area.width(),
                          area.height(), static_cast<qsizetype>(image.bytesPerLine()), QImage::Format_RGB32);
        painter.drawImage(area.topLeft(), view);
        return;
    }
    // Holes show the window colour, composed here so that the engine is given
    // an opaque picture to copy.
    const raster::Pixel key = image.pixel(0, image.height() - 1) | raster::kAlphaMask;
    const raster::Pixel window = palette().color(QPalette::Window).rgb() | raster::kAlphaMask;
    QImage keyed(area.size(), QImage::Format_RGB32);
    if (keyed.isNull())
        return; // no memory for it: paint nothing rather than write through a null line
    for (int y = 0; y < area.height(); ++y) {
        const raster::Pixel* src = image.row(area.top() + y) + area.left();
        auto* dst = reinterpret_cast<raster::Pixel*>(keyed.scanLine(y));
        for (int x = 0; x < area.width(); ++x) {
            const raster::Pixel p = src[x] | raster::kAlphaMask;
            dst[x] = p == key ? window : p;
        }
    }
    painter.drawImage(area.topLeft(), keyed);
}

// ---- TPanel ----

TPanel::TPanel(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
}

// ---- TRadioGroup ----

// A radio item that remembers whether the last click selected it: a click
// on the item already selected in an exclusive group changes nothing and
// is no selection.
class TRadioItem : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

    bool takeSelectedByClick() { return std::exchange(selectedByClick_, false); }

protected:
    // Qt calls this from a click only, just before it emits clicked.
    void nextCheckState() override
    {
        const bool wasChecked = isChecked();
        QRadioButton::nextCheckState();
        selectedByClick_ = !wasChecked && isChecked();
    }

private:
    bool selectedByClick_ = false;
};

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent), group_(new QButtonGroup(this))
{
    // A tab stop of its own, which its focus proxy (an item) takes: without
    // it Qt's setTabOrder ignores the group, and the form's tab order with it.
    setFocusPolicy(Qt::TabFocus);
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idClicked, this, &TRadioGroup::itemClicked);
    // Whatever checked an item, the group's tab stop follows the selection.
    connect(group_, &QButtonGroup::idToggled, this, [this] { updateTabStop(); });
}

QStringList TRadioGroup::Items() const
{
    QStringList labels;
    for (const QRadioButton* item : items_)
        labels << item->text();
    return labels;
}

void TRadioGroup::setItems(const QStringList& items)
{
    for (QRadioButton* item : items_)
        delete item;
    items_.clear();
    for (const QString& label : items) {
        auto* item = new TRadioItem(label, this);
        item->setAccessibleName(label);
        item->installEventFilter(this);
        group_->addButton(item, static_cast<int>(items_.size()));
        items_.push_back(item);
    }
    // The items follow the group in the focus chain, wherever the form's tab
    // order has put it and whenever the items are set.
    setFocusProxy(nullptr);
    QWidget* previous = this;
    for (QWidget* item : items_)
        QWidget::setTabOrder(std::exchange(previous, item), item);
    placeItems();
    updateTabStop();
}

QRadioButton* TRadioGroup::Item(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size())
        return nullptr;
    return items_[static_cast<std::size_t>(index)];
}

int TRadioGroup::ItemIndex() const
{
    return group_->checkedId();
}

void TRadioGroup::setItemIndex(int index)
{
    const int current = ItemIndex();
    if (index == current || index < -1 || index >= static_cast<int>(items_.size()))
        return;
    if (index == -1) {
        // An exclusive group will not let its last checked button go.
        group_->setExclusive(false);
        items_[static_cast<std::size_t>(current)]->setChecked(false);
        group_->setExclusive(true);
    } else {
        items_[static_cast<std::size_t>(index)]->setChecked(true);
    }
}

void TRadioGroup::itemClicked(int index)
{
    if (items_[static_cast<std::size_t>(index)]->takeSelectedByClick())
        callHandler(this, OnClick);
}

void TRadioGroup::resizeEvent(QResizeEvent* event)
{
    QGroupBox::resizeEvent(event);
    placeItems();
}

void TRadioGroup::placeItems()
{
    const int count = static_cast<int>(items_.size());
    for (int i = 0; i < count; ++i) {
        const RadioItemBox b = radioItemBox(width(), height(), count, i);
        items_[static_cast<std::size_t>(i)]->setGeometry(b.left, b.top, b.width, b.height);
    }
}

void TRadioGroup::updateTabStop()
{
    // One tab stop for the whole group: the selected item, or the first.
    const int stop = std::max(ItemIndex(), 0);
    for (std::size_t i = 0; i < items_.size(); ++i)
        items_[i]->setFocusPolicy(static_cast<int>(i) == stop ? Qt::StrongFocus : Qt::ClickFocus);
    setFocusProxy(items_.empty() ? nullptr : items_[static_cast<std::size_t>(stop)]);
}

bool TRadioGroup::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || items_.empty())
        return QGroupBox::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    int step = 0;
    if (key == Qt::Key_Down || key == Qt::Key_Right)
        step = 1;
    else if (key == Qt::Key_Up || key == Qt::Key_Left)
        step = -1;
    if (step == 0)
        return QGroupBox::eventFilter(watched, event);

    // Arrows move on from the item that has the focus (the one the key came
    // to) and select, wrapping at the ends: a click on the next item, so it
    // takes the same way as the mouse.
    const int count = static_cast<int>(items_.size());
    const auto at = std::find(items_.begin(), items_.end(), watched);
    if (at == items_.end())
        return QGroupBox::eventFilter(watched, event);
    const int from = static_cast<int>(at - items_.begin());
    const int to = ((from + step) % count + count) % count;
    QRadioButton* target = items_[static_cast<std::size_t>(to)];
    target->setFocus(Qt::TabFocusReason);
    target->click();
    return true;
}

// ---- TButton, TCheckBox ----

// Every way in (mouse, Space, Enter, the accessibility actions) ends in a
// click of the QAbstractButton, whose clicked signal is the one path to the
// handler. The slot calls it through callHandler, so an exception stops
// there, before the signal's frames.

TButton::TButton(QWidget* parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, [this] { callHandler(this, OnClick); });
}

void TButton::keyPressEvent(QKeyEvent* event)
{
    // The focused push button is the one Enter presses, in any window.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

TCheckBox::TCheckBox(QWidget* parent) : QCheckBox(parent)
{
    // clicked comes after the new state is shown, so a dialog opened by the
    // handler does not leave the box drawn in its old state.
    connect(this, &QCheckBox::clicked, this, [this] { callHandler(this, OnClick); });
}

} // namespace vcl
