/*
 * Prints caption and text, then answers at once without reading any input.
 */
#include "platform/base/Dialogs.h"

#include <cstdio>

namespace granolux {

DialogButton StderrDialogs::show(const DialogRequest& request) {
    std::fprintf(stderr, "[%s] %s\n", request.caption.c_str(), request.text.c_str());
    // An empty list has no front(), hence OK.
    return request.buttons.empty() ? DialogButton::OK : request.buttons.front();
}

} // namespace granolux
