#include "platform/base/Activation.h"

#include <QVariant>

namespace granolux {
namespace {

const char* const FromOutside = "granoluxActivationFromOutside";

} // namespace

void ActivationRule::applicationLeft(bool stillShown) {
    away_ = stillShown;
}

bool ActivationRule::windowActivated() {
    // Taken by the first activation after the return, whether the system tells the return
    // before or after it.
    const bool outside = away_;
    away_ = false;
    return outside;
}

bool ActivatedFromOutside(const QObject* window) {
    return window != nullptr && window->property(FromOutside).toBool();
}

void markActivation(QObject* window, bool fromOutside) {
    window->setProperty(FromOutside, fromOutside);
}

} // namespace granolux
