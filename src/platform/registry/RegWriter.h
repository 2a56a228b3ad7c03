#pragma once
// Writes a store as the registry editor exports it: CRLF line ends, one blank line after each
// key, long hex data continued on the next line. A store read from a "Windows Registry Editor
// Version 5.00" file is written as one (UTF-16LE with a byte-order mark), and so is one holding
// a name or a text (of any text kind) that Windows-1252 cannot hold; any other is a "REGEDIT4"
// file in Windows-1252. Texts that a quoted string cannot hold (a line break, a NUL) are
// written as hex(1), so that every store reads back as it was, and as regedit reads it.
#include "platform/registry/RegStore.h"

#include <string>

namespace granolux::reg {

// Names must be storable (isStorableName); the store's own names always are.
std::string writeRegFile(const RegistryStore& store);

// The UTF-8 text can be written as the registry editor reads a REGEDIT4 file.
bool isAnsiText(const std::string& text);

} // namespace granolux::reg
