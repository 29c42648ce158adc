#include "vcl/Application.h"

#include "vcl/Controls.h"
#include "vcl/Errors.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QWidget>

#include <new>
#include <stdexcept>
#include <system_error>

namespace vcl {

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    Application = this;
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

namespace {

// A line breaks only at spaces, so a long path would make the dialog as wide
// as the path: a longer run of other characters gets an invisible break
// opportunity (U+200B) after every this many, which keeps the dialog about
// as wide as that and, for the longest paths, within a screen's height.
constexpr qsizetype kLongestUnbroken = 100;

QString wrappable(const QString& text)
{
    QString out;
    qsizetype run = 0;
    for (const QChar c : text) {
        out += c;
        run = c.isSpace() ? 0 : run + 1;
        if (run == kLongestUnbroken) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

} // namespace

void TApplication::ShowException(const std::exception& E)
{
    QWidget* owner = activeWindow() ? activeWindow() : MainForm();
    QMessageBox box(QMessageBox::Critical, Title(), wrappable(exceptionDialogText(QString::fromUtf8(E.what()))),
                    QMessageBox::Ok, owner);
    // File names may contain "<"; the message is never markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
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

void callHandler(QObject* Sender, const TNotifyEvent& handler)
{
    if (!handler)
        return;
    try {
        handler(Sender);
    } catch (...) {
        // Without the application object nothing can show the error, and
        // letting it unwind into the caller's Qt frames is undefined.
        if (!Application)
            std::terminate();
        Application->HandleException(Sender);
    }
}

std::string exceptionMessage()
{
    try {
        throw;
    } catch (const Exception& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return EOutOfMemory().what();
    } catch (const std::length_error&) {
        // A size beyond what a container can hold: no memory for it either.
        return EOutOfMemory().what();
    } catch (const std::system_error& e) {
        const std::error_category& category = e.code().category();
        if (category == std::generic_category() || category == std::system_category())
            return systemErrorMessage(e.code().value());
        return EUnknownError().what();
    } catch (const std::runtime_error& e) {
        // The program's own errors; the library raises only system errors of this family here.
        return e.what();
    } catch (...) {
        return EUnknownError().what();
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
