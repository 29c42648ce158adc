#include "Unit1.h"

#include "raster/CopyModes.h"
#include "vcl/Graphics.h"

// uic names setupUi's parameter after the form, Form1, as the global is named.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "ui_Unit1.h"
#pragma GCC diagnostic pop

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

} // namespace

TForm1::TForm1(QWidget* Owner) : vcl::TForm(Owner), ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    Loaded();
    // The items are the copy-mode table's labels, in its order: the index
    // the handler looks the mode up by is the item's.
    QStringList modes;
    for (const raster::CopyMode& mode : raster::kCopyModes)
        modes << QString::fromLatin1(mode.label.data(), static_cast<qsizetype>(mode.label.size()));
    ui->RadioGroup1->setItems(modes);
    Panel1 = ui->Panel1;
    Image1 = ui->Image1;
    RadioGroup1 = ui->RadioGroup1;
    Button1 = ui->Button1;
    CheckBox1 = ui->CheckBox1;

    Button1->OnClick = [this](QObject* Sender) { redraw(&TForm1::Button1Click, Sender); };
    RadioGroup1->OnClick = [this](QObject* Sender) { redraw(&TForm1::RadioGroup1Click, Sender); };
    CheckBox1->OnClick = [this](QObject* Sender) { redraw(&TForm1::RadioGroup1Click, Sender); };
}

TForm1::~TForm1() = default;

void TForm1::redraw(void (TForm1::*handler)(QObject*), QObject* Sender)
{
    QString content = QStringLiteral("An unfinished redraw");
    const Finally describe([&] { Image1->setContentDescription(content); });
    (this->*handler)(Sender);
    if (handler == &TForm1::Button1Click) {
        content = QStringLiteral("The picture from 110.bmp on white");
        return;
    }
    const int index = RadioGroup1->ItemIndex();
    content = QStringLiteral("The picture from 110.bmp on white without its bottom-left colour, overlaid 50 pixels "
                             "right and down through %1")
                  .arg(index >= 0 ? RadioGroup1->Items().at(index) : QStringLiteral("a plain copy"));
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

    A->LoadFromFile("110.bmp");
    const vcl::TRect R = Image1->ClientRect();
    Image1->Canvas()->FillRect(R);
    if (!Sender) {
        A->setTransparent(true);
        A->setTransparentColor(A->Canvas()->Pixels[0][A->Height() - 1]);
    }
    Image1->Canvas()->Draw(0, 0, A);
    if (Sender)
        return;

    B->LoadFromFile("110.bmp");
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
