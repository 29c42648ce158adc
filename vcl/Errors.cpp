#include "vcl/Errors.h"

#include <QString>

#include <cstring>

namespace vcl {

EFOpenError::EFOpenError(const std::string& fullPath, const std::string& reason)
    : Exception("ファイル " + fullPath + " は開けません。 " + reason + " ")
{
}

EReadError::EReadError() : Exception("ストリームからの読み取りエラー") {}

EInvalidGraphic::EInvalidGraphic() : Exception("ビットマップイメージが不正です") {}

std::string systemErrorMessage(int error)
{
    // strerror answers in the locale's charset; QApplication has set the
    // locale from the environment by the time anything is loaded.
    return QString::fromLocal8Bit(std::strerror(error)).toStdString();
}

} // namespace vcl
