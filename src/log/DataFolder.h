#pragma once
// The data folder the desktop launcher starts the programs in, with its log table.
#include <string>

namespace granolux {

// $XDG_DATA_HOME/granolux, with ~/.local/share when XDG_DATA_HOME is unset or relative.
std::string DefaultDataFolder();

// What counts as a data folder's first start, when its empty LOG.DBF is made.
enum class FirstStart {
    FolderMade,  // the folder did not exist
    FolderEmpty, // or it holds nothing at all (as a service manager makes a state folder)
    LogMissing,  // or it has no LOG.DBF (the launcher's folder, whose log was deleted)
};

// Makes the folder (and its parents) when missing and, at its first start, an empty log
// table LOG.DBF in it, then makes it the working directory. Returns an error text, empty on
// success; *note, when given, says that a log was made in a folder that existed.
std::string EnterDataFolder(const std::string& folder,
                            FirstStart firstStart = FirstStart::FolderMade,
                            std::string* note = nullptr);

} // namespace granolux
