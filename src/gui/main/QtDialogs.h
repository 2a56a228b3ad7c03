#pragma once
// The program's own dialog seam: modal Qt message boxes.
#include "platform/base/Dialogs.h"

#include <QPointer>

#include <map>
#include <string>

class QMessageBox;

namespace granolux {

class QtDialogs final : public DialogSeam {
public:
    QtDialogs() = default;
    QtDialogs(const QtDialogs&) = delete;
    QtDialogs& operator=(const QtDialogs&) = delete;
    ~QtDialogs() override;

    DialogButton show(const DialogRequest& request) override;
    // Modeless message boxes, one per key.
    void notice(const std::string& key, const DialogRequest& request,
                std::function<void()> closed = {}) override;
    bool noticeOpen(const std::string& key) const override;
    void withdraw(const std::string& key) override;

private:
    std::map<std::string, QPointer<QMessageBox>> notices_;
};

} // namespace granolux
