#pragma once
// The user's home folder, for the paths that live below it (settings, data, cache, autostart).
#include <string>

namespace granolux {

// $HOME when set and not empty, else the home folder the password database names for this
// user (a service started with an empty environment, `env -i`, has no HOME); empty when
// neither gives one.
std::string HomeFolder();

} // namespace granolux
