#include "platform/base/ErrorReport.h"

#include "platform/base/Dialogs.h"

#include <cctype>
#include <stdexcept>

namespace granolux {
namespace {
std::string executablePath = "granolux";
}

std::string applicationTitleFor(const std::string& path) {
    std::string name =
        path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    for (std::size_t i = 1; i < name.size(); ++i) {
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    }
    return name;
}

void setApplicationExecutable(const std::string& path) {
    executablePath = path;
}

std::string ApplicationTitle() {
    return applicationTitleFor(executablePath);
}

std::string exceptionBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        return message + ".";
    }
    return message;
}

void ShowException(const std::exception& error) {
    DialogRequest request;
    request.kind = DialogKind::Error;
    request.caption = ApplicationTitle();
    request.text = exceptionBoxText(error.what());
    request.buttons = {DialogButton::OK};
    dialogs().show(request);
}

void ShowException(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(std::runtime_error("Unknown failure"));
    }
}

bool guarded(const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}

} // namespace granolux
