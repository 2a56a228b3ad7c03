#include "platform/registry/RegText.h"

#include "platform/base/CodePage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

namespace granolux::reg {
namespace {

const char* const header4 = "REGEDIT4";
const char* const header5 = "Windows Registry Editor Version 5.00";

std::string trimmed(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

void dropCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
}

// Lines end with CR LF, LF, or a lone CR (as old Mac editors save them); a CR inside a line
// is a line end too, since no text in the file holds one unescaped.
void appendLines(std::vector<std::string>& lines, const std::string& text) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\r', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            return;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<std::string> splitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::string line = bytes.substr(start, end - start);
        dropCarriageReturn(line);
        appendLines(lines, line);
        start = end + 1;
    }
    return lines;
}

std::string toLocal(const QString& text) {
    const QByteArray local = text.toLocal8Bit();
    // The explicit size keeps NUL characters inside the text.
    return std::string(local.constData(), static_cast<std::size_t>(local.size()));
}

// Decodes one line with a fresh decoder; false when it is not valid in that encoding.
bool decodeLine(QStringDecoder::Encoding encoding, QByteArrayView bytes, std::string& out) {
    // A byte-order mark inside the text is a character like any other.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless |
                                         QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    // Storing the result in a QString is what runs the conversion, so the error state is known
    // only from here on. out is left alone on failure.
    if (decoder.hasError()) {
        return false;
    }
    out = toLocal(text);
    return true;
}

bool decodeUtf16File(const std::string& body, std::vector<std::string>& lines,
                     TextProblem& problem) {
    std::size_t start = 0;
    while (start <= body.size()) {
        // Line ends are the code unit 0x000A, at an even offset.
        std::size_t end = start;
        while (end + 1 < body.size() && !(body[end] == '\n' && body[end + 1] == '\0')) {
            end += 2;
        }
        const bool last = end + 1 >= body.size();
        if (last) {
            end = body.size();
        }
        const int lineNumber = static_cast<int>(lines.size()) + 1;
        if ((end - start) % 2 != 0) {
            problem = {lineNumber, "the file ends in the middle of a UTF-16 character"};
            return false;
        }
        std::string line;
        if (!decodeLine(QStringDecoder::Utf16LE,
                        QByteArrayView(body.data() + start, static_cast<qsizetype>(end - start)),
                        line)) {
            problem = {lineNumber, "the line is not valid UTF-16 text"};
            return false;
        }
        dropCarriageReturn(line);
        appendLines(lines, line);
        start = end + 2;
    }
    return true;
}

bool decodeUtf8Lines(std::vector<std::string>& lines, TextProblem& problem) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line;
        if (!decodeLine(QStringDecoder::Utf8,
                        QByteArrayView(lines[i].data(), static_cast<qsizetype>(lines[i].size())),
                        line)) {
            problem = {static_cast<int>(i) + 1, "the line is not valid UTF-8 text"};
            return false;
        }
        lines[i] = std::move(line);
    }
    return true;
}

} // namespace

bool decodeRegText(const std::string& bytes, DecodedText& out, TextProblem& problem) {
    out = DecodedText{};
    bool unicode = false;
    // The mark is cut off before decoding, because decodeLine would keep it as a character and the
    // header would not match.
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        if (!decodeUtf16File(bytes.substr(2), out.lines, problem)) {
            return false;
        }
        unicode = true;
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        out.lines = splitLines(bytes.substr(3));
        if (!decodeUtf8Lines(out.lines, problem)) {
            return false;
        }
        unicode = true;
    } else {
        out.lines = splitLines(bytes);
    }

    bool blank = true;
    for (const std::string& line : out.lines) {
        if (!trimmed(line).empty()) {
            blank = false;
            break;
        }
    }
    // A blank file succeeds with the default format and skips the header check.
    if (blank) {
        // An empty file holds no keys; nothing in it can be lost.
        out.lines.clear();
        return true;
    }

    // Blanks around the header are accepted, but it must stand on the first line; an empty line
    // before it is an error.
    const std::string header = trimmed(out.lines.front());
    if (header == header5) {
        out.format = FileFormat::Regedit5;
        // Without a byte-order mark a version 5 file is UTF-8.
        return unicode || decodeUtf8Lines(out.lines, problem);
    }
    if (header == header4) {
        out.format = FileFormat::Regedit4;
        // With a byte-order mark the lines are already decoded, and converting them again would
        // garble letters beyond ASCII.
        if (!unicode) {
            // The registry editor writes these in the Windows ANSI code page.
            for (std::string& line : out.lines) {
                line = Cp1252ToUtf8(line);
            }
        }
        return true;
    }
    problem = {1, "the file does not start with \"REGEDIT4\" or \"" + std::string(header5) + "\""};
    return false;
}

bool utf16ToLocal(const std::string& data, std::string& out) {
    // An odd number of bytes cannot be whole UTF-16 units. No bytes at all succeed and give an
    // empty text.
    if (data.size() % 2 != 0) {
        return false;
    }
    return decodeLine(QStringDecoder::Utf16LE,
                      QByteArrayView(data.data(), static_cast<qsizetype>(data.size())), out);
}

} // namespace granolux::reg
