#pragma once
// The data folder the desktop launcher starts the programs in, with its log table.
#include <string>

namespace granolux {

// $XDG_DATA_HOME/granolux, with ~/.local/share when XDG_DATA_HOME is unset or relative.
std::string DefaultDataFolder();

// Makes the folder (and its parents) when missing and an empty log table LOG.DBF in it when
// there is none (a new folder, or a log deleted since), then makes it the working directory.
// Returns an error text, empty on success; *note, when given, says what was made again for a
// folder that existed.
std::string EnterDataFolder(const std::string& folder, std::string* note = nullptr);

} // namespace granolux
