/*
 * Turns exceptions into an error box. guarded catches whatever its function throws and passes it
 * on as an exception_ptr; that overload rethrows it to learn its type, and the std::exception
 * overload builds and shows the request.
 */
#include "platform/base/ErrorReport.h"

#include "platform/base/Dialogs.h"

#include <cctype>
#include <stdexcept>

namespace granolux {

std::string applicationTitleFor(const std::string& path) {
    std::string name =
        path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    // Without a dot, find gives npos and the whole name stays. /opt/GRANOLUX.bin gives Granolux.
    name = name.substr(0, name.find('.'));
    for (std::size_t i = 1; i < name.size(); ++i) {
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    }
    return name;
}

std::string exceptionBoxText(const std::string& message) {
    // "closed" gains a full stop, while "closed!" and "closed)" stay, as both signs sort before
    // it. The cast makes UTF-8 bytes count as high values.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        return message + ".";
    }
    return message;
}

void ShowException(const ExceptionBox& box, const std::exception& error) {
    DialogRequest request;
    request.kind = DialogKind::Error;
    request.caption = box.title();
    request.text = exceptionBoxText(error.what());
    request.buttons = {DialogButton::OK};
    box.dialogs().show(request);
}

void ShowException(const ExceptionBox& box, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ShowException(box, e);
    } catch (...) {
        ShowException(box, std::runtime_error("Unknown failure"));
    }
}

bool guarded(const ExceptionBox& box, const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (...) {
        // current_exception holds the failure only while this handler runs.
        ShowException(box, std::current_exception());
        return false;
    }
}

} // namespace granolux
