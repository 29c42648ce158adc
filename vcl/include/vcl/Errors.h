#pragma once

#include <stdexcept>
#include <string>

namespace vcl {

// Errors raised by the framework layer. The message is UTF-8 and is what the
// default exception dialog shows.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A file could not be opened: missing, unreadable, locked or not a file.
class EFOpenError : public Exception {
public:
    // `fullPath` is the name as the system has it, in the locale's encoding;
    // `reason` is the system's own description of the failure, in UTF-8.
    EFOpenError(const std::string& fullPath, const std::string& reason);
};

// A stream ended before the data it must contain.
class EReadError : public Exception {
public:
    EReadError();
};

// The data is not an image this layer can load.
class EInvalidGraphic : public Exception {
public:
    EInvalidGraphic();
};

// Memory (or a container's size) ran out.
class EOutOfMemory : public Exception {
public:
    EOutOfMemory();
};

// An exception of a kind that carries no message this layer can show.
class EUnknownError : public Exception {
public:
    EUnknownError();
};

// Text in the encoding the process locale names (nl_langinfo(CODESET)), as
// UTF-8; text that is not valid in that encoding comes back unchanged. File
// names are bytes in that encoding.
std::string fromLocaleEncoding(const std::string& text);

// The system's description of errno value `error`, in the process locale,
// converted to UTF-8.
std::string systemErrorMessage(int error);

// Call from inside a catch block: the message the exception dialog shows for
// the exception being handled. Errors of this layer carry their own; the
// standard library's allocation and length errors, system errors and
// anything unknown get the program's wording instead of the library's English.
std::string exceptionMessage();

} // namespace vcl
