#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <memory>
#include <vector>

class QWidget;

namespace vcl {

class DescriptorReserve;

// The application object: owns the forms, runs the loop and shows any
// exception that leaves an event handler, after which the loop goes on.
//
// Without enough file descriptors Qt dies inside its start-up (a GLib trap),
// without a display or a platform plugin it aborts, and where no thread can
// be started its painting would wait for ever: in each case the constructor
// says so on standard error (for the platform, in Qt's own words, in at most
// two lines) and ends the program with status 1 instead. What Qt says while
// it starts is held back until it has started.
class TApplication : public QApplication {
    Q_OBJECT

public:
    // The open-file limit the program needs: Qt's own descriptors, the
    // window's and a dialog's fonts and icons, the picture, the reserve.
    static constexpr long kOpenFilesNeeded = 32;

    TApplication(int& argc, char** argv);
    ~TApplication() override;

    void Initialize();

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

    // Derived from the executable's file name.
    QString Title() const;

    // Call from inside a catch block: shows the exception being handled.
    void HandleException(QObject* Sender);
    // The default exception dialog: modal, error icon, the application title.
    void ShowException(const std::exception& E);

    // The outer catcher, for an exception that leaves anything but a
    // control's handler (those are caught by callHandler first).
    bool notify(QObject* receiver, QEvent* event) override;

private:
    void adoptForm(std::unique_ptr<QWidget> form);

    std::vector<std::unique_ptr<QWidget>> forms_;
    std::unique_ptr<DescriptorReserve> reserve_;
};

// The one application object while it exists.
extern TApplication* Application;

// "/usr/bin/PROJECT1.exe" -> "Project1": no directory, cut at the first ".",
// everything after the first character in lower case.
QString titleFromFileName(const QString& filePath);
// A message as the exception dialog shows it: a full stop is added when the
// last character comes after "." in character code.
QString exceptionDialogText(const QString& message);

} // namespace vcl
