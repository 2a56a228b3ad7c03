#pragma once
// Reads the text of a store file, as the registry editor exports it, into a store: key lines
// "[HKEY_...\Key]", values "Name"="text" (with \\ and \" escapes), dword:, hex: and hex(N):,
// "@" for the default value, lines continued by a trailing backslash, ";" comments.
#include "platform/registry/RegStore.h"

#include <string>

namespace granolux::reg {

struct ParseProblem {
    int line = 0; // 1-based
    std::string reason;
};

// False, with the first line that is not understood, when the bytes are not a store file;
// the store is then left empty.
bool parseRegFile(const std::string& bytes, RegistryStore& store, ParseProblem& problem);

} // namespace granolux::reg
