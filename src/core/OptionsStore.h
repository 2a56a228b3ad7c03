#pragma once
// TOptions in the settings store: further values of the settings key, beside the original
// ones, which they never touch. A value that is missing or of another kind gives the default,
// so a file without them loads as the original program would run.
#include "core/Options.h"
#include "platform/registry/Registry.h"

#include <string>
#include <utility>
#include <vector>

namespace granolux {

// Reads the options from the key Granolux below root. Never raises: the options are not
// worth a failed start-up.
TOptions LoadOptions(RootKey root);
// Writes every option in one replacement of the file; raises the store's write failure
// ("Failed to set data for '%s'"), the file then unchanged.
// ports: COM numbers and the device paths to map them to (see SetPortDevicePath), saved in
// the same replacement.
void SaveOptions(const TOptions& options, RootKey root,
                 const std::vector<std::pair<int, std::string>>& ports = {});
// "hh:mm", 00:00 to 23:59.
bool ValidHeartbeatTime(const std::string& text);

} // namespace granolux
