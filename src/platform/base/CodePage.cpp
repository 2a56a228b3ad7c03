/*
 * Converts text between Windows-1252 and UTF-8. Both directions share the High table for the bytes
 * 0x80 to 0x9F and treat other bytes as their own code points. Going to UTF-8 cannot fail; coming
 * back decodes one character at a time and gives up at the first that is malformed or has no byte.
 */
#include "platform/base/CodePage.h"

#include <array>
#include <cstdint>

namespace granolux {
namespace {

// 0x80 to 0x9F; the rest of the code page is Latin-1.
constexpr std::array<char32_t, 32> High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Three bytes are the longest form needed, as no code point in High exceeds 0xFFFF. Example:
// 0x20AC gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The next character of UTF-8 text; false at a byte sequence that is not UTF-8.
bool nextCharacter(const std::string& text, std::size_t& pos, char32_t& c) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    int extra = 0;
    if (lead < 0x80) {
        c = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        c = lead & 0x1F;
        extra = 1;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        c = lead & 0x0F;
        extra = 2;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        c = lead & 0x07;
        extra = 3;
    } else {
        // Continuation bytes cannot begin a character, C0 and C1 would only begin overlong forms,
        // and F5 upwards would pass 0x10FFFF.
        return false;
    }
    // pos + extra is the index of the character's last byte, so a sequence cut off by the end of
    // the text is refused before it is read.
    if (pos + static_cast<std::size_t>(extra) >= text.size()) {
        return false;
    }
    for (int i = 1; i <= extra; ++i) {
        const unsigned char next = byte(pos + static_cast<std::size_t>(i));
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // The smallest code point that needs each count of extra bytes. E0 80 80 decodes to 0, below
    // 0x800, and is refused as overlong; surrogates are refused too.
    const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return false;
    }
    // pos moves only past a complete, valid character.
    pos += static_cast<std::size_t>(extra) + 1;
    return true;
}

} // namespace

std::string Cp1252ToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char b : bytes) {
        const auto byte = static_cast<unsigned char>(b);
        if (byte < 0x80) {
            out += b;
        } else if (byte < 0xA0) {
            appendUtf8(out, High[byte - 0x80]);
        } else {
            appendUtf8(out, byte);
        }
    }
    return out;
}

bool Utf8ToCp1252(const std::string& text, std::string& out) {
    std::string bytes;
    bytes.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = 0;
        if (!nextCharacter(text, pos, c)) {
            return false;
        }
        // 0x80 to 0x9F are left to the search: 0x81 is in High, 0x80 is not and fails.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            bytes += static_cast<char>(c);
            continue;
        }
        bool found = false;
        for (std::size_t i = 0; i < High.size(); ++i) {
            if (High[i] == c) {
                // The index gives the byte: 0x2122 stands at 25 and becomes 0x99.
                bytes += static_cast<char>(0x80 + i);
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    // Assigned only once the whole text has converted, which keeps out unchanged on failure.
    out = std::move(bytes);
    return true;
}

} // namespace granolux
