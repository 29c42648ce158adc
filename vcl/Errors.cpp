#include "vcl/Errors.h"

#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <new>
#include <system_error>

namespace vcl {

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

} // namespace vcl
