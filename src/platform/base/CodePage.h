#pragma once
// Windows-1252, the Windows ANSI code page of Western Europe: the 8-bit text of REGEDIT4
// files and of dBase tables that declare it. The program holds texts as UTF-8.
#include <string>

namespace granolux {

// Every byte has a character (the five that Windows-1252 leaves free map to the C1 controls,
// as Windows itself maps them), so the round trip of any bytes is exact.
std::string Cp1252ToUtf8(const std::string& bytes);

// False when the text is not UTF-8 or holds a character that Windows-1252 has not; out is
// then unchanged.
bool Utf8ToCp1252(const std::string& text, std::string& out);

} // namespace granolux
