#pragma once
// The text of a store file: "REGEDIT4" files are 8-bit text in Windows-1252 (the Windows ANSI
// code page of Western Europe), turned into UTF-8 (hex data stays the bytes it lists);
// "Windows Registry Editor Version 5.00" files, as regedit exports them, are UTF-16LE with a
// byte-order mark, or UTF-8. Everything is turned into lines of UTF-8 text; a lone
// UTF-16 surrogate, which the registry allows, becomes the replacement character.
#include <string>
#include <vector>

namespace granolux::reg {

enum class FileFormat { Regedit4, Regedit5 };

struct DecodedText {
    FileFormat format = FileFormat::Regedit4;
    // Every line without its line end; lines[0] is the header. Empty for an empty file.
    std::vector<std::string> lines;
};

struct TextProblem {
    int line = 0; // 1-based
    std::string reason;
};

// False, with the line and the reason, when the bytes are not the text of a registry file.
bool decodeRegText(const std::string& bytes, DecodedText& out, TextProblem& problem);

// The data of a text value in a version 5 file (UTF-16LE) as 8-bit locale text; false when the
// data is not whole UTF-16.
bool utf16ToLocal(const std::string& data, std::string& out);

} // namespace granolux::reg
