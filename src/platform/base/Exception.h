#pragma once
// Failures are exceptions that carry the message the user is shown.
#include <stdexcept>
#include <string>

namespace granolux {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A text that is not a number where one is needed.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Floating-point failures of the arithmetic ("Floating point division by zero",
// "Invalid floating point operation").
class EMathError : public Exception {
public:
    using Exception::Exception;
};
class EZeroDivide : public EMathError {
public:
    EZeroDivide() : EMathError("Floating point division by zero") {}
};
class EInvalidOp : public EMathError {
public:
    EInvalidOp() : EMathError("Invalid floating point operation") {}
};

// printf-like formatting of the fixed message texts ("%s", "%d").
std::string formatMessage(const char* pattern, const std::string& arg);

} // namespace granolux
