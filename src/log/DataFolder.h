#pragma once
// The data folder the desktop launcher starts the programs in, with its log table.
#include <string>

namespace granolux {

// $XDG_DATA_HOME/granolux, with ~/.local/share when XDG_DATA_HOME is unset or relative.
std::string DefaultDataFolder();

// Makes the folder (and its parents) when missing and, when it was made now, an empty log
// table LOG.DBF in it, then makes it the working directory. Returns an error text, empty on
// success.
std::string EnterDataFolder(const std::string& folder);

} // namespace granolux
