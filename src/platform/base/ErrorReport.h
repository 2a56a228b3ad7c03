#pragma once
// The application's exception message box: what escapes a handler is shown here and the
// program goes on. GUI thread only.
#include <exception>
#include <functional>
#include <string>

namespace granolux {

// The title of the application: the executable's file name up to its first dot, every letter
// after the first in lower case. Caption of the exception box.
std::string ApplicationTitle();
void setApplicationExecutable(const std::string& path);
std::string applicationTitleFor(const std::string& executablePath);

// The failure's message with "." appended when its last character sorts after ".".
std::string exceptionBoxText(const std::string& message);

// Shows the exception box for the exception (any type; unknown ones get a generic text).
void ShowException(std::exception_ptr error);
void ShowException(const std::exception& error);

// Runs fn and shows whatever it throws in the exception box: the event-loop boundary of slots,
// timer ticks and handlers. Returns true when fn completed.
bool guarded(const std::function<void()>& fn);

} // namespace granolux
