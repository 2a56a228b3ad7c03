#pragma once
// The application's exception message box: what escapes a handler is shown here and the
// program goes on. GUI thread only.
#include <exception>
#include <functional>
#include <string>

namespace granolux {

class DialogSeam;

// Where failures are shown: the dialog seam the program was given and the caption of the box.
// A small value: whatever keeps one needs the seam to outlive it.
class ExceptionBox {
public:
    ExceptionBox(DialogSeam& dialogs, std::string title)
        : dialogs_(&dialogs), title_(std::move(title)) {}

    DialogSeam& dialogs() const { return *dialogs_; }
    // The title of the application: the caption of the box.
    const std::string& title() const { return title_; }

private:
    DialogSeam* dialogs_;
    std::string title_;
};

// The title of the application for an executable: its file name up to its first dot, every
// letter after the first in lower case.
std::string applicationTitleFor(const std::string& executablePath);

// The failure's message with "." appended when its last character sorts after ".".
std::string exceptionBoxText(const std::string& message);

// Shows the exception box for the exception (any type; unknown ones get a generic text).
void ShowException(const ExceptionBox& box, std::exception_ptr error);
void ShowException(const ExceptionBox& box, const std::exception& error);

// Runs fn and shows whatever it throws in the exception box: the event-loop boundary of slots,
// timer ticks and handlers. Returns true when fn completed.
bool guarded(const ExceptionBox& box, const std::function<void()>& fn);

} // namespace granolux
