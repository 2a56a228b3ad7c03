/*
 * Keeps one flag for the whole process; consume reads and clears it together, so one arm skips at
 * most one activation.
 */
#include "core/ReconnectGuard.h"

namespace granolux {
namespace {
bool isArmed = false;
}

void ReconnectGuard::arm() {
    isArmed = true;
}

void ReconnectGuard::disarm() {
    isArmed = false;
}

bool ReconnectGuard::consume() {
    bool was = isArmed;
    isArmed = false;
    return was;
}

bool ReconnectGuard::armed() {
    return isArmed;
}

} // namespace granolux
