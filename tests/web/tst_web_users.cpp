// The web users in the settings file: made, changed, listed and removed from the command
// line, stored only as Argon2id hashes.
#include "web/WebUsers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace granolux;
using namespace granolux::web;

namespace {

// A code of -1 means that WebUserCommand gave no value, that is, the arguments were not for it.
struct Run {
    int code = -1;
    std::string out;
    std::string err;
};

Run run(const std::vector<std::string>& args, const std::string& input = {}) {
    std::string in = input;
    // size() + 1 takes in the string's closing null, so the size is never zero; fmemopen may
    // refuse a zero size, and several calls pass no input.
    std::FILE* inFile = fmemopen(in.data(), in.size() + 1, "r");
    char* outBuf = nullptr;
    char* errBuf = nullptr;
    std::size_t outSize = 0;
    std::size_t errSize = 0;
    std::FILE* out = open_memstream(&outBuf, &outSize);
    std::FILE* err = open_memstream(&errBuf, &errSize);
    const auto code = WebUserCommand(args, inFile, out, err, "granolux-monitor");
    std::fclose(inFile);
    std::fclose(out);
    std::fclose(err);
    // Copied only after both streams are closed, since open_memstream's buffer and size hold only
    // after a flush or close. The buffers are then the caller's to free.
    Run r{code.value_or(-1), std::string(outBuf, outSize), std::string(errBuf, errSize)};
    std::free(outBuf);
    std::free(errBuf);
    return r;
}

} // namespace

class TestWebUsers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void makeChangeRemove();
    void refusals_data();
    void refusals();

private:
    QByteArray file() const;
    std::unique_ptr<QTemporaryDir> dir_;
};

// Runs before each test function and each data row, so each starts with an empty directory and no
// users; replacing dir_ removes the old one.
void TestWebUsers::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    qputenv("GRANOLUX_REGISTRY", dir_->filePath("registry.reg").toUtf8());
}

// A file that does not exist reads as empty, so checks that something is not stored also pass when
// nothing was written.
QByteArray TestWebUsers::file() const {
    QFile f(dir_->filePath("registry.reg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestWebUsers::makeChangeRemove() {
    QCOMPARE(run({"--list-web-users"}).out, std::string());
    Run r = run({"--set-web-password", "anna"}, "correct horse battery\n");
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.find("added web user 'anna'") != std::string::npos);
    QCOMPARE(run({"--set-web-password", "bob.k"}, "hunter2\r\n").code, 0);
    QByteArray stored = file();
    QVERIFY(!stored.contains("correct horse"));
    QVERIFY(!stored.contains("hunter2"));
    QCOMPARE(stored.count("$argon2id$"), 2);
    QCOMPARE(run({"--list-web-users"}).out, std::string("anna\nbob.k\n"));

    const auto users = LoadWebUsers();
    QCOMPARE(users.size(), 2u);
    QVERIFY(PasswordMatches(users[0].hash, "correct horse battery"));
    QVERIFY(PasswordMatches(users[1].hash, "hunter2")); // the line end is not part of it
    QVERIFY(!PasswordMatches(users[1].hash, "hunter2\r"));

    QCOMPARE(run({"--set-web-password", "anna"}, "new one\n").code, 0);
    const auto changed = LoadWebUsers();
    // The new password replaces anna's entry in place: it is still first, and the old password no
    // longer matches.
    QVERIFY(PasswordMatches(changed[0].hash, "new one"));
    QVERIFY(!PasswordMatches(changed[0].hash, "correct horse battery"));

    r = run({"--remove-web-user", "anna"});
    QCOMPARE(r.code, 0);
    QCOMPARE(run({"--list-web-users"}).out, std::string("bob.k\n"));
    // Looks for the removed hash itself, since the list would not show one left behind in the
    // file.
    QVERIFY(!file().contains(QByteArray::fromStdString(changed[0].hash)));
    QCOMPARE(run({"--remove-web-user", "bob.k"}).code, 0);
    QVERIFY(LoadWebUsers().empty());
    QVERIFY(!file().contains("$argon2id$"));
}

// Code 2 stands for a wrongly formed command, 1 for a proper one that cannot be carried out.
void TestWebUsers::refusals_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    QTest::newRow("no name") << QStringList{"--set-web-password"} << "x\n" << 2 << "takes no other";
    QTest::newRow("extra") << QStringList{"--list-web-users", "x"} << "" << 2 << "takes no other";
    QTest::newRow("bad name") << QStringList{"--set-web-password", "a b"} << "x\n" << 2 << "a user name is";
    QTest::newRow("empty password") << QStringList{"--set-web-password", "anna"} << "\n" << 1 << "no password";
    QTest::newRow("unknown user") << QStringList{"--remove-web-user", "zed"} << "" << 1 << "no web user 'zed'";
}

void TestWebUsers::refusals() {
    QFETCH(QStringList, args);
    QFETCH(QString, input);
    QFETCH(int, code);
    QFETCH(QString, says);
    std::vector<std::string> a;
    for (const QString& s : args) {
        a.push_back(s.toStdString());
    }
    const Run r = run(a, input.toStdString());
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.find(says.toStdString()) != std::string::npos, r.err.c_str());
    // rfind with position 0 can only match at the start, so this asks whether the message begins
    // with the program's name.
    QVERIFY(r.err.rfind("granolux-monitor: ", 0) == 0);
    QVERIFY(!file().contains("$argon2id$"));
    // Arguments that belong to no user command give an empty optional, which run() would turn into
    // -1, not an error code.
    QVERIFY(!WebUserCommand({"--other"}, stdin, stdout, stderr, "x").has_value());
}

QTEST_GUILESS_MAIN(TestWebUsers)
#include "tst_web_users.moc"
