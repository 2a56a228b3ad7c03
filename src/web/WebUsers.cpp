/*
 * Keeps the web view's users as numbered name and hash values beside a count in the settings
 * store, and runs the command-line options that change them. A command loads the whole list,
 * changes it in memory and saves it whole, so the numbers are given out afresh from 1 at each
 * save. A password goes from the prompt to HashPassword, and the hash is what gets written.
 * Loading turns an exception into an empty list; saving throws, and WebUserCommand turns that into
 * a message and an exit status.
 */
#include "web/WebUsers.h"

#include "core/SettingsSchema.h"

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace granolux::web {
namespace {

// n counts from 1, as the value names do, so a caller that holds a vector index adds one first.
std::string nameValue(std::size_t n) {
    return schema::WebUser(static_cast<int>(n));
}

std::string hashValue(std::size_t n) {
    return schema::WebUserHash(static_cast<int>(n));
}

// One line of in, without its line end; false at the end of the input.
bool readLine(std::FILE* in, std::string& line) {
    line.clear();
    // An int, not a char: EOF has to stay distinct from a byte of value 255.
    int c = 0;
    // Tells an empty line from the end of the input: a lone "\n" gives true with line empty, no
    // byte at all gives false.
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    // Input with CR LF line ends would otherwise leave the '\r' in the password: "abc\r\n" must
    // give "abc".
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return any;
}

// sodium_memzero is not optimised away, as a plain memset of a dying buffer can be. It works on
// size() bytes, so it has to run before clear() sets the size to 0.
void wipe(std::string& secret) {
    if (!secret.empty()) {
        sodium_memzero(secret.data(), secret.size());
    }
    secret.clear();
}

// The password, asked twice without echo on a terminal; empty when none was given or the two
// differ (and err says which).
std::string readPassword(const std::string& user, std::FILE* in, std::FILE* err,
                         const char* program) {
    const int fd = fileno(in);
    std::string first;
    // A pipe or a file gives its first line as the password, with no prompt and no second asking,
    // so that a script can supply it.
    if (!isatty(fd)) {
        readLine(in, first);
        if (first.empty()) {
            std::fprintf(err, "%s: no password on standard input\n", program);
        }
        return first;
    }
    // ask puts this copy back after each reading. When tcgetattr fails there is nothing to put
    // back, so ask leaves the terminal's settings alone.
    termios saved{};
    const bool canHide = tcgetattr(fd, &saved) == 0;
    auto ask = [&](const char* prompt, std::string& into) {
        std::fprintf(err, "%s", prompt);
        // The prompt has no newline at its end, so a buffered err could hold it back until after
        // the read.
        std::fflush(err);
        if (canHide) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // With ECHO off the Enter key would not show either; ECHONL still echoes the newline,
            // so the next message starts on a line of its own.
            quiet.c_lflag |= ECHONL;
            // TCSAFLUSH also drops input that was typed but not yet read, so keys hit before the
            // prompt do not get into the password.
            tcsetattr(fd, TCSAFLUSH, &quiet);
        }
        readLine(in, into);
        if (canHide) {
            tcsetattr(fd, TCSAFLUSH, &saved);
        }
    };
    const std::string prompt = "Password for " + user + ": ";
    ask(prompt.c_str(), first);
    if (first.empty()) {
        std::fprintf(err, "%s: the password may not be empty\n", program);
        return {};
    }
    std::string second;
    ask("The same password again: ", second);
    const bool same = first == second;
    // The result is already in same, so the second copy can go whether or not the two match.
    wipe(second);
    if (!same) {
        // Wiping also empties first, and the empty string returned below is what tells the caller
        // to stop.
        wipe(first);
        std::fprintf(err, "%s: the two passwords differ; nothing changed\n", program);
    }
    return first;
}

} // namespace

std::vector<WebUser> LoadWebUsers(RootKey root) {
    std::vector<WebUser> users;
    try {
        TRegistry registry;
        if (!schema::OpenForReading(registry, root) || !registry.ValueExists(schema::WebUserCount)) {
            return users;
        }
        const std::int32_t count = registry.ReadInteger(schema::WebUserCount);
        // The count comes from a file and can be any number, so MaxWebUsers bounds the loop as
        // well. With a count of 3 and an empty second pair, users 1 and 3 are returned side by
        // side, and the next save numbers them 1 and 2.
        for (std::int32_t n = 1; n <= count && n <= schema::MaxWebUsers; ++n) {
            WebUser user{registry.ReadString(nameValue(static_cast<std::size_t>(n))),
                         registry.ReadString(hashValue(static_cast<std::size_t>(n)))};
            if (ValidUserName(user.name) && !user.hash.empty()) {
                users.push_back(std::move(user));
            }
        }
    } catch (const std::exception&) {
        // Drops the users read before the exception too: the caller gets the result of a full pass
        // or nobody.
        users.clear();
    }
    return users;
}

// The size check and the opening come before the first write, so neither of their exceptions
// leaves a half-written list.
void SaveWebUsers(const std::vector<WebUser>& users, RootKey root) {
    if (users.size() > static_cast<std::size_t>(schema::MaxWebUsers)) {
        throw Exception("at most " + std::to_string(schema::MaxWebUsers) + " web users");
    }
    TRegistry registry;
    if (!schema::OpenForWriting(registry, root)) {
        throw ERegistryException("Failed to set data for 'WebUserCount': the settings file " +
                                 RegistryFilePath() + " cannot be written");
    }
    // Has to be read before the new count replaces it, as it tells how many old pairs may need
    // emptying. A count that cannot be read leaves 0 here, and the save goes on.
    std::int32_t before = 0;
    if (registry.ValueExists(schema::WebUserCount)) {
        try {
            before = registry.ReadInteger(schema::WebUserCount);
        } catch (const ERegistryException&) {
        }
    }
    registry.BeginUpdate();
    for (std::size_t i = 0; i < users.size(); ++i) {
        registry.WriteString(nameValue(i + 1), users[i].name);
        registry.WriteString(hashValue(i + 1), users[i].hash);
    }
    // A removed user's values are emptied: the store cannot delete a value.
    const auto last = static_cast<std::size_t>(std::clamp(before, 0, schema::MaxWebUsers));
    // Going from 3 users to 1, last is 3 and the pairs 2 and 3 are emptied. When the list stays as
    // long or grows, the loop does not run.
    for (std::size_t n = users.size() + 1; n <= last; ++n) {
        registry.WriteString(nameValue(n), "");
        registry.WriteString(hashValue(n), "");
    }
    registry.WriteInteger(schema::WebUserCount, static_cast<std::int32_t>(users.size()));
    registry.EndUpdate();
}

const char* WebUserOptionsHelp() {
    return "  --set-web-password NAME  make the web view's user NAME or change its password\n"
           "                           (read from standard input; asked twice on a terminal)\n"
           "  --remove-web-user NAME   remove that user\n"
           "  --list-web-users         list the web view's users\n";
}

std::optional<int> WebUserCommand(const std::vector<std::string>& args, std::FILE* in,
                                  std::FILE* out, std::FILE* err, const char* program) {
    const auto at = std::find_if(args.begin(), args.end(), [](const std::string& a) {
        return a == "--set-web-password" || a == "--remove-web-user" || a == "--list-web-users";
    });
    if (at == args.end()) {
        return std::nullopt;
    }
    const std::string option = *at;
    const bool takesName = option != "--list-web-users";
    // The option must come first, with just its name after it: {"--remove-web-user", "office"}
    // passes, while {"--verbose", "--list-web-users"} is recognised but refused with status 2.
    if (args.size() != (takesName ? 2u : 1u) || at != args.begin()) {
        std::fprintf(err, "%s: %s %stakes no other argument\n", program, option.c_str(),
                     takesName ? "NAME " : "");
        return 2;
    }
    // Has to succeed before HashPassword is used. It is checked ahead of the choice of option, so
    // listing and removing also end with 1 when it fails.
    if (!InitialiseCrypto()) {
        std::fprintf(err, "%s: libsodium cannot be initialised\n", program);
        return 1;
    }
    std::vector<WebUser> users = LoadWebUsers();
    if (!takesName) {
        for (const WebUser& user : users) {
            std::fprintf(out, "%s\n", user.name.c_str());
        }
        return 0;
    }
    const std::string name = args[1];
    // Checked before a password is asked for. LoadWebUsers skips names that fail the same check,
    // so a user saved under one would not be loaded again.
    if (!ValidUserName(name)) {
        std::fprintf(err,
                     "%s: a user name is 1 to 64 letters, digits, '.', '_', '-' or '@', not '%s'\n",
                     program, name.c_str());
        return 2;
    }
    const auto found = std::find_if(users.begin(), users.end(),
                                    [&name](const WebUser& u) { return u.name == name; });
    try {
        if (option == "--remove-web-user") {
            if (found == users.end()) {
                std::fprintf(err, "%s: there is no web user '%s'\n", program, name.c_str());
                return 1;
            }
            users.erase(found);
            SaveWebUsers(users);
            std::fprintf(out, "%s: web user '%s' removed\n", program, name.c_str());
            return 0;
        }
        std::string password = readPassword(name, in, err, program);
        // readPassword has already printed the reason, so no second message is given here.
        if (password.empty()) {
            return 1;
        }
        std::string hash = HashPassword(password);
        wipe(password);
        // Taken before push_back, which can move the elements and leave found invalid; the message
        // at the end needs the answer too.
        const bool known = found != users.end();
        if (known) {
            found->hash = hash;
        } else {
            users.push_back(WebUser{name, hash});
        }
        SaveWebUsers(users);
        std::fprintf(out, "%s: %s web user '%s'\n", program,
                     known ? "new password for" : "added", name.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(err, "%s: %s\n", program, e.what());
        return 1;
    }
}

} // namespace granolux::web
