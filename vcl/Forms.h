#pragma once

#include <QWidget>

namespace vcl {

// A top-level window built from a form definition. After the generated
// setupUi has run, Loaded() applies what the definition says beyond Qt's own
// properties (dynamic properties on the top-level widget):
//   FontHeight  the font's height in pixels (negative, as character height);
//   TextHeight  the text height the layout was designed for; when the form's
//               font measures differently, every position and size is scaled
//               by measured / TextHeight;
//   BorderIcons "biSystemMenu": title bar with the system menu and close box only;
//   Position    "poMainFormCenter" / "poScreenCenter": centred on the screen
//               when first shown.
class TForm : public QWidget {
    Q_OBJECT

public:
    explicit TForm(QWidget* parent = nullptr);

protected:
    void Loaded();
    void showEvent(QShowEvent* event) override;

private:
    void scaleBy(int numerator, int denominator);

    bool centreOnFirstShow_ = false;
    bool shown_ = false;
};

// a * b / c, rounded to the nearest integer.
int MulDiv(int a, int b, int c);

} // namespace vcl
