#pragma once
// The publisher's settings made from the options, and the checks that need no broker: the
// broker's address, the password file (its owner alone may read it) and the reconnect pauses.
#include "core/Options.h"

#include <string>

namespace granolux::mqtt {

struct BrokerAddress {
    std::string host;
    int port = 0;
};
// "host", "host:port", "[v6]:port", "[v6]". Without a port: 1883, or 8883 with TLS. False
// with the reason in error for anything else (an empty host, a port that is no number or out
// of 1 to 65535, a bare IPv6 address, blanks).
bool ParseBroker(const std::string& text, bool tls, BrokerAddress& address, std::string& error);
std::string BrokerText(const BrokerAddress& address);

// The first line of the file. Refused (false, with the reason) when the file cannot be read,
// is not a regular file, belongs to another user or may be read or written by its group or
// others; the password itself never appears in error.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

struct MqttConfig {
    BrokerAddress broker;
    std::string clientId;
    std::string site;
    std::string user;
    std::string passwordFile;
    int protocol = 4; // 4: MQTT 3.1.1, 5: MQTT 5
    bool tls = false;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    bool discovery = true;
    std::string discoveryPrefix = "homeassistant";

    std::string logPath;        // the LOG.DBF whose records are sent
    std::string stateDirectory; // where the log stream's state file is kept
    std::string scaleModel;
    std::string version;
};
// False with the reason when the options cannot make a client (a bad broker address).
// hostName stands in for an empty client id and site.
bool MakeConfig(const TOptions& options, const std::string& hostName, MqttConfig& config,
                std::string& error);

// Pauses between attempts to reach the broker: 1 s, then twice the last, at most 60 s; a
// connection the broker accepted starts again at 1 s.
class Backoff {
public:
    int next();
    void reset() { last_ = 0; }

private:
    int last_ = 0;
};

} // namespace granolux::mqtt
