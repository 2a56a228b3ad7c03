/*
 * Builds the topic names and the compact JSON payloads out of plain values, with no state between
 * calls. Topics derives its names from the site in two spellings: one for the topic level and a
 * stricter one for ids. The payload functions share helpers that bring local 8-bit text to Unicode
 * and turn a missing or unreadable number into null. The two discovery configs name the topic of
 * SiloStatePayload and pick values from it by key, so keys and templates have to change together.
 */
#include "mqtt/MqttMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace granolux::mqtt {
namespace {

// Settings and the table's texts are in the locale's 8-bit encoding; JSON is UTF-8.
QString text(const std::string& s) {
    return QString::fromLocal8Bit(s);
}

std::string compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

QJsonValue number(const std::optional<double>& value) {
    // JSON has no NaN or infinity, and null keeps a missing weight apart from a weight of 0.
    if (!value || !std::isfinite(*value)) {
        return QJsonValue(QJsonValue::Null);
    }
    return *value;
}

// "-   3.5" and "  1234" as the scale and the log hold them: the blanks go, "." is the point.
std::optional<double> weightNumber(const std::string& weightText) {
    std::string digits;
    for (const char c : weightText) {
        if (c != ' ') {
            digits += c;
        }
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::istringstream in(digits);
    // A program locale with a decimal comma must not change how "3.5" is read.
    in.imbue(std::locale::classic());
    double value = 0;
    // The number has to use up the text: "12kg" stops before the end and gives no value.
    if (!(in >> value) || !in.eof() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string siloName(const SiloSnapshot& silo) {
    return silo.name.empty() ? "Silo " + std::to_string(silo.silo) : silo.name;
}

// Both configs of a silo carry the same identifier, by which Home Assistant shows them under one
// device.
QJsonObject deviceBlock(const Topics& topics, const DeviceInfo& device) {
    QJsonObject block{{"identifiers", QJsonArray{QString::fromStdString("granolux_" + topics.id)}},
                      {"name", text(device.site)},
                      {"manufacturer", "Granolux"},
                      {"model", text(device.scaleModel)}};
    if (!device.version.empty()) {
        block.insert("sw_version", QString::fromStdString(device.version));
    }
    return block;
}

} // namespace

std::string TopicLevel(const std::string& site) {
    std::string out;
    for (const char c : site) {
        // Where char is signed, bytes from 0x80 up would be negative and fall under the
        // control-character test, so accented letters would be lost.
        const auto u = static_cast<unsigned char>(c);
        out += (c == '/' || c == '+' || c == '#' || u < 0x20 || u == 0x7F) ? '_' : c;
    }
    return out.empty() ? "site" : out;
}

std::string IdPart(const std::string& site) {
    std::string out;
    for (const char c : site) {
        // Tests plain ranges rather than the locale's idea of a letter, byte by byte: "Nord 1"
        // becomes "nord_1", and a two-byte letter becomes two underscores.
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        out += keep ? c : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : '_';
    }
    return out.empty() ? "site" : out;
}

// base has to stay declared before status, alarm and log, since members are initialised in
// declaration order and these three read it.
Topics::Topics(const std::string& siteName, const std::string& discoveryPrefix)
    : base("granolux/" + TopicLevel(siteName)), status(base + "/status"), alarm(base + "/alarm"),
      log(base + "/log"), prefix(discoveryPrefix.empty() ? "homeassistant" : discoveryPrefix),
      id(IdPart(siteName)), site(siteName) {}

std::string Topics::siloState(int silo) const {
    return base + "/silo/" + std::to_string(silo) + "/state";
}

// Both discovery topics are built on this id, so a changed format would leave retained configs
// behind under the old topics. Site "Nord 1" with silo 3 gives "granolux_nord_1_silo3".
std::string Topics::uniqueId(int silo) const {
    return "granolux_" + id + "_silo" + std::to_string(silo);
}

std::string Topics::sensorConfig(int silo) const {
    return prefix + "/sensor/" + uniqueId(silo) + "/config";
}

std::string Topics::alarmSensorConfig(int silo) const {
    return prefix + "/binary_sensor/" + uniqueId(silo) + "/config";
}

std::string IsoTime(const QDateTime& time) {
    if (!time.isValid()) {
        return {};
    }
    const int offset = time.offsetFromUtc();
    // The sign is written apart, so the parts are taken from the absolute value: -12600 s is 210
    // min and gives "-03:30".
    const int minutes = std::abs(offset) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() + zone;
}

std::string SiloStatePayload(const SiloSnapshot& silo) {
    return compact(QJsonObject{{"silo", silo.silo},
                               {"name", text(silo.name)},
                               {"weight", number(silo.weight)},
                               {"weight_text", text(silo.weightText)},
                               {"percent", number(silo.percent)},
                               {"time", QString::fromStdString(IsoTime(silo.time))},
                               {"state", silo.current ? "current" : "stale"},
                               {"alarm", text(silo.alarm)}});
}

std::string AlarmPayload(const AlarmEntry& entry, bool acknowledged) {
    return compact(QJsonObject{{"event", acknowledged ? "acknowledged" : "alarm"},
                               {"silo", entry.silo},
                               {"name", text(entry.name)},
                               {"weight_text", text(entry.weight)},
                               {"weight", number(weightNumber(entry.weight))},
                               {"low_level", number(weightNumber(entry.lowLevel))},
                               {"time", QString::fromStdString(IsoTime(entry.time))}});
}

std::string LogPayload(const LogRecord& record) {
    // The record's texts are UTF-8 already and skip text(), which would convert them a second
    // time.
    QString date = QString::fromStdString(record.date);
    // "20270101" becomes "2027-01-01"; a date of another length, such as an empty one, passes
    // unchanged.
    if (date.size() == 8) {
        date = date.left(4) + '-' + date.mid(4, 2) + '-' + date.right(2);
    }
    return compact(QJsonObject{{"record", record.record},
                               {"date", date},
                               {"time", QString::fromStdString(record.time)},
                               {"silo", record.silo},
                               {"weight", QString::fromStdString(record.weightText)},
                               {"weight_kg", number(weightNumber(record.weightText))}});
}

std::string SensorConfig(const Topics& topics, const SiloSnapshot& silo, const DeviceInfo& device) {
    // One retained message feeds both the value and the attributes, so a single publish updates
    // the sensor.
    const QString state = QString::fromStdString(topics.siloState(silo.silo));
    return compact(QJsonObject{
        {"name", text(siloName(silo))},
        {"unique_id", QString::fromStdString(topics.uniqueId(silo.silo))},
        {"object_id", QString::fromStdString(topics.uniqueId(silo.silo))},
        {"state_topic", state},
        {"value_template", "{{ value_json.weight }}"},
        {"json_attributes_topic", state},
        {"device_class", "weight"},
        {"unit_of_measurement", "kg"},
        {"state_class", "measurement"},
        {"availability_topic", QString::fromStdString(topics.status)},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
        {"device", deviceBlock(topics, device)}});
}

std::string AlarmSensorConfig(const Topics& topics, const SiloSnapshot& silo,
                              const DeviceInfo& device) {
    // The suffix keeps this id apart from the weight sensor's, since both belong to one silo.
    const std::string id = topics.uniqueId(silo.silo) + "_alarm";
    // The template is on only for "ALARM": "acknowledged", "armed" and "off" all read as no
    // problem.
    return compact(QJsonObject{
        {"name", text(siloName(silo) + " low level")},
        {"unique_id", QString::fromStdString(id)},
        {"object_id", QString::fromStdString(id)},
        {"state_topic", QString::fromStdString(topics.siloState(silo.silo))},
        {"value_template", "{{ 'ON' if value_json.alarm == 'ALARM' else 'OFF' }}"},
        {"payload_on", "ON"},
        {"payload_off", "OFF"},
        {"device_class", "problem"},
        {"availability_topic", QString::fromStdString(topics.status)},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
        {"device", deviceBlock(topics, device)}});
}

} // namespace granolux::mqtt
