#include "vcl/Errors.h"

#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace vcl {

namespace {

// Text in the encoding the process locale names (nl_langinfo(CODESET)), as
// UTF-8; text that is not valid in that encoding comes back unchanged.
std::string fromLocaleEncoding(const std::string& text)
{
    // Qt takes every local 8-bit string for UTF-8; the locale may say otherwise.
    const char* codeset = ::nl_langinfo(CODESET);
    if (!codeset || std::strcmp(codeset, "UTF-8") == 0)
        return text;
    iconv_t cd = ::iconv_open("UTF-8", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return text;
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* to = out.data();
    std::size_t outLeft = out.size();
    std::size_t done = ::iconv(cd, &in, &inLeft, &to, &outLeft);
    if (done != static_cast<std::size_t>(-1)) // the end of a stateful encoding's shift sequence
        done = ::iconv(cd, nullptr, nullptr, &to, &outLeft);
    ::iconv_close(cd);
    // Bytes that are not in the locale's encoding (a name made under another
    // one) are shown as they are.
    if (done == static_cast<std::size_t>(-1))
        return text;
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

EFOpenError::EFOpenError(const std::string& fullPath, const std::string& reason)
    : Exception("ファイル " + fromLocaleEncoding(fullPath) + " は開けません。 " + reason + " ")
{
}

EReadError::EReadError() : Exception("ストリームからの読み取りエラー") {}

EInvalidGraphic::EInvalidGraphic() : Exception("ビットマップイメージが不正です") {}

EOutOfMemory::EOutOfMemory() : Exception("メモリが不足しています") {}

EUnknownError::EUnknownError() : Exception("不明なエラーが発生しました") {}

std::string systemErrorMessage(int error)
{
    // strerror answers in the locale's encoding; QApplication has set the
    // locale from the environment by the time anything is loaded.
    return fromLocaleEncoding(std::strerror(error));
}

} // namespace vcl
