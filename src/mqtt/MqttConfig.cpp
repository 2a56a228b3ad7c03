/*
 * Turns option texts into a checked MqttConfig and refuses bad ones with a sentence for the user
 * instead of an exception. MakeConfig parses the broker address first and then fills in defaults.
 * ReadPasswordFile stays separate, since the configuration carries only the file's path and the
 * password is read when a connection is made. BrokerText turns a parsed address back into text,
 * and Backoff spaces the attempts to connect.
 */
#include "mqtt/MqttConfig.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace granolux::mqtt {
namespace {

// Five characters at most keep value under 100000, so it cannot overflow before the range check;
// leading zeros pass, as in "01883". port is written only on success.
bool parsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) {
        return false;
    }
    port = value;
    return true;
}

} // namespace

bool ParseBroker(const std::string& text, bool tls, BrokerAddress& address, std::string& error) {
    const int defaultPort = tls ? 8883 : 1883;
    std::string host;
    std::string port;
    bool hasPort = false;
    if (text.find_first_of(" \t\r\n") != std::string::npos) {
        error = "the broker address '" + text + "' holds blanks";
        return false;
    }
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) {
            error = "the broker address '" + text + "' has no closing ']'";
            return false;
        }
        // For "[::1]:1883" close is 4, so the host is "::1" and rest is ":1883".
        host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                error = "the broker address '" + text + "' is not [address]:port";
                return false;
            }
            port = rest.substr(1);
            hasPort = true;
        }
    } else {
        const auto colon = text.find(':');
        // A second colon means an IPv6 address without brackets, where the port could not be told
        // from the last group.
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
            error = "the broker address '" + text + "': write an IPv6 address as [address]:port";
            return false;
        }
        host = text.substr(0, colon);
        if (colon != std::string::npos) {
            port = text.substr(colon + 1);
            hasPort = true;
        }
    }
    if (host.empty()) {
        error = text.empty() ? "no broker address is set (host:port)"
                             : "the broker address '" + text + "' names no host";
        return false;
    }
    int number = defaultPort;
    // A colon with nothing after it, as in "host:", is an error and does not fall back to the
    // default port.
    if (hasPort && !parsePort(port, number)) {
        error = "the broker address '" + text + "' has no port from 1 to 65535";
        return false;
    }
    address.host = host;
    address.port = number;
    return true;
}

std::string BrokerText(const BrokerAddress& address) {
    // ParseBroker drops the brackets, so a host with a colon gets them back: "::1" and 1883 give
    // "[::1]:1883".
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
    const std::string name = "the password file '" + path + "'";
    // O_NOFOLLOW is not used: a link to a file of one's own is a fine place for a secret; the
    // checks are on the file it opens.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = name + " cannot be read: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Type, owner and mode are read from the open descriptor, so they belong to the very file
    // whose bytes are read below. O_NONBLOCK above lets a FIFO reach this check instead of waiting
    // for a writer.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = name + " is not a regular file";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        error = name + " belongs to another user";
        return false;
    }
    // Any group or other bit refuses the file: 0640 fails, 0600 and 0400 pass.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = name + " may be read by other users (mode " + mode +
                "): only its owner may read it (chmod 600)";
        return false;
    }
    std::string bytes;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Saved because close() may change errno.
            const int e = errno;
            ::close(fd);
            error = name + " cannot be read: " + std::strerror(e);
            return false;
        }
        // Past 64 KiB the reading stops without an error; the first line is looked for in what was
        // gathered.
        if (n == 0 || bytes.size() > 64 * 1024) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Either line-end character closes the password, so a CRLF file leaves no carriage return in
    // it. Without one, end is npos and the whole text is taken.
    const auto end = bytes.find_first_of("\r\n");
    password = bytes.substr(0, end);
    if (password.empty()) {
        error = name + " is empty";
        return false;
    }
    return true;
}

bool MakeConfig(const TOptions& options, const std::string& hostName, MqttConfig& config,
                std::string& error) {
    if (!ParseBroker(options.MqttBroker, options.MqttTls, config.broker, error)) {
        return false;
    }
    const std::string host = hostName.empty() ? "granolux" : hostName;
    config.clientId = options.MqttClientId.empty() ? host : options.MqttClientId;
    config.site = options.MqttSite.empty() ? host : options.MqttSite;
    config.user = options.MqttUser;
    config.passwordFile = options.MqttPasswordFile;
    config.protocol = options.MqttProtocol == "5" ? 5 : 4;
    config.tls = options.MqttTls;
    config.caFile = options.MqttCaFile;
    config.certFile = options.MqttCertFile;
    config.keyFile = options.MqttKeyFile;
    config.discovery = options.MqttDiscovery;
    config.discoveryPrefix =
        options.MqttDiscoveryPrefix.empty() ? "homeassistant" : options.MqttDiscoveryPrefix;
    // Both or neither. The check comes after the fields are filled, so config is not to be used
    // after false.
    if (config.certFile.empty() != config.keyFile.empty()) {
        error = "a client certificate needs its key file, and a key its certificate";
        return false;
    }
    return true;
}

int Backoff::next() {
    // Zero marks a fresh start. The pauses run 1, 2, 4, 8, 16, 32 and then stay at 60, since 64 is
    // cut.
    last_ = last_ == 0 ? 1 : std::min(60, last_ * 2);
    return last_;
}

} // namespace granolux::mqtt
