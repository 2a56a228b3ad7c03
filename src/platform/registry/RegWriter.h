#pragma once
// Writes a store as a "REGEDIT4" file: 8-bit text, CRLF line ends, one blank line after each
// key, long hex data continued on the next line as the registry editor does. Texts that a
// quoted string cannot hold (a line break, a NUL) are written as hex(1).
#include "platform/registry/RegStore.h"

#include <string>

namespace granolux::reg {

// Names must be storable (isStorableName); the store's own names always are.
std::string writeRegFile(const RegistryStore& store);

} // namespace granolux::reg
