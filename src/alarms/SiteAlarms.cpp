#include "alarms/SiteAlarms.h"

#include <QDateTime>

namespace granolux {

SiteAlarms::SiteAlarms(TAppSettings& settings, const TOptions& options)
    : options_(options), list_(settings) {
    list_.changed = [this] { notifyChanged(); };
    runner_.onFinished = [this](const AlarmCommandOutcome& outcome) {
        std::string output = outcome.output;
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
            output.pop_back();
        }
        commandStatus_ = outcome.finished.toString(QStringLiteral("HH:mm:ss")).toStdString() +
                         " silo " + std::to_string(outcome.silo) + ": " + outcome.summary();
        if (!output.empty()) {
            commandStatus_ += ": " + output;
        }
        notifyChanged();
    };
    optionsChanged();
}

void SiteAlarms::optionsChanged() {
    list_.rearm = options_.AlarmRearm;
    list_.rearmMarginPercent = options_.AlarmRearmMarginPercent;
}

void SiteAlarms::fired(int silo, const std::string& weight) {
    list_.fired(silo, weight, QDateTime::currentDateTime());
    const AlarmEntry& entry = list_.entries().front();
    if (options_.AlarmNotify) {
        notifier_.notify("Granolux: silo " + std::to_string(silo) + " low level",
                         AlarmNotificationBody(entry), [this](const std::string& failure) {
                             notifyStatus_ = failure.empty() ? std::string()
                                                             : "notification failed: " + failure;
                             notifyChanged();
                         });
    }
    if (options_.AlarmCommandEnabled && !options_.AlarmCommand.empty()) {
        runner_.run(options_.AlarmCommand, options_.AlarmArguments,
                    AlarmFacts{silo, entry.name, entry.weight, entry.lowLevel});
    }
}

void SiteAlarms::reading(int silo, double weight) {
    // As the options stand now: they are loaded after the alarms are made, and may change.
    optionsChanged();
    list_.reading(silo, weight);
}

std::string AlarmNotificationBody(const AlarmEntry& entry) {
    std::string text = "Silo " + std::to_string(entry.silo);
    if (!entry.name.empty()) {
        text += " (" + entry.name + ")";
    }
    return text + " is low: " + entry.weight + " below its low level " + entry.lowLevel;
}

} // namespace granolux
