#pragma once

class QString;
class QWidget;

namespace vcl {

// The default exception dialog: modal, the error icon, `text` as it is (never
// markup, wrapped anywhere to stay on the screen), one OK button; Ctrl+C
// copies title, text and button as plain text. Returns once it is closed.
void showErrorDialog(const QString& title, const QString& text, QWidget* owner);

} // namespace vcl
