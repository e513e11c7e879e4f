#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// The exceptions the platform stand-ins throw, each with the message the user sees in the
// error box (UTF-8). Nothing else in the program throws.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EFOpenError : public Exception { // "Cannot open file "%s". %s"
public:
    using Exception::Exception;
};

class EFCreateError : public Exception { // "Cannot create file "%s". %s"
public:
    using Exception::Exception;
};

class EReadError : public Exception { // "Stream read error"
public:
    using Exception::Exception;
};

class EConvertError : public Exception { // "'%s' is not a valid integer value"
public:
    using Exception::Exception;
};

} // namespace platform
