#include "Unit1.h"

#include "raster/CopyModes.h"
#include "vcl/Errors.h"
#include "vcl/Events.h"
#include "vcl/Graphics.h"

// uic names setupUi's parameter after the form, Form1, as the global is named.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "ui_Unit1.h"
#pragma GCC diagnostic pop

#include <QClipboard>
#include <QRadioButton>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QKeySequence>
#include <QMimeData>
#include <QShortcut>
#include <QUrl>

#include <optional>
#include <utility>

TForm1* Form1 = nullptr;

namespace {

// Runs its action when the scope ends, however it ends.
template <class F>
class Finally {
public:
    explicit Finally(F f) : f_(std::move(f)) {}
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;
    ~Finally() { f_(); }

private:
    F f_;
};

// Clears the reference before the object goes.
template <class T>
void FreeAndNil(T*& reference)
{
    T* object = std::exchange(reference, nullptr);
    delete object;
}

QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A file name as text, from the locale's encoding its bytes are in.
QString nameAsText(const std::string& name)
{
    return QString::fromStdString(vcl::fromLocaleEncoding(name));
}

// What a mode computes and its code, as its item's tooltip and description
// say it: "S AND (NOT D) (0x00440328)".
QString modeSummary(const raster::CopyMode& mode)
{
    return QStringLiteral("%1 (0x%2)").arg(fromView(mode.formula),
                                          QString::number(mode.code, 16).rightJustified(8, u'0').toUpper());
}

// The file a drag brings, by the bytes the system names it: exactly one
// file of this machine. Anything else (text, a web address, several files)
// is no picture to read.
std::optional<std::string> droppedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1)
        return std::nullopt;
    const QUrl& url = urls.front();
    if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == QLatin1String("localhost")))
        return std::nullopt;
    // Undone from the address's own escapes, not through text: a name made
    // in another encoding than UTF-8 keeps its bytes.
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

// The file is only named, never moved: a source told "move" would delete it.
bool takeAsReference(QDropEvent* event)
{
    for (const Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction})
        if (event->possibleActions() & action) {
            event->setDropAction(action);
            event->accept();
            return true;
        }
    event->ignore();
    return false;
}

} // namespace

TForm1::TForm1(QWidget* Owner) : vcl::TForm(Owner), ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    Loaded();
    // The items are the copy-mode table's labels, in its order: the index
    // the handler looks the mode up by is the item's.
    QStringList modes;
    for (const raster::CopyMode& mode : raster::kCopyModes)
        modes << fromView(mode.label);
    ui->RadioGroup1->setItems(modes);
    Panel1 = ui->Panel1;
    Image1 = ui->Image1;
    RadioGroup1 = ui->RadioGroup1;
    Button1 = ui->Button1;
    CheckBox1 = ui->CheckBox1;

    // Each control says what it draws, from the same table as its label.
    for (std::size_t i = 0; i < raster::kCopyModes.size(); ++i) {
        QWidget* item = RadioGroup1->Item(static_cast<int>(i));
        const QString summary = modeSummary(raster::kCopyModes[i]);
        item->setToolTip(summary);
        item->setAccessibleDescription(summary);
    }
    const auto describeControl = [](QWidget* control, const QString& text) {
        control->setToolTip(text);
        control->setAccessibleDescription(text);
    };
    describeControl(RadioGroup1, QStringLiteral("Each mode gives every bit of the copy from P, the image area's "
                                                "white brush, S, the picture, and D, what is under it"));
    describeControl(Button1, QStringLiteral("Draws the picture whole at the top left, on white"));
    describeControl(CheckBox1, QStringLiteral("Draws the picture without its bottom-left colour, then copies it "
                                              "through the chosen mode; checked, the white is see-through"));
    setFileName(fileName_);
    setAcceptDrops(true);
    auto* copy = new QShortcut(QKeySequence::Copy, this);
    connect(copy, &QShortcut::activated, this,
            [this] { vcl::callHandler(this, [this](QObject*) { copyImageArea(); }); });

    Button1->OnClick = [this](QObject* Sender) { redraw(&TForm1::Button1Click, Sender); };
    RadioGroup1->OnClick = [this](QObject* Sender) { redraw(&TForm1::RadioGroup1Click, Sender); };
    CheckBox1->OnClick = [this](QObject* Sender) { redraw(&TForm1::RadioGroup1Click, Sender); };
}

TForm1::~TForm1() = default;

void TForm1::setFileName(const std::string& name)
{
    fileName_ = name;
    setAccessibleDescription(QStringLiteral("Every redraw reads %1").arg(nameAsText(name)));
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (droppedFile(event->mimeData()))
        takeAsReference(event);
    else
        event->ignore();
}

void TForm1::dropEvent(QDropEvent* event)
{
    // Taken from the next redraw on; a drop itself draws nothing.
    if (const std::optional<std::string> file = droppedFile(event->mimeData()); file && takeAsReference(event))
        setFileName(*file);
    else
        event->ignore();
}

void TForm1::copyImageArea()
{
    // Painted by the control as it paints the screen: at the screen's scale,
    // the window colour wherever the screen shows it.
    QGuiApplication::clipboard()->setImage(Image1->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

void TForm1::redraw(void (TForm1::*handler)(QObject*), QObject* Sender)
{
    const QString file = nameAsText(FileName());
    QString content = QStringLiteral("An unfinished redraw");
    const Finally describe([&] { Image1->setContentDescription(content); });
    (this->*handler)(Sender);
    if (handler == &TForm1::Button1Click) {
        content = QStringLiteral("The picture from %1 on white").arg(file);
        return;
    }
    const int index = RadioGroup1->ItemIndex();
    content = QStringLiteral("The picture from %1 on white without its bottom-left colour, overlaid 50 pixels "
                             "right and down through %2")
                  .arg(file, index >= 0 ? RadioGroup1->Items().at(index) : QStringLiteral("a plain copy"));
}

void TForm1::Button1Click(QObject* Sender)
{
    Image1->Picture()->Assign(nullptr);
    Image1->setTransparent(CheckBox1->isChecked());
    const raster::RopCode Mode = raster::copyModeForIndex(RadioGroup1->ItemIndex());

    vcl::TBitmap* A = nullptr;
    vcl::TBitmap* B = nullptr;
    const Finally release([&] {
        FreeAndNil(A);
        FreeAndNil(B);
    });
    A = new vcl::TBitmap;
    B = new vcl::TBitmap;

    A->LoadFromFile(FileName());
    const vcl::TRect R = Image1->ClientRect();
    Image1->Canvas()->FillRect(R);
    if (!Sender) {
        A->setTransparent(true);
        A->setTransparentColor(A->Canvas()->Pixels[0][A->Height() - 1]);
    }
    Image1->Canvas()->Draw(0, 0, A);
    if (Sender)
        return;

    B->LoadFromFile(FileName());
    Image1->Canvas()->setCopyMode(Mode);
    const vcl::TRect Source = vcl::Rect(0, 0, B->Width(), B->Height());
    // B's width with A's height, as the program always had it: the same file
    // gives both today, and a test holds the overlay to that rectangle.
    const vcl::TRect Dest = vcl::Rect(50, 50, B->Width() + 50, A->Height() + 50);
    Image1->Canvas()->CopyRect(Dest, B->Canvas(), Source);
}

void TForm1::RadioGroup1Click(QObject* /*Sender*/)
{
    Button1Click(nullptr);
}
