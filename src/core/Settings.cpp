/*
 * Holds process-wide settings and weight texts, which ResetSettings returns to their defaults.
 */
#include "core/Settings.h"

namespace granolux {

TAppSettings AppSettings;
std::array<std::string, 8> LastWeightText;

void ResetSettings() {
    AppSettings = TAppSettings{};
    LastWeightText = {};
}

} // namespace granolux
