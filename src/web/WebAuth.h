#pragma once
// Who may see the web view: the users with their Argon2id password hashes (libsodium), the
// login sessions, and the brake on guessing. Plain logic with the clock passed in, so
// expiry and the brake are tested without waiting.
#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace granolux::web {

// libsodium must be initialised once before any of this; false when it cannot be.
bool InitialiseCrypto();

// "$argon2id$v=19$m=...": the password's hash in the form libsodium stores and checks.
// Raises std::runtime_error when the machine lacks the memory for it.
std::string HashPassword(const std::string& password);
bool PasswordMatches(const std::string& hash, const std::string& password);

struct WebUser {
    std::string name;
    std::string hash;
};

// A user name as the store keeps it: 1 to 64 letters, digits, '.', '_', '-', '@'.
bool ValidUserName(const std::string& name);

class UserTable {
public:
    UserTable() = default;
    explicit UserTable(std::vector<WebUser> users);
    bool empty() const { return users_.empty(); }
    // Checks the password against the user's hash; false for an unknown user too, after the
    // same work, so the answer's time does not tell which names exist.
    bool check(const std::string& name, const std::string& password) const;
    // The same for HTTP Basic credentials that come with every API request: a pair checked
    // once is remembered for a while as a keyed hash (the key random and never stored), so
    // a script polling every second does not cost a full Argon2id check each time.
    bool checkRemembered(const std::string& name, const std::string& password,
                         std::int64_t nowMs);

private:
    std::vector<WebUser> users_;
    QHash<QByteArray, std::int64_t> remembered_; // keyed hash -> until
    unsigned char key_[32] = {};
};

// Login sessions: a random 128-bit id per login, dropped after 12 hours without a request.
class Sessions {
public:
    static constexpr std::int64_t IdleMs = 12LL * 3600 * 1000;

    // A new session's id, 32 hex digits.
    QByteArray open(const std::string& user, std::int64_t nowMs);
    // The session's user when the id is known and was used within the idle time; the use
    // counts as activity. Empty otherwise.
    std::string use(const QByteArray& id, std::int64_t nowMs);
    void close(const QByteArray& id);
    bool open(const QByteArray& id, std::int64_t nowMs) const;
    std::size_t size() const { return sessions_.size(); }

private:
    struct Session {
        std::string user;
        std::int64_t lastUse = 0;
    };
    void expire(std::int64_t nowMs);
    QHash<QByteArray, Session> sessions_;
    std::int64_t lastSweep_ = 0;
};

// Five failed logins from one address within a minute bar it for a minute.
class LoginBrake {
public:
    static constexpr int Failures = 5;
    static constexpr std::int64_t WindowMs = 60 * 1000;
    static constexpr std::int64_t BarMs = 60 * 1000;

    bool barred(const QString& address, std::int64_t nowMs);
    void failed(const QString& address, std::int64_t nowMs);
    // Seconds until the bar lifts (for Retry-After).
    int retryAfterSeconds(const QString& address, std::int64_t nowMs) const;

private:
    struct Record {
        std::vector<std::int64_t> failures; // within the window
        std::int64_t barredUntil = 0;
    };
    void prune(std::int64_t nowMs);
    std::map<QString, Record> records_;
    std::int64_t lastPrune_ = 0;
};

} // namespace granolux::web
