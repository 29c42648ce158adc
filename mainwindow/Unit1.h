#pragma once

#include "vcl/Controls.h"
#include "vcl/Forms.h"

#include <memory>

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

private:
    // Runs a redraw handler, then tells Image1 what the redraw left in it:
    // the button's is the base image, the others end in the composite.
    void redraw(void (TForm1::*handler)(QObject*), QObject* Sender);

    std::unique_ptr<Ui::TForm1> ui;
};

extern TForm1* Form1;
