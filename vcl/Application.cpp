#include "vcl/Application.h"

#include "BridgeFront.h"
#include "DescriptorReserve.h"
#include "ErrorDialog.h"
#include "FileChanged.h"
#include "Startup.h"
#include "vcl/Errors.h"
#include "vcl/Events.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace vcl {

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv) : QApplication(guardStartup(argc, kOpenFilesNeeded), argv)
{
    startupDone();
    Application = this;
    reserve_ = std::make_unique<DescriptorReserve>();
    // Forms are laid out for Tahoma's narrow letters. Where it is missing,
    // Carlito keeps "TImage Transparent" inside its 110 pixels at the same
    // 13-pixel text height; a condensed sans is the next best.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("Carlito"), QStringLiteral("DejaVu Sans Condensed")});
    installAccessibility();
}

TApplication::~TApplication()
{
    // Forms go before the QApplication they need; the newest first.
    while (!forms_.empty())
        forms_.pop_back();
    Application = nullptr;
}

void TApplication::Initialize()
{
    // The program's icon group, linked in as Qt resources; whichever sizes exist.
    QIcon icon;
    for (const QFileInfo& file : QDir(QStringLiteral(":/icons")).entryInfoList({QStringLiteral("*.png")}, QDir::Files))
        icon.addFile(file.filePath());
    if (!icon.isNull())
        setWindowIcon(icon);
}

void TApplication::adoptForm(std::unique_ptr<QWidget> form)
{
    forms_.push_back(std::move(form));
}

int TApplication::Run()
{
    if (QWidget* main = MainForm())
        main->show();
    return exec();
}

QString TApplication::Title() const
{
    return titleFromFileName(applicationFilePath());
}

void TApplication::HandleException(QObject* /*Sender*/)
{
    try {
        ShowException(Exception(exceptionMessage()));
    } catch (...) {
        // The dialog itself failed (no memory left for it): nothing can
        // show the error, and it must not travel on into Qt.
    }
}

void TApplication::ShowException(const std::exception& E)
{
    // Whatever ran out, the dialog must be able to paint and close.
    reserve_->release();
    QWidget* owner = activeWindow() ? activeWindow() : MainForm();
    showErrorDialog(Title(), exceptionDialogText(QString::fromUtf8(E.what())), owner);
    reserve_->take();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(receiver);
        return true;
    }
}

namespace {

// From inside a catch block: the exception shown. Without the application
// object nothing can show it, and letting it unwind into the caller's Qt
// frames is undefined.
void reportException(QObject* Sender)
{
    if (!Application)
        std::terminate();
    Application->HandleException(Sender);
}

} // namespace

void callHandler(QObject* Sender, const TNotifyEvent& handler)
{
    if (!handler)
        return;
    // A file that changed under the handler is read again from its first
    // load, a little later each time (about a third of a second in all): a
    // save that ends shows its picture, a change of the file's times alone
    // the same picture.
    for (int tries = 1;; ++tries) {
        try {
            handler(Sender);
            return;
        } catch (const EFileChanged&) {
            if (tries < kRedrawTries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5 << (tries - 1), 100)));
                continue;
            }
            reportException(Sender);
            return;
        } catch (...) {
            reportException(Sender);
            return;
        }
    }
}

QString titleFromFileName(const QString& filePath)
{
    QString name = QFileInfo(filePath).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString exceptionDialogText(const QString& message)
{
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

} // namespace vcl
