#include "vcl/Controls.h"

#include "vcl/Application.h"

#include <QButtonGroup>
#include <QImage>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vcl {

// ---- TImage ----

TImage::TImage(QWidget* parent) : QWidget(parent), picture_([this] { update(); })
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
        const QImage view(reinterpret_cast<const uchar*>(image.data()), image.width(), image.height(),
                          static_cast<qsizetype>(image.bytesPerLine()), QImage::Format_RGB32);
        painter.drawImage(area.topLeft(), view, area);
        return;
    }

    // Only the exposed part is converted: key-coloured pixels become fully clear.
    const raster::Pixel key = image.pixel(0, image.height() - 1) | raster::kAlphaMask;
    QImage keyed(area.size(), QImage::Format_ARGB32);
    for (int y = 0; y < area.height(); ++y) {
        const raster::Pixel* src = image.row(area.top() + y) + area.left();
        auto* dst = reinterpret_cast<raster::Pixel*>(keyed.scanLine(y));
        for (int x = 0; x < area.width(); ++x) {
            const raster::Pixel p = src[x] | raster::kAlphaMask;
            dst[x] = p == key ? 0u : p;
        }
    }
    painter.drawImage(area.topLeft(), keyed);
}

// ---- TRadioGroup ----

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent), group_(new QButtonGroup(this))
{
    group_->setExclusive(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(8, 2, 4, 2);
    connect(group_, &QButtonGroup::idClicked, this, &TRadioGroup::itemClicked);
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
    itemIndex_ = -1;
    for (const QString& label : items) {
        auto* item = new QRadioButton(label, this);
        item->setAccessibleName(label);
        item->installEventFilter(this);
        group_->addButton(item, static_cast<int>(items_.size()));
        // Each item gets an equal share of the height, as one column.
        static_cast<QVBoxLayout*>(layout())->addWidget(item, 1);
        items_.push_back(item);
    }
    updateTabStop();
}

QRadioButton* TRadioGroup::Item(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size())
        return nullptr;
    return items_[static_cast<std::size_t>(index)];
}

void TRadioGroup::setItemIndex(int index)
{
    if (index == itemIndex_ || index < -1 || index >= static_cast<int>(items_.size()))
        return;
    if (index == -1) {
        // An exclusive group will not let its last checked button go.
        group_->setExclusive(false);
        items_[static_cast<std::size_t>(itemIndex_)]->setChecked(false);
        group_->setExclusive(true);
    } else {
        items_[static_cast<std::size_t>(index)]->setChecked(true);
    }
    changeSelection(index);
}

void TRadioGroup::itemClicked(int index)
{
    // Clicking the selected item changes nothing and raises nothing.
    if (index != itemIndex_)
        changeSelection(index);
}

void TRadioGroup::changeSelection(int index)
{
    itemIndex_ = index;
    updateTabStop();
    dispatchEvent(this, [this] { emit Click(this); });
}

void TRadioGroup::updateTabStop()
{
    // One tab stop for the whole group: the selected item, or the first.
    const int stop = itemIndex_ >= 0 ? itemIndex_ : 0;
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

    // Arrows move through the group and select, wrapping at the ends.
    const int count = static_cast<int>(items_.size());
    const int from = itemIndex_ >= 0 ? itemIndex_ : (step > 0 ? -1 : count);
    const int to = ((from + step) % count + count) % count;
    QRadioButton* target = items_[static_cast<std::size_t>(to)];
    target->setFocus(Qt::TabFocusReason);
    target->setChecked(true);
    itemClicked(to);
    return true;
}

// ---- TButton, TCheckBox ----

TButton::TButton(QWidget* parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, [this] { dispatchEvent(this, [this] { emit Click(this); }); });
}

TCheckBox::TCheckBox(QWidget* parent) : QCheckBox(parent)
{
    // clicked comes after the new state is shown, so a dialog opened by the
    // handler does not leave the box drawn in its old state.
    connect(this, &QCheckBox::clicked, this, [this] { dispatchEvent(this, [this] { emit Click(this); }); });
}

} // namespace vcl
