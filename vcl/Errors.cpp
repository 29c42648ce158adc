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

EOutOfMemory::EOutOfMemory() : Exception("メモリが不足しています") {}

EUnknownError::EUnknownError() : Exception("不明なエラーが発生しました") {}

std::string systemErrorMessage(int error)
{
    // strerror answers in the locale's charset; QApplication has set the
    // locale from the environment by the time anything is loaded.
    return QString::fromLocal8Bit(std::strerror(error)).toStdString();
}

} // namespace vcl
