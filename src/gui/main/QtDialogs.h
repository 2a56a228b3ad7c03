#pragma once
// The program's own dialog seam: modal Qt message boxes.
#include "platform/base/Dialogs.h"

namespace granolux {

class QtDialogs final : public DialogSeam {
public:
    DialogButton show(const DialogRequest& request) override;
};

} // namespace granolux
