#pragma once
// A dialog seam for tests: records every box and answers it without blocking.
#include "platform/base/Dialogs.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace granolux::test {

class RecordingDialogs final : public DialogSeam {
public:
    RecordingDialogs() = default;
    RecordingDialogs(const RecordingDialogs&) = delete;
    RecordingDialogs& operator=(const RecordingDialogs&) = delete;

    DialogButton show(const DialogRequest& request) override {
        shown.push_back(request);
        if (onShow) {
            onShow(request);
        }
        if (!answers.empty()) {
            DialogButton answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return request.buttons.empty() ? DialogButton::OK : request.buttons.front();
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& r : shown) {
            out.push_back(r.text);
        }
        return out;
    }

    std::vector<DialogRequest> shown;
    std::deque<DialogButton> answers; // used in order; then the first button
    std::function<void(const DialogRequest&)> onShow;
};

} // namespace granolux::test
