#pragma once
// Writes a store as a "REGEDIT4" file: Windows-1252 text, CRLF line ends, one blank line after
// each key, long hex data continued on the next line as the registry editor does. Texts that
// a quoted string cannot hold (a line break, a NUL, a character Windows-1252 has not) are
// written as hex(1) with their bytes, so that every store reads back as it was. A store with a
// key or value name that Windows-1252 cannot hold (one read from a version 5 export) is written
// as a "Windows Registry Editor Version 5.00" file in UTF-16LE instead, as regedit would.
#include "platform/registry/RegStore.h"

#include <string>

namespace granolux::reg {

// Names must be storable (isStorableName); the store's own names always are.
std::string writeRegFile(const RegistryStore& store);

// The UTF-8 text can be written as the registry editor reads a REGEDIT4 file.
bool isAnsiText(const std::string& text);

} // namespace granolux::reg
