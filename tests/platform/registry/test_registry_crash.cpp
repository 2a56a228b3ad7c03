// A store killed in the middle of a save is whole afterwards: a child process saves in a loop
// and is killed (SIGKILL) at random moments; the file must always parse and hold the content
// of one save or the next.
#include "platform/registry/RegParser.h"
#include "platform/registry/Registry.h"

#include "platform/registry/RegistryTestSupport.h"

#include <QRandomGenerator>
#include <QTest>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace granolux;

namespace {

// Large enough that a save takes many writes to the disk; its content says which round made it.
std::string payload(std::int32_t round) {
    std::string text = std::to_string(round) + ":";
    const std::size_t size = 40000 + static_cast<std::size_t>(round % 13) * 997;
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += static_cast<char>('a' + (static_cast<std::size_t>(round) + i) % 26);
    }
    return text;
}

[[noreturn]] void saveForever() {
    TRegistry registry;
    registry.setRootKey(RootKey::HKEY_CLASSES_ROOT);
    if (!registry.OpenKey("Granolux", true)) {
        ::_exit(3);
    }
    std::int32_t round = 1;
    try {
        round = registry.ReadInteger("Round") + 1;
    } catch (const Exception&) {
    }
    for (;; ++round) {
        registry.WriteString("Payload", payload(round));
        registry.WriteInteger("Round", round);
    }
}

} // namespace

class TestRegistryCrash : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedWhileSaving();
};

void TestRegistryCrash::killedWhileSaving() {
    test::TemporaryRegistry store;
    {
        TRegistry registry;
        registry.setRootKey(RootKey::HKEY_CLASSES_ROOT);
        QVERIFY(registry.OpenKey("Granolux", true));
        registry.WriteString("ScaleMakeModel", "GEDGE GS1650");
    }
    QRandomGenerator random(7);
    std::int32_t lastRound = 0;
    for (int kill = 0; kill < 25; ++kill) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            saveForever();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(2000, 40000)));
        QCOMPARE(::kill(child, SIGKILL), 0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
                 "the saving child ended by itself");

        RegistryStore file;
        reg::ParseProblem problem;
        const std::string bytes = store.read();
        QVERIFY2(reg::parseRegFile(bytes, file, problem), problem.reason.c_str());
        const RegistryStore::Key* key = file.findKey("HKEY_CLASSES_ROOT\\Granolux");
        QVERIFY(key);
        QVERIFY(key->find("ScaleMakeModel"));
        const reg::Value* round = key->find("Round");
        const reg::Value* text = key->find("Payload");
        if (!round) {
            continue; // killed before its first save
        }
        QVERIFY(text);
        const auto saved = static_cast<std::int32_t>(reg::littleEndian(round->data));
        QVERIFY(saved >= lastRound);
        // The payload of the round the file says, or of the round after it (saved first).
        QVERIFY(text->data == payload(saved) || text->data == payload(saved + 1));
        lastRound = saved;
    }
    QVERIFY2(lastRound > 0, "no save completed before the kills");

    // What killed writers left beside the file goes at the next opening.
    TRegistry registry;
    registry.setRootKey(RootKey::HKEY_CLASSES_ROOT);
    QVERIFY(registry.OpenKey("Granolux", false));
    QCOMPARE(QDir(QString::fromStdString(store.folder())).entryList(QDir::Files),
             QStringList{"registry.reg"});
}

QTEST_GUILESS_MAIN(TestRegistryCrash)
#include "test_registry_crash.moc"
