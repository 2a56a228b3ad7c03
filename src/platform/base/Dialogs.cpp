#include "platform/base/Dialogs.h"

#include <cstdio>

namespace granolux {
namespace {

class StderrDialogs final : public DialogSeam {
public:
    DialogButton show(const DialogRequest& request) override {
        std::fprintf(stderr, "[%s] %s\n", request.caption.c_str(), request.text.c_str());
        return request.buttons.empty() ? DialogButton::OK : request.buttons.front();
    }
};

StderrDialogs fallback;
DialogSeam* installed = nullptr;

} // namespace

DialogSeam& dialogs() {
    return installed ? *installed : fallback;
}

DialogSeam* setDialogs(DialogSeam* seam) {
    DialogSeam* previous = installed;
    installed = seam;
    return previous;
}

} // namespace granolux
