#pragma once
// A dialog seam for tests: records every box and answers it without blocking.
#include "platform/base/Dialogs.h"

#include <deque>
#include <functional>
#include <map>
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

    // A notice opens a box (recorded in shown, as any box) unless its key's box is still
    // open: then it only replaces that box's request (counted in updates).
    void notice(const std::string& key, const DialogRequest& request,
                std::function<void()> closed = {}) override {
        auto it = open.find(key);
        if (it != open.end()) {
            it->second.request = request;
            ++updates;
            if (closed) {
                it->second.closed.push_back(std::move(closed));
            }
            return;
        }
        shown.push_back(request);
        if (onShow) {
            onShow(request);
        }
        OpenNotice entry{request, {}};
        if (closed) {
            entry.closed.push_back(std::move(closed));
        }
        open.emplace(key, std::move(entry));
    }
    bool noticeOpen(const std::string& key) const override { return open.count(key) != 0; }
    void withdraw(const std::string& key) override { closeNotice(key); }
    // The user closes the notice of key.
    void closeNotice(const std::string& key) {
        auto it = open.find(key);
        if (it == open.end()) {
            return;
        }
        std::vector<std::function<void()>> closed = std::move(it->second.closed);
        open.erase(it);
        for (auto& fn : closed) {
            fn();
        }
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
    struct OpenNotice {
        DialogRequest request; // as last updated
        std::vector<std::function<void()>> closed;
    };
    std::map<std::string, OpenNotice> open;
    int updates = 0;
};

} // namespace granolux::test
