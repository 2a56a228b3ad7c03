/*
 * Loads and saves the site options as values of the settings key. Loading starts from a default
 * TOptions and lets stored values replace its fields, with range or format checks on those where a
 * bad value would matter, so a damaged entry costs one option and not the whole load. Saving
 * writes the full set, together with the port map, inside one registry update. The names come from
 * the settings schema, so both directions must use the same name and value type for an option.
 */
#include "core/OptionsStore.h"

#include "core/SettingsSchema.h"

#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace granolux {
namespace {

// Stored as text so the file stays readable; "." whatever the locale.
std::string numberText(double value) {
    // The default stream precision applies, six significant digits: 2.5 is stored as "2.5" and
    // 12.345678 as "12.3457".
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// The whole text must be one finite number: "5.5" passes, while "5,5", "5%" and an empty text
// fail. On failure value is left untouched.
bool parseNumber(const std::string& text, double& value) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double parsed = 0;
    // Reading up to the end of the text sets eof, so a stream that is not at eof still holds
    // trailing characters.
    if (!(in >> parsed) || !in.eof() || !std::isfinite(parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

// Callers assign inside read, so a throwing registry call leaves the field as it was. Exceptions
// of other types still pass through.
template <typename Read> void keepDefault(Read read) {
    try {
        read();
    } catch (const Exception&) {
    }
}

void writeOptions(const TOptions& options, TRegistry& registry);

} // namespace

// Does not throw for a key that cannot be opened for reading: the caller gets the defaults, and
// nothing is created in the store.
TOptions LoadOptions(RootKey root) {
    using namespace schema;
    TOptions options;
    TRegistry registry;
    if (!OpenForReading(registry, root)) {
        return options;
    }
    auto flag = [&](const char* name, bool& field) {
        // An absent flag keeps its default, which matters for those that start as true, such as
        // SendLowLevel and MqttDiscovery.
        if (registry.ValueExists(name)) {
            keepDefault([&] { field = registry.ReadBool(name); });
        }
    };
    auto text = [&](const std::string& name, std::string& field) {
        keepDefault([&] { field = registry.ReadString(name); });
    };
    flag(StartMonitoring, options.StartMonitoring);
    flag(KeepMonitoring, options.KeepMonitoring);
    flag(Autostart, options.Autostart);
    flag(AlarmRearm, options.AlarmRearm);
    std::string margin;
    text(AlarmRearmMarginPercent, margin);
    double value = 0;
    // A negative margin would put the re-arm level below the alarm level: with a low level of
    // 1000, 5 percent gives 1050 but -5 would give 950.
    if (parseNumber(margin, value) && value >= 0) {
        options.AlarmRearmMarginPercent = value;
    }
    flag(AlarmNotify, options.AlarmNotify);
    flag(AlarmCommandEnabled, options.AlarmCommandEnabled);
    text(AlarmCommand, options.AlarmCommand);
    std::int32_t count = 0;
    if (registry.ValueExists(AlarmArgumentCount)) {
        keepDefault([&] { count = registry.ReadInteger(AlarmArgumentCount); });
    }
    // An unreadable count stays 0 and gives no arguments; a count that is too large stops at
    // MaxAlarmArguments.
    for (int n = 1; n <= count && n <= MaxAlarmArguments; ++n) {
        std::string argument;
        text(AlarmArgument(n), argument);
        // Added even when its read failed, as an empty text, so the arguments after it keep their
        // positions.
        options.AlarmArguments.push_back(argument);
    }
    flag(SendLowLevel, options.SendLowLevel);
    flag(SendLineLost, options.SendLineLost);
    flag(SendScaleSilent, options.SendScaleSilent);
    flag(SendLogFailing, options.SendLogFailing);
    if (registry.ValueExists(ScaleSilentMinutes)) {
        std::int32_t minutes = 0;
        keepDefault([&] { minutes = registry.ReadInteger(ScaleSilentMinutes); });
        // From one minute to one day (1440). The initial 0 is out of range, so a failed read also
        // keeps the default of 10.
        if (minutes >= 1 && minutes <= 24 * 60) {
            options.ScaleSilentMinutes = minutes;
        }
    }
    flag(Heartbeat, options.Heartbeat);
    std::string heartbeat;
    text(HeartbeatTime, heartbeat);
    if (ValidHeartbeatTime(heartbeat)) {
        options.HeartbeatTime = heartbeat;
    }
    flag(MqttEnabled, options.MqttEnabled);
    text(MqttBroker, options.MqttBroker);
    text(MqttClientId, options.MqttClientId);
    text(MqttSite, options.MqttSite);
    text(MqttUser, options.MqttUser);
    text(MqttPasswordFile, options.MqttPasswordFile);
    std::string protocol;
    text(MqttProtocol, protocol);
    if (protocol == "5" || protocol == "3.1.1") {
        options.MqttProtocol = protocol;
    }
    flag(MqttTls, options.MqttTls);
    text(MqttCaFile, options.MqttCaFile);
    text(MqttCertFile, options.MqttCertFile);
    text(MqttKeyFile, options.MqttKeyFile);
    flag(MqttDiscovery, options.MqttDiscovery);
    std::string prefix;
    text(MqttDiscoveryPrefix, prefix);
    // An empty prefix counts as not set and leaves "homeassistant".
    if (!prefix.empty()) {
        options.MqttDiscoveryPrefix = prefix;
    }
    flag(WebEnabled, options.WebEnabled);
    // The listen address has a default that is not empty, so it is read only when stored. Unlike
    // the discovery prefix, a stored empty text is taken as it is.
    if (registry.ValueExists(WebListen)) {
        text(WebListen, options.WebListen);
    }
    text(WebCertificate, options.WebCertificate);
    text(WebKey, options.WebKey);
    return options;
}

void SaveOptions(const TOptions& options, RootKey root,
                 const std::vector<std::pair<int, std::string>>& ports) {
    using namespace schema;
    TRegistry registry;
    // Opened before the update begins, so an exception here leaves no update to cancel.
    OpenForWriting(registry, root);
    // One replacement of the file, as a Setup save: a kill leaves the old options (and port
    // map) or the new ones, never some of each; a failure leaves the file as it was.
    registry.BeginUpdate();
    try {
        writeOptions(options, registry);
        for (const auto& [com, device] : ports) {
            SetPortDevicePath(registry, com, device);
        }
        // Inside the try, so a failure while committing is cancelled like a failed write, and the
        // caller still receives the exception.
        registry.EndUpdate();
    } catch (...) {
        registry.CancelUpdate();
        throw;
    }
}

namespace {

// Writes every option, defaults included, without checking ranges; LoadOptions does that on the
// way back. Must run inside the caller's update.
void writeOptions(const TOptions& options, TRegistry& registry) {
    using namespace schema;
    registry.WriteBool(StartMonitoring, options.StartMonitoring);
    registry.WriteBool(KeepMonitoring, options.KeepMonitoring);
    registry.WriteBool(Autostart, options.Autostart);
    registry.WriteBool(AlarmRearm, options.AlarmRearm);
    registry.WriteString(AlarmRearmMarginPercent, numberText(options.AlarmRearmMarginPercent));
    registry.WriteBool(AlarmNotify, options.AlarmNotify);
    registry.WriteBool(AlarmCommandEnabled, options.AlarmCommandEnabled);
    registry.WriteString(AlarmCommand, options.AlarmCommand);
    // The count decides how many arguments are read back. When a list shrinks from three to one,
    // the values for 2 and 3 stay in the store but are ignored.
    registry.WriteInteger(AlarmArgumentCount,
                          static_cast<std::int32_t>(options.AlarmArguments.size()));
    for (std::size_t i = 0; i < options.AlarmArguments.size(); ++i) {
        // Stored names count from 1, as the loop in LoadOptions does.
        registry.WriteString(AlarmArgument(static_cast<int>(i) + 1), options.AlarmArguments[i]);
    }
    registry.WriteBool(SendLowLevel, options.SendLowLevel);
    registry.WriteBool(SendLineLost, options.SendLineLost);
    registry.WriteBool(SendScaleSilent, options.SendScaleSilent);
    registry.WriteBool(SendLogFailing, options.SendLogFailing);
    registry.WriteInteger(ScaleSilentMinutes, options.ScaleSilentMinutes);
    registry.WriteBool(Heartbeat, options.Heartbeat);
    registry.WriteString(HeartbeatTime, options.HeartbeatTime);
    registry.WriteBool(MqttEnabled, options.MqttEnabled);
    registry.WriteString(MqttBroker, options.MqttBroker);
    registry.WriteString(MqttClientId, options.MqttClientId);
    registry.WriteString(MqttSite, options.MqttSite);
    registry.WriteString(MqttUser, options.MqttUser);
    registry.WriteString(MqttPasswordFile, options.MqttPasswordFile);
    registry.WriteString(MqttProtocol, options.MqttProtocol);
    registry.WriteBool(MqttTls, options.MqttTls);
    registry.WriteString(MqttCaFile, options.MqttCaFile);
    registry.WriteString(MqttCertFile, options.MqttCertFile);
    registry.WriteString(MqttKeyFile, options.MqttKeyFile);
    registry.WriteBool(MqttDiscovery, options.MqttDiscovery);
    registry.WriteString(MqttDiscoveryPrefix, options.MqttDiscoveryPrefix);
    registry.WriteBool(WebEnabled, options.WebEnabled);
    registry.WriteString(WebListen, options.WebListen);
    registry.WriteString(WebCertificate, options.WebCertificate);
    registry.WriteString(WebKey, options.WebKey);
}

} // namespace

// Accepts exactly "hh:mm" on a 24-hour clock: "08:30" passes, "8:30" fails on its length and
// "24:00" on its hour.
bool ValidHeartbeatTime(const std::string& text) {
    if (text.size() != 5 || text[2] != ':') {
        return false;
    }
    // Skips index 2, the colon. The digits must be checked before the arithmetic below, which
    // assumes them.
    for (std::size_t i : {0u, 1u, 3u, 4u}) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    const int hours = (text[0] - '0') * 10 + (text[1] - '0');
    const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
    return hours < 24 && minutes < 60;
}

} // namespace granolux
