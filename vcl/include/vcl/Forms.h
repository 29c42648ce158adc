#pragma once

#include "vcl/Errors.h"

#include <QWidget>

namespace vcl {

// A top-level window built from a form definition. After the generated
// setupUi has run, Loaded() applies what the definition says beyond Qt's own
// properties (dynamic properties on the top-level widget):
//   FontHeight  the character height in pixels, negative: minus the font's
//               pixel size;
//   TextHeight  the text height the layout was designed for (positive); when
//               the form's font measures differently, every position and size
//               is scaled by measured / TextHeight;
//   BorderIcons "biSystemMenu": title bar with the system menu and close box only;
//   Position    "poMainFormCenter" / "poScreenCenter": centred on the screen
//               when first shown.
// Any other dynamic property, or a value outside these, throws
// EFormDefinition: a misspelling would otherwise change the window unseen.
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

// A form definition that names a property or value this layer does not apply.
class EFormDefinition : public Exception {
public:
    using Exception::Exception;
};

// a * b / c, rounded to the nearest integer; c is not 0.
int MulDiv(int a, int b, int c);

} // namespace vcl
