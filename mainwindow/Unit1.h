#pragma once

#include "vcl/Controls.h"
#include "vcl/Forms.h"

#include <memory>
#include <string>

namespace Ui {
class TForm1;
}

class TForm1 : public vcl::TForm {
    Q_OBJECT

public:
    explicit TForm1(QWidget* Owner = nullptr);
    ~TForm1() override;

    // The controls the form definition creates; the window owns them.
    vcl::TPanel* Panel1;
    vcl::TImage* Image1;
    vcl::TRadioGroup* RadioGroup1;
    vcl::TButton* Button1;
    vcl::TCheckBox* CheckBox1;

    // A null Sender is the composite redraw; any other the base image only.
    void Button1Click(QObject* Sender);
    void RadioGroup1Click(QObject* Sender);

    // The picture every redraw reads: "110.bmp" unless the command line or a
    // drop names another. Bytes as the system names the file (the locale's
    // encoding), relative to the working folder unless absolute.
    const std::string& FileName() const { return fileName_; }
    void setFileName(const std::string& name);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Runs a redraw handler, then tells Image1 what the redraw left in it:
    // the button's is the base image, the others end in the composite.
    void redraw(void (TForm1::*handler)(QObject*), QObject* Sender);

    // Ctrl+C: the image area as the screen shows it, as an image.
    void copyImageArea();

    std::unique_ptr<Ui::TForm1> ui;
    std::string fileName_ = "110.bmp";
};

extern TForm1* Form1;
