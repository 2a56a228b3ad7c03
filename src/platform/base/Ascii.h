#pragma once
// ASCII case folding for names the file formats compare without regard to case (dBase field
// names, registry value names, modem commands): never the locale's, which folds 'I' to a
// dotless i in Turkish and changes bytes of Windows-1252 texts.
#include <string>
#include <string_view>

namespace granolux {

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

} // namespace granolux
