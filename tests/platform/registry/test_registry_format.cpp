// The store file format: what the parser reads, what the writer writes, and that the two
// agree, on hand-made lines and on files exported by the registry editor.
#include "platform/base/CodePage.h"
#include "platform/registry/RegParser.h"
#include "platform/registry/RegText.h"
#include "platform/registry/RegWriter.h"

#include "platform/registry/RegistryTestSupport.h"

#include <QRandomGenerator>
#include <QTest>

using granolux::RegistryStore;
using namespace granolux::reg;

namespace {

// Has no line end, so each test adds the kind it needs.
const char* const keyLine = "[HKEY_CLASSES_ROOT\\Granolux]";

// Passes the length along, so NUL bytes inside the data survive; going through a plain C string
// would cut the data at the first one.
QByteArray bytes(const std::string& s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

std::string str(const QByteArray& b) {
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// The file text in UTF-16LE with a byte-order mark, as the registry editor writes it.
std::string utf16File(const QString& text) {
    std::string out = "\xFF\xFE";
    // Writes each UTF-16 unit low byte first: the euro sign, U+20AC, becomes AC 20. A character
    // outside the basic plane is two units and passes through as its surrogate pair.
    for (QChar c : text) {
        out += static_cast<char>(c.unicode() & 0xFF);
        out += static_cast<char>(c.unicode() >> 8);
    }
    return out;
}

// Drops the two bytes of the mark, since data inside a value carries none.
std::string utf16Data(const QString& text) {
    return utf16File(text).substr(2);
}

// Returns the store even when parsing fails, so a test can check what a refused file leaves
// behind. Both out parameters may be left null.
RegistryStore parsed(const std::string& text, bool* ok = nullptr, ParseProblem* problem = nullptr) {
    RegistryStore store;
    ParseProblem p;
    const bool result = parseRegFile(text, store, p);
    if (ok) {
        *ok = result;
    }
    if (problem) {
        *problem = p;
    }
    return store;
}

// Gives null when either the key or the value is missing. The tests pass a named store that
// outlives their use of the pointer.
const Value* valueIn(const RegistryStore& store, const std::string& key, const std::string& name) {
    const RegistryStore::Key* k = store.findKey(key);
    return k ? k->find(name) : nullptr;
}

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data: that one fills a table, and
// the test slot runs once for each row of it.
class TestRegistryFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void valueSyntax_data();
    void valueSyntax();
    void problems_data();
    void problems();
    void lineEndsCommentsAndBlanks();
    void namesIgnoreCase();
    void removals();
    void emptyFileIsEmptyStore();
    void writerOutput();
    void writerWrapsLongHex();
    void textsAQuotedStringCannotHold_data();
    void textsAQuotedStringCannotHold();
    void roundTrip_data();
    void roundTrip();
    void roundTripOfRandomStores();
    void utf16ExportLoadsLikeItsRegedit4Twin();
    void version5Texts_data();
    void version5Texts();
    void regedit4TextIsWindows1252_data();
    void regedit4TextIsWindows1252();
    void regedit4HexDataKeepsItsBytes();
    void edgeCaseFixture();
};

// The data column holds the bytes expected in the store, not the characters of the line. Rows
// whose data contains a NUL give a length, because QByteArray otherwise stops at the first NUL.
void TestRegistryFormat::valueSyntax_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<uint>("kind");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("text") << QByteArray(R"("A"="text")") << QByteArray("A") << uint(REG_SZ)
                          << QByteArray("text");
    QTest::newRow("empty text") << QByteArray(R"("A"="")") << QByteArray("A") << uint(REG_SZ)
                                << QByteArray();
    QTest::newRow("escaped quote") << QByteArray(R"("A"="North \"A\"")") << QByteArray("A")
                                   << uint(REG_SZ) << QByteArray("North \"A\"");
    QTest::newRow("escaped backslash") << QByteArray(R"("A"="South\\East")") << QByteArray("A")
                                       << uint(REG_SZ) << QByteArray("South\\East");
    // The pair of backslashes has to be taken as one before the quote is looked at. Read the other
    // way, the second backslash would escape the closing quote and the text would never end.
    QTest::newRow("backslash last")
        << QByteArray(R"("A"="C:\\")") << QByteArray("A") << uint(REG_SZ) << QByteArray("C:\\");
    // A backslash before anything but a quote or another backslash stands for itself, so this text
    // is three characters: a, backslash, b.
    QTest::newRow("lone backslash")
        << QByteArray(R"("A"="a\b")") << QByteArray("A") << uint(REG_SZ) << QByteArray("a\\b");
    QTest::newRow("quote in name")
        << QByteArray(R"("Na\"me"="x")") << QByteArray("Na\"me") << uint(REG_SZ) << QByteArray("x");
    QTest::newRow("blanks around =")
        << QByteArray("\"A\" =\t\"x\"") << QByteArray("A") << uint(REG_SZ) << QByteArray("x");
    // The sign @ stands for the key's default value, which the store keeps under the empty name.
    QTest::newRow("default value")
        << QByteArray(R"(@="default")") << QByteArray() << uint(REG_SZ) << QByteArray("default");
    // The digits are the number as written, highest first, while the store holds it lowest byte
    // first: 0000002a becomes 2a 00 00 00.
    QTest::newRow("dword") << QByteArray(R"("A"=dword:0000002a)") << QByteArray("A")
                           << uint(REG_DWORD) << QByteArray("\x2a\0\0\0", 4);
    // Both the word and its digits may be in upper case.
    QTest::newRow("dword upper case") << QByteArray(R"("A"=DWORD:FFFFFFFE)") << QByteArray("A")
                                      << uint(REG_DWORD) << QByteArray("\xfe\xff\xff\xff", 4);
    // Fewer than eight digits are filled up with zeros on the left, so 1 is 00000001.
    QTest::newRow("short dword") << QByteArray(R"("A"=dword:1)") << QByteArray("A")
                                 << uint(REG_DWORD) << QByteArray("\x01\0\0\0", 4);
    QTest::newRow("binary") << QByteArray(R"("A"=hex:00,01,ff)") << QByteArray("A")
                            << uint(REG_BINARY) << QByteArray("\x00\x01\xff", 3);
    QTest::newRow("empty binary") << QByteArray(R"("A"=hex:)") << QByteArray("A")
                                  << uint(REG_BINARY) << QByteArray();
    // A comma after the last byte adds no byte, and blanks between bytes are skipped. An empty
    // place between two commas is a problem, as the table of problems shows.
    QTest::newRow("trailing comma") << QByteArray(R"("A"=hex:0a, 0b,)") << QByteArray("A")
                                    << uint(REG_BINARY) << QByteArray("\x0a\x0b");
    QTest::newRow("none") << QByteArray(R"("A"=hex(0):)") << QByteArray("A") << uint(REG_NONE)
                          << QByteArray();
    // Text given as bytes keeps its terminating NUL: four letters, a line feed, b and the NUL make
    // seven.
    QTest::newRow("text as hex(1)")
        << QByteArray(R"("A"=hex(1):4c,69,6e,65,0a,62,00)") << QByteArray("A") << uint(REG_SZ)
        << QByteArray("Line\nb\0", 7);
    QTest::newRow("expandable") << QByteArray(R"("A"=hex(2):25,48,25,00)") << QByteArray("A")
                                << uint(REG_EXPAND_SZ) << QByteArray("%H%\0", 4);
    // The kind in the brackets is itself a hexadecimal number: b is 11, the number of REG_QWORD.
    QTest::newRow("qword") << QByteArray(R"("A"=hex(b):01,00,00,00,00,00,00,80)") << QByteArray("A")
                           << uint(REG_QWORD) << QByteArray("\x01\0\0\0\0\0\0\x80", 8);
    // A backslash at the end of the line carries the value on to the next, whose leading blanks do
    // not count.
    QTest::newRow("continued") << QByteArray("\"A\"=hex:00,01,\\\r\n  02,03") << QByteArray("A")
                               << uint(REG_BINARY) << QByteArray("\x00\x01\x02\x03", 4);
    // Here a blank follows the first backslash and the lines end in a bare line feed; the value
    // must still run over all three lines and give four bytes.
    QTest::newRow("continued twice")
        << QByteArray("\"A\"=hex(7):41,\\ \n    00,\\\n  00,00") << QByteArray("A")
        << uint(REG_MULTI_SZ) << QByteArray("A\0\0\0", 4);
}

void TestRegistryFormat::valueSyntax() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, name);
    QFETCH(uint, kind);
    QFETCH(QByteArray, data);

    bool ok = false;
    ParseProblem problem;
    const RegistryStore store = parsed(
        "REGEDIT4\r\n\r\n" + std::string(keyLine) + "\r\n" + str(line) + "\r\n", &ok, &problem);
    QVERIFY2(ok, problem.reason.c_str());
    const Value* value = valueIn(store, "HKEY_CLASSES_ROOT\\Granolux", str(name));
    QVERIFY(value);
    QCOMPARE(value->kind, kind);
    QCOMPARE(bytes(value->data), data);
    // Exactly one value: the second line of a continued one must not turn up as a value of its
    // own.
    QCOMPARE(store.findKey("HKEY_CLASSES_ROOT\\Granolux")->values.size(), std::size_t{1});
}

// The line column is counted from 1 and names the line the parser must blame.
void TestRegistryFormat::problems_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");

    const QByteArray head = QByteArray("REGEDIT4\n\n") + keyLine + "\n";
    QTest::newRow("no header") << QByteArray("[HKEY_CLASSES_ROOT\\A]\n\"A\"=\"x\"\n") << 1;
    QTest::newRow("unknown header") << QByteArray("REGEDIT5\n") << 1;
    QTest::newRow("value before any key") << QByteArray("REGEDIT4\n\n\"A\"=\"x\"\n") << 3;
    QTest::newRow("unknown root") << QByteArray("REGEDIT4\n[HKEY_NOWHERE\\A]\n") << 2;
    // With the C++ escapes undone, the path has two backslashes in a row and so an empty part
    // between A and B.
    QTest::newRow("empty key part") << QByteArray("REGEDIT4\n[HKEY_USERS\\A\\\\B]\n") << 2;
    QTest::newRow("key without ]") << QByteArray("REGEDIT4\n[HKEY_USERS\\A\n") << 2;
    QTest::newRow("unterminated text") << head + "\"A\"=\"abc\n" << 4;
    // Only blanks may follow the closing quote; anything else makes the line a problem instead of
    // being dropped.
    QTest::newRow("text and more") << head + "\"A\"=\"abc\" x\n" << 4;
    QTest::newRow("unterminated name") << head + "\"A=1\n" << 4;
    QTest::newRow("no =") << head + "\"A\" \"b\"\n" << 4;
    QTest::newRow("no data") << head + "\"A\"=\n" << 4;
    // Nine digits are more than 32 bits can hold, and the value is refused, not cut.
    QTest::newRow("dword too long") << head + "\"A\"=dword:123456789\n" << 4;
    QTest::newRow("dword not hex") << head + "\"A\"=dword:12g4\n" << 4;
    QTest::newRow("empty dword") << head + "\"A\"=dword:\n" << 4;
    QTest::newRow("three hex digits") << head + "\"A\"=hex:100\n" << 4;
    // Taking the empty place for a zero or skipping it would change the data without a word, so it
    // is refused.
    QTest::newRow("empty byte") << head + "\"A\"=hex:00,,01\n" << 4;
    QTest::newRow("hex kind not hex") << head + "\"A\"=hex(z):00\n" << 4;
    QTest::newRow("hex kind without colon") << head + "\"A\"=hex(2)00\n" << 4;
    QTest::newRow("unknown data") << head + "\"A\"=word:1\n" << 4;
    QTest::newRow("stray line") << head + "hello\n" << 4;
    QTest::newRow("after a continued value") << head + "\"A\"=hex:00,\\\n  01\n\"B\"=dword:xyz\n"
                                             << 6;
    // Without a byte-order mark a version 5 file is read as UTF-8, where a lone e9 is not valid.
    // In a REGEDIT4 file the same byte would be an e acute.
    QTest::newRow("version 5 not UTF-8")
        << QByteArray("Windows Registry Editor Version 5.00\n\n[HKEY_USERS\\A]\n\"A\"=\"\xe9\"\n")
        << 4;
    QTest::newRow("UTF-16 cut in a character")
        << bytes(utf16File("Windows Registry Editor Version 5.00\r\n") + "A") << 2;
}

void TestRegistryFormat::problems() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);

    // Starts as true, the opposite of what is expected, so the check below rests on what the
    // parser returned.
    bool ok = true;
    ParseProblem problem;
    const RegistryStore store = parsed(str(text), &ok, &problem);
    QVERIFY(!ok);
    QCOMPARE(problem.line, line);
    QVERIFY(!problem.reason.empty());
    // Many rows have a good key line ahead of the bad one. Nothing of it may stay: a file loads
    // whole or not at all.
    QVERIFY(store.keys().empty());
}

void TestRegistryFormat::lineEndsCommentsAndBlanks() {
    const std::string lf = "REGEDIT4\n; a comment\n\n   \n[HKEY_USERS\\A]\n  ; indented comment\n"
                           "  \"X\"=dword:00000001\n\t\"Y\"=\"y\"  \n";
    std::string crlf;
    // Makes the second text from the first by putting a carriage return before each line feed, so
    // the two can differ in nothing but their line ends.
    for (char c : lf) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    bool ok1 = false;
    bool ok2 = false;
    const RegistryStore a = parsed(lf, &ok1);
    const RegistryStore b = parsed(crlf, &ok2);
    QVERIFY(ok1 && ok2);
    QVERIFY(a == b);
    QCOMPARE(a.keys().size(), std::size_t{1});
    // X and Y only: the indented comment adds nothing, and the blanks before and after the value
    // lines do no harm.
    QCOMPARE(a.keys()[0].values.size(), std::size_t{2});
    QCOMPARE(bytes(valueIn(a, "HKEY_USERS\\A", "Y")->data), QByteArray("y"));
}

// The second key line differs from the first only in case, so its value goes to the key already
// there. The later data wins, while key and value keep the spelling they were first given.
void TestRegistryFormat::namesIgnoreCase() {
    bool ok = false;
    const RegistryStore store = parsed("REGEDIT4\n[HKEY_CLASSES_ROOT\\Granolux]\n"
                                       "\"ScalePort\"=\"1\"\n"
                                       "[hkey_classes_root\\GRANOLUX]\n"
                                       "\"scaleport\"=\"2\"\n",
                                       &ok);
    QVERIFY(ok);
    QCOMPARE(store.keys().size(), std::size_t{1});
    const RegistryStore::Key& key = store.keys()[0];
    QCOMPARE(key.path, std::string("HKEY_CLASSES_ROOT\\Granolux"));
    QCOMPARE(key.values.size(), std::size_t{1});
    QCOMPARE(key.values[0].name, std::string("ScalePort")); // the first spelling stays
    QCOMPARE(bytes(key.values[0].value.data), QByteArray("2"));
    QVERIFY(valueIn(store, "HKEY_CLASSES_ROOT\\granolux", "SCALEPORT"));
}

// Runs both kinds of removal: a minus before a key path and a minus in place of a value's data.
void TestRegistryFormat::removals() {
    bool ok = false;
    const RegistryStore store = parsed("REGEDIT4\n[HKEY_USERS\\A]\n\"X\"=\"1\"\n\"Y\"=\"2\"\n"
                                       "[HKEY_USERS\\A\\B]\n\"Z\"=\"3\"\n[HKEY_USERS\\AB]\n"
                                       "[-HKEY_USERS\\A]\n[HKEY_USERS\\C]\n\"X\"=\"1\"\n\"x\"=-\n",
                                       &ok);
    QVERIFY(ok);
    QVERIFY(!store.keyExists("HKEY_USERS\\A"));
    // Removing a key takes its subkeys with it.
    QVERIFY(!store.keyExists("HKEY_USERS\\A\\B"));
    // AB begins with the same letters as A but is not below it, so the match has to go by whole
    // path parts.
    QVERIFY(store.keyExists("HKEY_USERS\\AB"));
    // The value written as X is removed as x, and its key stays, now empty.
    QVERIFY(store.findKey("HKEY_USERS\\C")->values.empty());
}

void TestRegistryFormat::emptyFileIsEmptyStore() {
    // Nothing at all, blank lines only, and a bare byte-order mark. The header is missed only once
    // there is something else in the file.
    for (const std::string& text :
         {std::string(), std::string("\n\r\n  \n"), std::string("\xFF\xFE")}) {
        bool ok = false;
        QVERIFY(parsed(text, &ok).keys().empty());
        QVERIFY(ok);
    }
}

// Pins the written text byte for byte: the header, the blank lines, the order of the values and
// the form chosen for each kind.
void TestRegistryFormat::writerOutput() {
    RegistryStore store;
    // The reference is not used again after the second ensureKey call, so the test does not depend
    // on it surviving the adding of a key.
    RegistryStore::Key& key = store.ensureKey("HKEY_CLASSES_ROOT\\Granolux");
    key.set("ScaleMakeModel", {REG_SZ, "GEDGE \"GS\"\\1650"});
    // The empty name is written as @, in the place where it was set; the default value is not
    // moved to the front.
    key.set("", {REG_SZ, ""});
    key.set("Silo1Enabled", {REG_DWORD, dwordData(1)});
    // Its digits come out in lower case, whatever the case they had in a file that was read.
    key.set("LoggingInterval", {REG_DWORD, dwordData(0xFFFFFFC4)});
    key.set("ScaleInterval", {REG_BINARY, std::string("\x33\x33\x33\x33\x33\x33\xd3\x3f", 8)});
    // Two bytes are no full 32-bit number, so the dword form cannot express them. They go out as
    // hex(4), 4 being the number of REG_DWORD, and keep both kind and length.
    key.set("Odd", {REG_DWORD, std::string("\x01\x02", 2)});
    // An expandable text is written as bytes, its NUL included, even when all of it is printable.
    key.set("Expand", {REG_EXPAND_SZ, std::string("%A%\0", 4)});
    store.ensureKey("HKEY_LOCAL_MACHINE\\Software\\Granolux\\Ports")
        .set("COM1", {REG_SZ, "/dev/ttyUSB0"});

    const std::string expected = "REGEDIT4\r\n"
                                 "\r\n"
                                 "[HKEY_CLASSES_ROOT\\Granolux]\r\n"
                                 "\"ScaleMakeModel\"=\"GEDGE \\\"GS\\\"\\\\1650\"\r\n"
                                 "@=\"\"\r\n"
                                 "\"Silo1Enabled\"=dword:00000001\r\n"
                                 "\"LoggingInterval\"=dword:ffffffc4\r\n"
                                 "\"ScaleInterval\"=hex:33,33,33,33,33,33,d3,3f\r\n"
                                 "\"Odd\"=hex(4):01,02\r\n"
                                 "\"Expand\"=hex(2):25,41,25,00\r\n"
                                 "\r\n"
                                 "[HKEY_LOCAL_MACHINE\\Software\\Granolux\\Ports]\r\n"
                                 "\"COM1\"=\"/dev/ttyUSB0\"\r\n"
                                 "\r\n";
    QCOMPARE(bytes(writeRegFile(store)), bytes(expected));
}

void TestRegistryFormat::writerWrapsLongHex() {
    RegistryStore store;
    std::string data;
    // The cast wraps at 256, so the data runs from 0 to 255 and then from 0 to 43, and every byte
    // value occurs at least once.
    for (int i = 0; i < 300; ++i) {
        data += static_cast<char>(i);
    }
    store.ensureKey("HKEY_USERS\\A").set("Blob", {REG_BINARY, data});
    const std::string text = writeRegFile(store);
    const QList<QByteArray> lines = bytes(text).split('\n');
    // At two digits and a comma each, 300 bytes need about 900 characters, which cannot fit on ten
    // lines of 80.
    QVERIFY(lines.size() > 10);
    int continued = 0;
    for (QByteArray line : lines) {
        // Splitting at the line feeds leaves the carriage return on each line; the empty piece is
        // what follows the last line feed.
        QVERIFY(line.isEmpty() || line.endsWith('\r'));
        line.chop(1);
        // The limit of 80 counts the continuing backslash but not the line end, chopped off just
        // above.
        QVERIFY2(line.size() <= 80, line.constData());
        if (line.endsWith('\\')) {
            ++continued;
            // A line may break only after a comma, so no byte has its two digits on different
            // lines.
            QVERIFY(line.endsWith(",\\"));
        }
    }
    QVERIFY(continued >= 10);
    bool ok = false;
    QVERIFY(parsed(text, &ok) == store);
    QVERIFY(ok);
}

// A quoted string has escapes for the quote and the backslash but none for line breaks or NUL.
// Texts holding those have to be written as hex(1).
void TestRegistryFormat::textsAQuotedStringCannotHold_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("asHex");
    QTest::newRow("plain") << QByteArray("plain text") << false;
    QTest::newRow("line feed") << QByteArray("Line\nbreak") << true;
    QTest::newRow("carriage return") << QByteArray("a\rb") << true;
    QTest::newRow("NUL inside") << QByteArray("ab\0cd", 5) << true;
    // The NUL at the end is part of the data. Between quotes it would be lost, and the text read
    // back would be a byte shorter than the one stored.
    QTest::newRow("terminating NUL") << QByteArray("ab\0", 3) << true;
    // Tabs, the control character 7f and letters outside ASCII stay between quotes.
    QTest::newRow("tab and 8-bit") << QByteArray("a\tb \xc3\xa9 \x7f") << false;
}

void TestRegistryFormat::textsAQuotedStringCannotHold() {
    QFETCH(QByteArray, text);
    QFETCH(bool, asHex);
    RegistryStore store;
    store.ensureKey("HKEY_USERS\\A").set("T", {REG_SZ, str(text)});
    const std::string written = writeRegFile(store);
    // This check and the next together demand exactly one of the two forms.
    QCOMPARE(written.find("\"T\"=hex(1):") != std::string::npos, asHex);
    QCOMPARE(written.find("\"T\"=\"") != std::string::npos, !asHex);
    bool ok = false;
    const RegistryStore back = parsed(written, &ok);
    QVERIFY(ok);
    QVERIFY(back == store);
}

// Data that could get lost between writer and parser: lengths that do not suit the kind,
// characters that need escapes, and texts that need the other file format.
void TestRegistryFormat::roundTrip_data() {
    QTest::addColumn<uint>("kind");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("data");
    // The name ends in a backslash, which must not be able to escape the quote that closes it.
    QTest::newRow("quotes and backslashes in name and text")
        << uint(REG_SZ) << QByteArray("a\"b\\c\\") << QByteArray("\\\"\\\\\"");
    QTest::newRow("default value") << uint(REG_SZ) << QByteArray() << QByteArray("d");
    QTest::newRow("dword of three bytes")
        << uint(REG_DWORD) << QByteArray("D") << QByteArray("\x01\x02\x03");
    QTest::newRow("empty dword") << uint(REG_DWORD) << QByteArray("D") << QByteArray();
    QTest::newRow("multi text") << uint(REG_MULTI_SZ) << QByteArray("M")
                                << QByteArray("a\0b\0\0", 5);
    QTest::newRow("unusual kind") << uint(0x1234) << QByteArray("K") << QByteArray("\xff");
    QTest::newRow("empty none") << uint(REG_NONE) << QByteArray("N") << QByteArray();
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // split the letter e would join \x9f. The brackets and the equals sign in the name must not
    // end it early.
    QTest::newRow("name with 8-bit and brackets") << uint(REG_SZ)
                                                  << QByteArray("Gr\xc3\xb6\xc3\x9f"
                                                                "e ]=[")
                                                  << QByteArray("x");
    // A name Windows-1252 cannot hold makes the file a UTF-16 version 5 one.
    const QByteArray north("\xe5\x8c\x97 \xce\xa9");
    QTest::newRow("name outside Windows-1252, text")
        << uint(REG_SZ) << north << QByteArray("Caf\xc3\xa9 \xe5\x8c\x97");
    // Takes both detours at once: the line break needs the hex form, and in a version 5 file the
    // bytes there are UTF-16LE, to be turned back into UTF-8 on reading.
    QTest::newRow("name outside Windows-1252, text with a line break")
        << uint(REG_SZ) << north << QByteArray("a\r\nb");
    // Ten bytes in UTF-8: six for %HOME%, one for the backslash, two for the Greek letter and one
    // for the NUL.
    QTest::newRow("name outside Windows-1252, expandable text")
        << uint(REG_EXPAND_SZ) << north << QByteArray("%HOME%\\\xce\xa9\0", 10);
    QTest::newRow("name outside Windows-1252, multi text")
        << uint(REG_MULTI_SZ) << north << QByteArray("a\0\xce\xa9\0\0", 7);
    // These bytes form no valid UTF-8, so they have no UTF-16 text to be converted to. They must
    // still come back as they were.
    QTest::newRow("name outside Windows-1252, text that is no UTF-8")
        << uint(REG_SZ) << north << QByteArray("\xff\xfe\x80");
    QTest::newRow("name outside Windows-1252, binary")
        << uint(REG_BINARY) << north << QByteArray("\x00\xff");
}

void TestRegistryFormat::roundTrip() {
    QFETCH(uint, kind);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, data);
    RegistryStore store;
    // The key's name has a closing bracket in the middle, so the key line must not be taken to end
    // at the first one.
    store.ensureKey("HKEY_CURRENT_CONFIG\\Key ]with[ brackets").set(str(name), {kind, str(data)});
    const std::string written = writeRegFile(store);
    // The name alone can decide the format here, since a row with text outside Windows-1252 has
    // such a name as well.
    QCOMPARE(written.rfind("\xFF\xFE", 0) == 0, !isAnsiText(str(name)));
    bool ok = false;
    ParseProblem problem;
    const RegistryStore back = parsed(written, &ok, &problem);
    QVERIFY2(ok, problem.reason.c_str());
    QVERIFY(back == store);
}

void TestRegistryFormat::roundTripOfRandomStores() {
    // A fixed seed gives the same stores on each run, so a failure can be repeated.
    QRandomGenerator random(20240611);
    const uint kinds[] = {REG_NONE,  REG_SZ,       REG_EXPAND_SZ, REG_BINARY,
                          REG_DWORD, REG_MULTI_SZ, REG_QWORD};
    for (int round = 0; round < 200; ++round) {
        RegistryStore store;
        // The upper bound is left out of the range: one to three keys, and below nought to five
        // values of up to 99 bytes.
        const int keyCount = random.bounded(1, 4);
        for (int k = 0; k < keyCount; ++k) {
            RegistryStore::Key& key =
                store.ensureKey("HKEY_USERS\\K" + std::to_string(round) + "\\" + std::to_string(k));
            const int valueCount = random.bounded(0, 6);
            for (int v = 0; v < valueCount; ++v) {
                std::string data;
                const int size = random.bounded(0, 100);
                for (int i = 0; i < size; ++i) {
                    data += static_cast<char>(random.bounded(256));
                }
                // The 7 is the length of the kinds array; a kind added there is never picked until
                // this number grows with it.
                const uint kind = kinds[random.bounded(7)];
                // About half of the dwords get proper four-byte data. The others keep their random
                // length, which mostly forces the hex(4) form.
                if (kind == REG_DWORD && random.bounded(2) == 0) {
                    data = dwordData(random.generate());
                }
                if (kind == REG_SZ || kind == REG_EXPAND_SZ || kind == REG_MULTI_SZ) {
                    // Texts are held as text: any bytes of the ANSI code page, and now and
                    // then a letter it has not, which makes the file a version 5 one.
                    data = granolux::Cp1252ToUtf8(data);
                    if (random.bounded(4) == 0) {
                        // The two bytes are U+0141 in UTF-8, an L with a stroke.
                        data += "\xc5\x81";
                    }
                }
                // Each name ends in a quote and a backslash, so the escaping of names is tried
                // with every value.
                key.set("V" + std::to_string(v) + "\"\\", {kind, data});
            }
        }
        bool ok = false;
        ParseProblem problem;
        const std::string text = writeRegFile(store);
        const RegistryStore back = parsed(text, &ok, &problem);
        QVERIFY2(ok, problem.reason.c_str());
        QVERIFY2(back == store, text.c_str());
    }
}

// Loads the same settings from a REGEDIT4 and from a UTF-16 version 5 export. The stores can be
// equal only if texts are held in one encoding in memory, whatever the file used.
void TestRegistryFormat::utf16ExportLoadsLikeItsRegedit4Twin() {
    bool ok4 = false;
    bool ok5 = false;
    ParseProblem problem;
    const RegistryStore v4 = parsed(granolux::test::fixture("granolux-regedit4.reg"), &ok4);
    const RegistryStore v5 =
        parsed(granolux::test::fixture("granolux-regedit5-utf16.reg"), &ok5, &problem);
    QVERIFY(ok4);
    QVERIFY2(ok5, problem.reason.c_str());
    QCOMPARE(v4.keys().size(), std::size_t{1});
    // The fixed count keeps the comparison below from passing on two stores that both lack the
    // same values.
    QCOMPARE(v4.keys()[0].values.size(), std::size_t{58});
    QVERIFY(v5 == v4);
    QCOMPARE(bytes(valueIn(v5, "HKEY_CLASSES_ROOT\\Granolux", "Silo1Name")->data),
             QByteArray("North \"A\""));
}

// Puts the same file into three encodings and expects the same two values from each.
void TestRegistryFormat::version5Texts_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expandable");

    const QString lines =
        QString::fromUtf8("Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_CLASSES_ROOT\\Granolux]\r\n"
                          "\"Silo1Name\"=\"Gr\xc3\xbc\xc3\x9f Gott \xe2\x82\xac\"\r\n"
                          "\"Path\"=hex(2):%1\r\n");
    // hex(2) data of a version 5 file is UTF-16LE: "%HOME%\ü" and its NUL.
    QString hex;
    // The bytes must be unsigned: fc as a signed char would be printed as fffffffc. The eight
    // characters and the NUL give 18 bytes, each percent sign becoming 25,00.
    for (unsigned char c : utf16Data(QString::fromUtf8("%HOME%\\\xc3\xbc") + QChar(0))) {
        hex += QString::asprintf(hex.isEmpty() ? "%02x" : ",%02x", c);
    }
    const QString text = lines.arg(hex);
    const QByteArray expectedText("Gr\xc3\xbc\xc3\x9f Gott \xe2\x82\xac");
    // The same path in UTF-8 is ten bytes long: eight for the text up to and including the first
    // byte of the last letter, one for its second byte, one for the NUL.
    const QByteArray expectedPath("%HOME%\\\xc3\xbc\0", 10);
    QTest::newRow("UTF-16LE with byte-order mark")
        << bytes(utf16File(text)) << expectedText << expectedPath;
    // Only the file's own text is UTF-8 in this row; the bytes listed after hex(2) stay UTF-16LE.
    QTest::newRow("UTF-8") << text.toUtf8() << expectedText << expectedPath;
    QTest::newRow("UTF-8 with byte-order mark")
        << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << expectedText << expectedPath;
}

void TestRegistryFormat::version5Texts() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expandable);
    bool ok = false;
    ParseProblem problem;
    const RegistryStore store = parsed(str(file), &ok, &problem);
    QVERIFY2(ok, problem.reason.c_str());
    const Value* name = valueIn(store, "HKEY_CLASSES_ROOT\\Granolux", "Silo1Name");
    const Value* path = valueIn(store, "HKEY_CLASSES_ROOT\\Granolux", "Path");
    // Both pointers are checked before use, as a value that was not found comes back null.
    QVERIFY(name && path);
    QCOMPARE(bytes(name->data), text);
    QCOMPARE(path->kind, uint(REG_EXPAND_SZ));
    QCOMPARE(bytes(path->data), expandable);
}

// Pairs the bytes of a text in the file with the UTF-8 the store holds for it.
void TestRegistryFormat::regedit4TextIsWindows1252_data() {
    QTest::addColumn<QByteArray>("inFile");
    QTest::addColumn<QByteArray>("inMemory");
    QTest::newRow("e acute") << QByteArray("Caf\xe9 Nord") << QByteArray("Caf\xc3\xa9 Nord");
    // Windows-1252 has printable characters where Latin-1 has control codes: 80 is U+20AC, 93 is
    // U+201C and 94 is U+201D.
    QTest::newRow("euro and quotes")
        << QByteArray("\x80 \x93x\x94") << QByteArray("\xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d");
    // Byte 81 stands for no character in Windows-1252. It is held as U+0081, c2 81 in UTF-8, so
    // that it can go back to the same byte.
    QTest::newRow("a byte Windows-1252 leaves free") << QByteArray("a\x81") << QByteArray("a\xc2\x81");
    QTest::newRow("ASCII") << QByteArray("North \"A\"") << QByteArray("North \"A\"");
}

// A REGEDIT4 file is read in the Windows ANSI code page and written back byte for byte.
void TestRegistryFormat::regedit4TextIsWindows1252() {
    QFETCH(QByteArray, inFile);
    QFETCH(QByteArray, inMemory);
    // The row gives the text itself; inside the file each quote needs a backslash before it.
    QByteArray quoted = inFile;
    quoted.replace("\"", "\\\"");
    // Laid out just as the writer does it, with CR LF line ends and a blank line after the key, so
    // the whole file can be compared below.
    const std::string file = "REGEDIT4\r\n\r\n[HKEY_USERS\\A]\r\n\"N\"=\"" + str(quoted) +
                             "\"\r\n\r\n";
    bool ok = false;
    const RegistryStore store = parsed(file, &ok);
    QVERIFY(ok);
    QCOMPARE(bytes(valueIn(store, "HKEY_USERS\\A", "N")->data), inMemory);
    QCOMPARE(bytes(writeRegFile(store)), bytes(file));
}

void TestRegistryFormat::regedit4HexDataKeepsItsBytes() {
    bool ok = false;
    const RegistryStore store =
        parsed("REGEDIT4\n[HKEY_USERS\\A]\n\"H\"=hex(1):63,61,66,e9\n\"E\"=hex(2):81,00\n", &ok);
    QVERIFY(ok);
    // The text they hold, as regedit reads them; written back byte for byte.
    QCOMPARE(bytes(valueIn(store, "HKEY_USERS\\A", "H")->data), QByteArray("caf\xc3\xa9"));
    const std::string text = writeRegFile(store);
    QVERIFY2(text.find("\"H\"=hex(1):63,61,66,e9\r\n\"E\"=hex(2):81,00\r\n") != std::string::npos,
             text.c_str());
}

void TestRegistryFormat::edgeCaseFixture() {
    bool ok = false;
    ParseProblem problem;
    const RegistryStore store =
        parsed(granolux::test::fixture("granolux-edge-cases.reg"), &ok, &problem);
    QVERIFY2(ok, problem.reason.c_str());
    const std::string ports = "HKEY_LOCAL_MACHINE\\Software\\Granolux\\Ports";
    const std::string settings = "HKEY_CLASSES_ROOT\\Granolux";
    // Looked up in lower case on purpose, as names are matched without regard to case.
    QCOMPARE(bytes(valueIn(store, ports, "com1")->data),
             QByteArray("/dev/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0"));
    QCOMPARE(bytes(valueIn(store, ports, "COM2")->data), QByteArray("/dev/ttyUSB1"));
    QCOMPARE(bytes(valueIn(store, settings, "")->data), QByteArray("default text"));
    QCOMPARE(valueIn(store, settings, "Silo1Name")->kind, uint(REG_SZ));
    // Eleven bytes: four letters, the line feed, five letters and the NUL.
    QCOMPARE(bytes(valueIn(store, settings, "Silo1Name")->data), QByteArray("Line\nbreak\0", 11));
    QCOMPARE(valueIn(store, settings, "Silo2Name")->kind, uint(REG_EXPAND_SZ));
    QCOMPARE(valueIn(store, settings, "Silo3Name")->kind, uint(REG_NONE));
    QVERIFY(valueIn(store, settings, "Silo3Name")->data.empty());
    QCOMPARE(valueIn(store, settings, "Silo4Enabled")->kind, uint(REG_DWORD));
    // The kind comes from how the data is written in the file, not from the value's name:
    // Silo4Enabled is a dword, this one a text.
    QCOMPARE(valueIn(store, settings, "Silo5Enabled")->kind, uint(REG_SZ));
    // Counts the default value too, so a value dropped or made up by the parser shows here even if
    // no line above names it.
    QCOMPARE(store.findKey(settings)->values.size(), std::size_t{9});
}

QTEST_GUILESS_MAIN(TestRegistryFormat)
#include "test_registry_format.moc"
