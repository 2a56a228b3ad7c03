#pragma once
// The autostart entry of the desktop session: granolux.desktop in $XDG_CONFIG_HOME/autostart,
// which a freedesktop session reads at log-in, so that a site PC that comes back after a power
// cut starts monitoring again. It starts the program in the folder of its log table.
#include <string>

namespace granolux {

// $XDG_CONFIG_HOME/autostart/granolux.desktop; $HOME/.config stands in for XDG_CONFIG_HOME
// when it is unset, empty or not absolute.
std::string AutostartEntryPath();

// The entry's text for program (an absolute path) started in folder. Both are written in the
// entry's quoting, so no character of them can add an argument or a key. Raises Exception
// for a text that an entry cannot hold (a control character such as a line break).
std::string AutostartEntryText(const std::string& program, const std::string& folder);

// Makes the entry (enabled) or removes it (not enabled; nothing when there is none). The file
// is replaced whole, never left half-written. Raises Exception with the reason on failure.
void SetAutostart(bool enabled, const std::string& program, const std::string& folder);

} // namespace granolux
