/*
 * Turns the decoded lines of a store file into keys and values, stopping at the first line it does
 * not understand. parseRegFile decodes the bytes, then Parser::run sorts each line by its first
 * character and hands it to keyLine or valueLine. Key lines set the current key that later value
 * lines write to, so the order of the lines matters. A failing step stores its reason through fail
 * and returns false or no value, and run joins that reason with the line number.
 */
#include "platform/registry/RegParser.h"

#include "platform/base/Ascii.h"
#include "platform/base/CodePage.h"
#include "platform/registry/RegNames.h"
#include "platform/registry/RegText.h"

#include <optional>

namespace granolux::reg {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// 1 to maxDigits hexadecimal digits, nothing else.
std::optional<std::uint32_t> hexNumber(const std::string& text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits) {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    for (char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        number = number * 16 + static_cast<std::uint32_t>(digit);
    }
    return number;
}

// "00,01,ff": bytes of one or two hex digits; blanks around them and one trailing comma are
// allowed, as are no bytes at all.
std::optional<std::string> hexBytes(const std::string& text) {
    std::string data;
    const std::string all = trimmed(text);
    if (all.empty()) {
        return data;
    }
    std::size_t start = 0;
    // The bound includes all.size() so that the empty item after a trailing comma is seen: in
    // "00,01," the third round starts at 6, the size, and breaks. In "00,,01" the empty item is
    // not the last, so hexNumber refuses it.
    while (start <= all.size()) {
        std::size_t comma = all.find(',', start);
        const bool last = comma == std::string::npos;
        if (last) {
            comma = all.size();
        }
        const std::string item = trimmed(all.substr(start, comma - start));
        if (item.empty() && last && start > 0) {
            break; // the trailing comma
        }
        auto byte = hexNumber(item, 2);
        if (!byte) {
            return std::nullopt;
        }
        data += static_cast<char>(*byte);
        start = comma + 1;
    }
    return data;
}

// A quoted string from text[pos] (the opening quote); pos ends after the closing quote.
// Only \\ and \" are escapes; any other backslash stands for itself.
bool quoted(const std::string& text, std::size_t& pos, std::string& out) {
    out.clear();
    ++pos;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '\\' && pos + 1 < text.size() && (text[pos + 1] == '\\' || text[pos + 1] == '"')) {
            out += text[pos + 1];
            pos += 2;
        } else if (c == '"') {
            ++pos;
            return true;
        } else {
            out += c;
            ++pos;
        }
    }
    // The text ran out before a closing quote; out then holds what was collected so far.
    return false;
}

class Parser {
public:
    // Only references are kept, so the text and the store must outlive the parser.
    Parser(const DecodedText& text, RegistryStore& store) : text_(text), store_(store) {}

    bool run(ParseProblem& problem) {
        const auto& lines = text_.lines;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            // Set before continuation lines are joined, so a problem in a continued value is
            // reported at the line where the value begins.
            line_ = static_cast<int>(i) + 1;
            std::string line = trimmed(lines[i]);
            if (line.empty() || line.front() == ';') {
                continue;
            }
            bool ok = false;
            if (line.front() == '[') {
                ok = keyLine(line);
            } else if (line.front() == '"' || line.front() == '@') {
                // Each round drops the backslash and joins the next line without its indentation:
                // "hex:01,\" followed by "  02" becomes "hex:01,02". On the last line of the file
                // the backslash is just dropped.
                while (!line.empty() && line.back() == '\\') {
                    line.pop_back();
                    if (i + 1 < lines.size()) {
                        line += trimmed(lines[++i]);
                    }
                }
                ok = valueLine(line);
            } else {
                ok = fail("the line is not a key, a value or a comment");
            }
            if (!ok) {
                problem = {line_, reason_};
                return false;
            }
        }
        return true;
    }

private:
    // Returns false so that callers can record the reason and leave in one statement.
    bool fail(const std::string& reason) {
        reason_ = reason;
        return false;
    }

    bool keyLine(const std::string& line) {
        // The size check refuses "[]" and ensures that inner has a first character to look at.
        if (line.back() != ']' || line.size() < 3) {
            return fail("the key line does not end with \"]\"");
        }
        std::string inner = line.substr(1, line.size() - 2);
        const bool removal = inner.front() == '-';
        if (removal) {
            inner.erase(0, 1);
        }
        std::string path;
        if (!normaliseKeyPath(inner, path)) {
            return fail("the key \"" + inner + "\" is not below a known root or has an empty name");
        }
        if (removal) {
            store_.deleteKey(path);
            // After a removal no key is current, so a value line that follows is an error until
            // the next key line.
            currentKey_.reset();
        } else {
            store_.ensureKey(path);
            currentKey_ = path;
        }
        return true;
    }

    bool valueLine(const std::string& line) {
        if (!currentKey_) {
            return fail("the value stands before any key line");
        }
        std::size_t pos = 0;
        std::string name;
        if (line.front() == '@') {
            // "@" leaves name empty, which is how the store names a key's default value.
            pos = 1;
        } else if (!quoted(line, pos, name)) {
            return fail("the value name has no closing quote");
        }
        while (pos < line.size() && isBlank(line[pos])) {
            ++pos;
        }
        if (pos >= line.size() || line[pos] != '=') {
            return fail("the value name is not followed by \"=\"");
        }
        const std::string data = trimmed(line.substr(pos + 1));
        // The key is looked up by path for each value, since the store keeps its keys in a vector,
        // where adding or removing keys can move them.
        RegistryStore::Key& key = store_.ensureKey(*currentKey_);
        // A bare - removes the value, while "-" in quotes is ordinary text and goes on to
        // parseData.
        if (data == "-") {
            key.remove(name);
            return true;
        }
        auto value = parseData(data);
        if (!value) {
            // parseData has already recorded the reason.
            return false;
        }
        key.set(name, *value);
        return true;
    }

    // The form of the data decides the kind: a quoted string is REG_SZ, dword: is REG_DWORD, hex:
    // is REG_BINARY and hex(N): is kind N. The prefixes match in either case.
    std::optional<Value> parseData(const std::string& data) {
        if (data.empty()) {
            fail("the value has no data");
            return std::nullopt;
        }
        if (data.front() == '"') {
            std::size_t pos = 0;
            Value value{REG_SZ, {}};
            // Anything after the closing quote makes the value invalid, as in "a" b.
            if (!quoted(data, pos, value.data) || pos != data.size()) {
                fail("the text of the value is not one quoted string");
                return std::nullopt;
            }
            return value;
        }
        if (StartsWithNoCase(data, "dword:")) {
            // Eight digits fill the 32 bits of a DWORD; blanks after the colon are allowed.
            auto number = hexNumber(trimmed(data.substr(6)), 8);
            if (!number) {
                fail("dword: needs one to eight hexadecimal digits");
                return std::nullopt;
            }
            return Value{REG_DWORD, dwordData(*number)};
        }
        std::uint32_t kind = REG_BINARY;
        std::size_t bytesAt = 0;
        if (StartsWithNoCase(data, "hex:")) {
            bytesAt = 4;
        } else if (StartsWithNoCase(data, "hex(")) {
            const std::size_t close = data.find(')');
            auto number =
                close == std::string::npos ? std::nullopt : hexNumber(data.substr(4, close - 4), 8);
            // For "hex(2):41,00" close is 5, the kind is 2, the colon stands at 6 and the bytes
            // start at 7. The size is tested before data[close + 1] is read.
            if (!number || close + 1 >= data.size() || data[close + 1] != ':') {
                fail("hex(N): needs a hexadecimal kind number and a colon");
                return std::nullopt;
            }
            kind = *number;
            bytesAt = close + 2;
        } else {
            fail("the data is neither a quoted string, dword: nor hex:");
            return std::nullopt;
        }
        auto bytes = hexBytes(data.substr(bytesAt));
        if (!bytes) {
            fail("the hex data must be bytes of two hexadecimal digits separated by commas");
            return std::nullopt;
        }
        Value value{kind, *bytes, kind == REG_SZ};
        // Only text kinds are converted; the bytes of other kinds are stored as listed.
        if (kind == REG_SZ || kind == REG_EXPAND_SZ || kind == REG_MULTI_SZ) {
            if (text_.format == FileFormat::Regedit5) {
                // A version 5 file holds texts as UTF-16; what is not whole UTF-16 stays as it is.
                std::string local;
                // Decoding goes into a separate string, so data that fails, such as an odd number
                // of bytes, keeps its original bytes. The bytes 41,00 become "A".
                if (utf16ToLocal(value.data, local)) {
                    value.data = std::move(local);
                }
            } else {
                // A REGEDIT4 file holds them in the ANSI code page, as its quoted texts; every
                // byte has a character there, so they are written back byte for byte.
                value.data = Cp1252ToUtf8(value.data);
            }
        }
        return value;
    }

    const DecodedText& text_;
    RegistryStore& store_;
    // The path set by the last key line; empty before the first one and after a removal.
    std::optional<std::string> currentKey_;
    int line_ = 0;
    std::string reason_;
};

} // namespace

bool parseRegFile(const std::string& bytes, RegistryStore& store, ParseProblem& problem) {
    // Old contents are dropped first, so a failure in decoding also leaves the store empty.
    store = RegistryStore{};
    DecodedText text;
    TextProblem textProblem;
    if (!decodeRegText(bytes, text, textProblem)) {
        problem = {textProblem.line, textProblem.reason};
        return false;
    }
    if (!Parser(text, store).run(problem)) {
        // Lines before the faulty one have already filled the store; clearing it keeps a half-read
        // file from passing for a whole one.
        store = RegistryStore{};
        return false;
    }
    // Recorded so that the store is saved in the version it was read from; an empty file counts as
    // REGEDIT4, the default format.
    store.unicode = text.format == FileFormat::Regedit5;
    return true;
}

} // namespace granolux::reg
