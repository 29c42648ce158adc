#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <memory>
#include <utility>
#include <vector>

class QWidget;

namespace vcl {

// The application object: owns the forms, runs the loop and shows any
// exception that leaves an event handler, after which the loop goes on.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    void Initialize();
    bool MainFormOnTaskBar() const { return mainFormOnTaskBar_; }
    // A Qt top-level window has its own taskbar entry already; kept for the
    // program's start-up sequence.
    void setMainFormOnTaskBar(bool onTaskBar) { mainFormOnTaskBar_ = onTaskBar; }

    // Creates a form owned by the application; the first one is the main form.
    template <class TFormClass>
    void CreateForm(TFormClass*& Reference)
    {
        auto form = std::make_unique<TFormClass>(nullptr);
        Reference = form.get();
        adoptForm(std::move(form));
    }
    QWidget* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }

    // Shows the main form and dispatches events until it is closed.
    int Run();

    // Derived from the executable's file name unless set.
    QString Title() const;
    void setTitle(const QString& title) { title_ = title; }

    // Call from inside a catch block: shows the exception being handled.
    void HandleException(QObject* Sender);
    // The default exception dialog: modal, error icon, the application title.
    void ShowException(const std::exception& E);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void adoptForm(std::unique_ptr<QWidget> form);

    std::vector<std::unique_ptr<QWidget>> forms_;
    QString title_;
    bool mainFormOnTaskBar_ = false;
};

// The one application object while it exists.
extern TApplication* Application;

// "/usr/bin/PROJECT1.exe" -> "Project1": no directory, cut at the first ".",
// everything after the first character in lower case.
QString titleFromFileName(const QString& filePath);
// A message as the exception dialog shows it: a full stop is added when the
// last character comes after "." in character code.
QString exceptionDialogText(const QString& message);

// Runs an event handler as the message dispatch does: an exception leaving
// it is shown by the application and does not travel on into Qt, whose
// widget code is not built to be unwound through.
template <class Handler>
void dispatchEvent(QObject* Sender, Handler&& handler)
{
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        if (!Application)
            throw;
        Application->HandleException(Sender);
    }
}

} // namespace vcl
