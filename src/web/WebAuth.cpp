/*
 * Checks passwords with libsodium and keeps the login state in memory: the users, the open
 * sessions and the failed attempts by address. Times are milliseconds handed in by the caller and
 * are only compared with each other, so they must all come from one clock. Old sessions and
 * records are swept out during ordinary calls, without a timer.
 */
#include "web/WebAuth.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace granolux::web {

// sodium_init gives 1 when it has already run, so repeated calls succeed. Call this before
// anything else here.
bool InitialiseCrypto() {
    return sodium_init() >= 0;
}

// The string carries its own random salt and cost settings, so the same password hashes
// differently each time and has to be compared through PasswordMatches.
std::string HashPassword(const std::string& password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("not enough memory to hash the password");
    }
    return out;
}

bool PasswordMatches(const std::string& hash, const std::string& password) {
    // crypto_pwhash_str_verify reads a NUL-terminated string of at most STRBYTES.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES ||
        hash.find('\0') != std::string::npos) {
        return false;
    }
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Leaves out the colon, at which HTTP Basic splits name and password.
bool ValidUserName(const std::string& name) {
    if (name.empty() || name.size() > 64) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-' || c == '@';
    });
}

UserTable::UserTable(std::vector<WebUser> users) : users_(std::move(users)) {
    // A fresh key for each table, so remembered entries mean nothing outside it.
    randombytes_buf(key_, sizeof key_);
}

// The first entry with the name decides; a later duplicate is not reached.
bool UserTable::check(const std::string& name, const std::string& password) const {
    for (const WebUser& user : users_) {
        if (user.name == name) {
            return PasswordMatches(user.hash, password);
        }
    }
    // An unknown name costs a check too.
    if (!users_.empty()) {
        PasswordMatches(users_.front().hash, password + "\x01unknown");
    }
    return false;
}

// Spares clients that send Basic with each request the slow hash for ten minutes after a success.
// A hit does not extend the time, and failures are not remembered. The map holds keyed hashes, not
// passwords.
bool UserTable::checkRemembered(const std::string& name, const std::string& password,
                                std::int64_t nowMs) {
    constexpr std::int64_t RememberMs = 10LL * 60 * 1000;
    unsigned char mac[crypto_generichash_BYTES];
    crypto_generichash_state state;
    crypto_generichash_init(&state, key_, sizeof key_, sizeof mac);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(name.data()),
                              name.size());
    // The zero byte keeps "ab" with "c" apart from "a" with "bc".
    const unsigned char zero = 0;
    crypto_generichash_update(&state, &zero, 1);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(password.data()),
                              password.size());
    crypto_generichash_final(&state, mac, sizeof mac);
    const QByteArray keyed(reinterpret_cast<const char*>(mac), sizeof mac);
    if (const auto it = remembered_.constFind(keyed); it != remembered_.cend() && *it > nowMs) {
        return true;
    }
    if (!check(name, password)) {
        return false;
    }
    if (remembered_.size() > 1000) {
        remembered_.clear();
    }
    remembered_.insert(keyed, nowMs + RememberMs);
    return true;
}

QByteArray Sessions::open(const std::string& user, std::int64_t nowMs) {
    expire(nowMs);
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    // 32 hex digits, which fit a cookie without quoting.
    const QByteArray id = QByteArray(reinterpret_cast<const char*>(raw), sizeof raw).toHex();
    sessions_.insert(id, Session{user, nowMs});
    return id;
}

std::string Sessions::use(const QByteArray& id, std::int64_t nowMs) {
    expire(nowMs);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) {
        return {};
    }
    // expire sweeps at most once a minute, so an overdue session can still be found here.
    if (nowMs - it->lastUse >= IdleMs) {
        sessions_.erase(it);
        return {};
    }
    it->lastUse = nowMs;
    return it->user;
}

// Leaves lastUse alone, so asking does not prolong the session.
bool Sessions::open(const QByteArray& id, std::int64_t nowMs) const {
    const auto it = sessions_.constFind(id);
    return it != sessions_.cend() && nowMs - it->lastUse < IdleMs;
}

void Sessions::close(const QByteArray& id) {
    sessions_.remove(id);
}

void Sessions::expire(std::int64_t nowMs) {
    if (nowMs - lastSweep_ < 60 * 1000) {
        return;
    }
    lastSweep_ = nowMs;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        it = nowMs - it->lastUse >= IdleMs ? sessions_.erase(it) : std::next(it);
    }
}

bool LoginBrake::barred(const QString& address, std::int64_t nowMs) {
    prune(nowMs);
    const auto it = records_.find(address);
    return it != records_.end() && it->second.barredUntil > nowMs;
}

// Counts failures within a sliding window. Reaching the limit starts the bar and clears the list,
// so counting begins afresh afterwards.
void LoginBrake::failed(const QString& address, std::int64_t nowMs) {
    Record& record = records_[address];
    auto& f = record.failures;
    f.erase(std::remove_if(f.begin(), f.end(), [nowMs](std::int64_t t) { return nowMs - t >= WindowMs; }),
            f.end());
    f.push_back(nowMs);
    if (static_cast<int>(f.size()) >= Failures) {
        record.barredUntil = nowMs + BarMs;
        f.clear();
    }
}

int LoginBrake::retryAfterSeconds(const QString& address, std::int64_t nowMs) const {
    const auto it = records_.find(address);
    if (it == records_.end() || it->second.barredUntil <= nowMs) {
        return 0;
    }
    // Rounds up: 1500 ms gives 2, and 1 ms still gives 1 rather than 0.
    return static_cast<int>((it->second.barredUntil - nowMs + 999) / 1000);
}

void LoginBrake::prune(std::int64_t nowMs) {
    if (nowMs - lastPrune_ < WindowMs) {
        return;
    }
    lastPrune_ = nowMs;
    for (auto it = records_.begin(); it != records_.end();) {
        // A record goes only when its failures are old and its bar is over.
        const bool recent = std::any_of(it->second.failures.begin(), it->second.failures.end(),
                                        [nowMs](std::int64_t t) { return nowMs - t < WindowMs; });
        it = (!recent && it->second.barredUntil <= nowMs) ? records_.erase(it) : std::next(it);
    }
}

} // namespace granolux::web
