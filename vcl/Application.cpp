#include "vcl/Application.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QWidget>

#include <array>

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
    static constexpr std::array<int, 5> kIconSizes{16, 24, 32, 48, 256};
    QIcon icon;
    for (int size : kIconSizes) {
        const QString file = QStringLiteral(":/icons/copymode-%1.png").arg(size);
        if (QFile::exists(file))
            icon.addFile(file, QSize(size, size));
    }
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
    if (!title_.isEmpty())
        return title_;
    return titleFromFileName(applicationFilePath());
}

void TApplication::HandleException(QObject* /*Sender*/)
{
    try {
        throw;
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(std::runtime_error("Unknown exception"));
    }
}

void TApplication::ShowException(const std::exception& E)
{
    QWidget* owner = activeWindow() ? activeWindow() : MainForm();
    QMessageBox box(QMessageBox::Critical, Title(), exceptionDialogText(QString::fromUtf8(E.what())),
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
