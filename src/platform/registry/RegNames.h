#pragma once
// Names in the store: the registry compares key and value names without regard to case, and
// the key lines of the file spell the roots out in full.
#include "platform/registry/Registry.h"

#include <string>

namespace granolux::reg {

// The form in which two names compare equal when they differ only in case. Letters beyond
// ASCII fold too when the name is valid text in the locale's encoding.
std::string foldName(const std::string& name);

// "HKEY_CLASSES_ROOT" and so on.
const char* rootKeyName(RootKey root);
// The root a key line names (any case); false for anything else.
bool rootKeyFromName(const std::string& name, RootKey& root);

// A full key path with the root spelled as the key lines spell it ("hkey_local_machine\Software"
// becomes "HKEY_LOCAL_MACHINE\Software"). False for an unknown root, an empty part, or a line
// break or NUL in a name, none of which a key line can hold.
bool normaliseKeyPath(const std::string& path, std::string& out);

// A value name that a line of the file can hold (no line break, no NUL).
bool isStorableName(const std::string& name);

} // namespace granolux::reg
