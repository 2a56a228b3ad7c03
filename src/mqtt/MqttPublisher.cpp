/*
 * Runs one worker thread that holds the MQTT connection and sends silo states, alarms and log
 * records over it. Callers leave snapshots, alarms and record numbers in a locked inbox; run()
 * empties it, connects, drives mosquitto_loop and publishes whatever is due. Acknowledgements come
 * back through the library's callbacks in the same loop, moving the log window and removing
 * finished alarms. A failure drops the client and waits for the next attempt, which goes on from
 * what was acknowledged. stop() sets a flag and joins the thread, which first tries to send what
 * is left of the log.
 */
#include "mqtt/MqttPublisher.h"

#include "mqtt/LogStream.h"
#include "mqtt/MqttMessages.h"
#include "platform/base/Exception.h"

#include <mosquitto.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>

namespace granolux::mqtt {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int KeepAliveSeconds = 30;
// A broker that takes a connection but never answers it is given up after this long.
constexpr auto ConnackTimeout = std::chrono::seconds(20);
constexpr auto CountInterval = std::chrono::seconds(1);
constexpr auto StateInterval = std::chrono::seconds(1);
// Beyond this many waiting alarms the oldest are dropped, so a long outage cannot grow the queue
// without end.
constexpr std::size_t AlarmLimit = 200;
// How long a stop waits for the last records to be acknowledged.
constexpr auto DrainTime = std::chrono::milliseconds(1500);

void libraryInit() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

void defaultNotice(const std::string& line) {
    std::fprintf(stderr, "granolux: MQTT: %s\n", line.c_str());
    std::fflush(stderr);
}

// What OpenSSL said, without its codes: "certificate verify failed".
std::string lastPart(const std::string& line) {
    const auto colon = line.rfind(':');
    std::string part = colon == std::string::npos ? line : line.substr(colon + 1);
    while (!part.empty() && part.front() == ' ') {
        part.erase(part.begin());
    }
    return part;
}

} // namespace

// Everything the worker thread needs. The inputs are shared under inputLock, status_ under
// statusLock, and config_ never changes. The rest belongs to the worker once it runs, callbacks
// included, since they are called from mosquitto_loop on that thread. The two locks are never held
// together.
class MqttPublisher::Engine {
public:
    // Members are initialised in declaration order, which this list relies on: broker_ and topics_
    // feed statePath_, and statePath_ feeds window_. The state file is read here, on the caller's
    // thread.
    Engine(MqttConfig config, std::function<void(const std::string&)> notice,
           MqttPublisher* owner)
        : config_(std::move(config)), notice_(notice ? std::move(notice) : defaultNotice),
          owner_(owner), broker_(BrokerText(config_.broker)),
          topics_(config_.site, config_.discoveryPrefix),
          device_{config_.site, config_.scaleModel, config_.version}, reader_(config_.logPath),
          statePath_(StateFilePath(config_.stateDirectory, config_.logPath, broker_,
                                   topics_.site)),
          window_(ReadState(statePath_, config_.logPath)) {
        savedAcked_ = window_.acked();
        status_.acked = window_.acked();
        status_.text = "connecting to " + broker_;
    }

    void run();

    // Inputs, from any thread.
    std::mutex inputLock;
    // Wakes only a worker waiting out a pause; while connected, it sees inputs after its current
    // mosquitto_loop call.
    std::condition_variable wake;
    // Only the newest snapshot counts, so a new one replaces one not yet taken.
    SiteSnapshotPtr inSnapshot;
    long long inHint = 0;
    std::deque<std::string> inAlarms;
    bool inStop = false;

    mutable std::mutex statusLock;
    PublisherStatus status_;
    const MqttConfig config_;

private:
    struct PendingAlarm {
        std::string payload;
        int mid = -1; // not sent on this connection
    };

    // The library hands back as self the engine given to mosquitto_new. A callback only notes what
    // happened; the client is not destroyed from inside one.
    static void onConnect(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
        static_cast<Engine*>(self)->connected(rc);
    }
    static void onDisconnect(mosquitto*, void* self, int, const mosquitto_property*) {
        static_cast<Engine*>(self)->connected_ = false;
    }
    static void onPublish(mosquitto*, void* self, int mid, int, const mosquitto_property*) {
        static_cast<Engine*>(self)->acknowledged(mid);
    }
    static void onLog(mosquitto*, void* self, int level, const char* text) {
        if (level == MOSQ_LOG_ERR && text != nullptr) {
            static_cast<Engine*>(self)->libraryError_ = text;
        }
    }

    void connected(int rc);
    void acknowledged(int mid);
    void takeInputs();
    void attempt();
    void fail(std::string reason, bool refusal = false);
    void dropHandle();
    std::string describe(int rc, int error) const;
    void welcome();
    void work();
    void publishSite();
    void publishAlarms();
    void publishLog();
    bool publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                 int* mid = nullptr);
    void saveState(bool now);
    void setStatus(const std::string& text);
    void tell(const std::string& line);
    void shutdown();

    std::function<void(const std::string&)> notice_;
    MqttPublisher* owner_;
    const std::string broker_;
    const Topics topics_;
    const DeviceInfo device_;

    mosquitto* handle_ = nullptr;
    bool connected_ = false;
    // Set in the callback and used by run(), so the first messages go out after mosquitto_loop has
    // returned.
    bool justConnected_ = false;
    bool everConnected_ = false;
    bool handleAccepted_ = false; // the broker accepted this handle's connection
    std::string refusal_;
    std::string libraryError_;
    Clock::time_point attemptStarted_{};
    Clock::time_point nextAttempt_{};
    Backoff backoff_;
    std::string told_; // the failure told in this outage

    SiteSnapshotPtr snapshot_;
    // Indexed by silo number minus 1. An empty text means not sent on this connection, so the next
    // publishSite() sends it.
    std::array<std::string, 8> stateSent_;
    std::array<std::string, 8> configSent_;
    std::deque<PendingAlarm> alarms_;

    LogReader reader_;
    std::string statePath_;
    LogWindow window_;
    long long logEnd_ = 0;
    long long hint_ = 0;
    Clock::time_point counted_{};
    std::string logProblem_;
    long long savedAcked_ = 0;
    Clock::time_point saved_{};
    std::string stateProblem_;
};

void MqttPublisher::Engine::run() {
    // A write to a socket the broker closed must fail with EPIPE, not end the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Changes the mask of this thread alone; the rest of the program keeps its own handling of
    // SIGPIPE.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    libraryInit();
    for (;;) {
        takeInputs();
        {
            std::lock_guard lock(inputLock);
            if (inStop) {
                break;
            }
        }
        if (handle_ == nullptr) {
            // nextAttempt_ starts at the clock's zero, so the first attempt is made at once.
            if (Clock::now() >= nextAttempt_) {
                attempt();
            } else {
                // Nothing is read or sent while the broker is away: the log is the record,
                // and the newest states go out on the next connection.
                std::unique_lock lock(inputLock);
                // At most a second at a time, so takeInputs() goes on trimming the alarm queue
                // during a long pause; a stop ends the wait at once.
                wake.wait_until(lock, std::min(nextAttempt_, Clock::now() + std::chrono::seconds(1)),
                                [this] { return inStop; });
            }
            continue;
        }
        // MOSQ_ERR_ERRNO only points at errno, so it is cleared before the call and copied before
        // anything else can change it.
        errno = 0;
        // Waits up to 100 ms for network traffic, so a quiet connection still picks up new inputs
        // about ten times a second. The callbacks run inside this call.
        const int rc = mosquitto_loop(handle_, 100, 1);
        const int error = errno;
        // Looked at before rc, since the broker's own reason says more than a connection error
        // that may come with it.
        if (!refusal_.empty()) {
            fail(refusal_, true);
            continue;
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            fail(describe(rc, error), rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE);
            continue;
        }
        if (justConnected_) {
            justConnected_ = false;
            welcome();
        }
        if (!handleAccepted_ && Clock::now() - attemptStarted_ > ConnackTimeout) {
            fail("the broker did not answer within 20 s");
            continue;
        }
        if (connected_) {
            work();
        }
        saveState(false);
    }
    shutdown();
}

void MqttPublisher::Engine::takeInputs() {
    std::deque<std::string> alarms;
    {
        std::lock_guard lock(inputLock);
        if (inSnapshot) {
            // snapshot_ stays when nothing new has come, so a fresh connection can send the last
            // known states.
            snapshot_ = std::move(inSnapshot);
            inSnapshot.reset();
        }
        hint_ = std::max(hint_, inHint);
        alarms.swap(inAlarms);
    }
    for (std::string& payload : alarms) {
        alarms_.push_back(PendingAlarm{std::move(payload), -1});
    }
    while (alarms_.size() > AlarmLimit) {
        alarms_.pop_front();
    }
}

void MqttPublisher::Engine::attempt() {
    libraryError_.clear();
    refusal_.clear();
    handleAccepted_ = false;
    attemptStarted_ = Clock::now();
    // A new client for every connection: what the last one had queued is not sent twice, the
    // log stream goes on from the last acknowledged record.
    handle_ = mosquitto_new(config_.clientId.c_str(), true, this);
    if (handle_ == nullptr) {
        fail(std::string("the MQTT client cannot be made: ") + std::strerror(errno));
        return;
    }
    // The protocol, will, credentials and TLS settings all take part in the connection, so they
    // are set before it is started.
    mosquitto_int_option(handle_, MOSQ_OPT_PROTOCOL_VERSION,
                         config_.protocol == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_connect_v5_callback_set(handle_, &Engine::onConnect);
    mosquitto_disconnect_v5_callback_set(handle_, &Engine::onDisconnect);
    mosquitto_publish_v5_callback_set(handle_, &Engine::onPublish);
    mosquitto_log_callback_set(handle_, &Engine::onLog);
    // 0 lifts the library's own limit; LogWindow bounds the log records in flight.
    mosquitto_max_inflight_messages_set(handle_, 0);
    // The broker publishes this retained will when the connection ends without a disconnect. 7 is
    // the length of "offline".
    mosquitto_will_set(handle_, topics_.status.c_str(), 7, "offline", 1, true);
    if (!config_.passwordFile.empty() || !config_.user.empty()) {
        // The file is read at each attempt that gets here, so a corrected password works without a
        // restart.
        std::string password;
        std::string error;
        if (!config_.passwordFile.empty() &&
            !ReadPasswordFile(config_.passwordFile, password, error)) {
            fail(error, true);
            return;
        }
        if (config_.user.empty()) {
            fail("a password is set without a user name (MqttUser)", true);
            return;
        }
        const int rc = mosquitto_username_pw_set(
            handle_, config_.user.c_str(), config_.passwordFile.empty() ? nullptr : password.c_str());
        std::fill(password.begin(), password.end(), '\0');
        if (rc != MOSQ_ERR_SUCCESS) {
            fail("the user name or password cannot be used: " + std::string(mosquitto_strerror(rc)));
            return;
        }
    }
    if (config_.tls) {
        const char* ca = config_.caFile.empty() ? nullptr : config_.caFile.c_str();
        // mosquitto_tls_set needs a CA file or a CA directory; with no file configured, the
        // system's certificates are used.
        if (ca == nullptr) {
            mosquitto_int_option(handle_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        }
        const int rc = mosquitto_tls_set(
            handle_, ca, ca == nullptr ? "/etc/ssl/certs" : nullptr,
            config_.certFile.empty() ? nullptr : config_.certFile.c_str(),
            config_.keyFile.empty() ? nullptr : config_.keyFile.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            fail("TLS cannot be set up" +
                 (ca != nullptr ? " with the CA file '" + config_.caFile + "'" : std::string()) +
                 ": " + (libraryError_.empty() ? mosquitto_strerror(rc) : libraryError_));
            return;
        }
    }
    errno = 0;
    // This only starts the connection: the broker's answer arrives in connected() through
    // mosquitto_loop, and run() limits the wait for it.
    const int rc = mosquitto_connect_async(handle_, config_.broker.host.c_str(), config_.broker.port,
                                           KeepAliveSeconds);
    const int error = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        fail(describe(rc, error), rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE);
    }
}

std::string MqttPublisher::Engine::describe(int rc, int error) const {
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        return error != 0 ? std::strerror(error) : "the connection failed";
    case MOSQ_ERR_EAI:
        return "the host name '" + config_.broker.host + "' cannot be resolved";
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return "TLS failed: " +
               (libraryError_.empty() ? std::string("the handshake did not complete")
                                      : lastPart(libraryError_)) +
               (config_.caFile.empty() ? "" : " (CA file '" + config_.caFile + "')");
    case MOSQ_ERR_CONN_LOST:
        return "the connection was lost";
    case MOSQ_ERR_NO_CONN:
        return "not connected";
    case MOSQ_ERR_KEEPALIVE:
        return "the broker stopped answering";
    default:
        return mosquitto_strerror(rc);
    }
}

// Notes the broker's answer for run(). connected_ follows the link and is cleared by onDisconnect,
// while handleAccepted_ stays until the client is dropped, so fail() can still tell a lost
// connection from one never made.
void MqttPublisher::Engine::connected(int rc) {
    if (rc == 0) {
        handleAccepted_ = true;
        connected_ = true;
        justConnected_ = true;
        return;
    }
    // A refused login has other numbers in each protocol: 4 and 5 in MQTT 3.1.1, 134 and 135 in
    // MQTT 5.
    const bool credentials = config_.protocol == 5 ? (rc == 134 || rc == 135) : (rc == 4 || rc == 5);
    std::string why = config_.protocol == 5 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc);
    while (!why.empty() && (why.back() == '.' || why.back() == ' ')) {
        why.pop_back();
    }
    refusal_ = "the broker refused the connection: " + why +
               (credentials ? " (check MqttUser and the password file)" : "");
}

void MqttPublisher::Engine::welcome() {
    everConnected_ = true;
    backoff_.reset();
    tell("connected to " + broker_ + " as site '" + topics_.site + "'");
    told_.clear();
    // Retained, so it replaces the "offline" an earlier will or stop left on the topic.
    publish(topics_.status, "online", 1, true);
    // The broker may have lost its retained messages, so silo states and configs are all sent
    // again.
    stateSent_.fill(std::string());
    configSent_.fill(std::string());
    window_.restart();
    for (PendingAlarm& alarm : alarms_) {
        alarm.mid = -1;
    }
    counted_ = Clock::time_point{};
    setStatus("connected to " + broker_);
}

// By value: the reason may be refusal_, which dropHandle() clears. An outage is told once,
// by its first failure; only a refusal that differs (the broker turning the credentials
// down, TLS) is told besides, since it needs the user's hand.
void MqttPublisher::Engine::fail(std::string reason, bool refusal) {
    // Read before dropHandle() clears it.
    const bool wasConnected = handleAccepted_;
    dropHandle();
    const int pause = backoff_.next();
    nextAttempt_ = Clock::now() + std::chrono::seconds(pause);
    const std::string line =
        (wasConnected ? "lost the connection to " : "cannot connect to ") + broker_ + ": " + reason;
    if (told_.empty() || (refusal && reason != told_)) {
        tell(line);
        told_ = reason;
    }
    setStatus(line + "; trying again in " + std::to_string(pause) + " s");
}

void MqttPublisher::Engine::dropHandle() {
    if (handle_ != nullptr) {
        mosquitto_destroy(handle_);
        handle_ = nullptr;
    }
    connected_ = false;
    justConnected_ = false;
    handleAccepted_ = false;
    refusal_.clear();
    // What the old client had in flight will get no answer any more, so the window goes back to
    // acked() + 1 and the alarms to unsent.
    window_.restart();
    for (PendingAlarm& alarm : alarms_) {
        alarm.mid = -1;
    }
}

// Takes the answers for records and alarms alike, as messages in flight on one client have
// different ids. A record that fills no gap yet gives false and then matches no alarm; the ids of
// status, config and state messages match nothing. An alarm waits in the queue for its answer, so
// it can be sent again after a lost connection.
void MqttPublisher::Engine::acknowledged(int mid) {
    if (window_.acknowledged(mid)) {
        std::lock_guard lock(statusLock);
        status_.acked = window_.acked();
        return;
    }
    for (auto a = alarms_.begin(); a != alarms_.end(); ++a) {
        if (a->mid == mid) {
            alarms_.erase(a);
            return;
        }
    }
}

bool MqttPublisher::Engine::publish(const std::string& topic, const std::string& payload, int qos,
                                    bool retain, int* mid) {
    // Success means the library took the message, not that the broker has it; with QoS 1 that is
    // known when the id in *mid comes back through onPublish. An empty retained payload removes
    // what the broker holds for the topic.
    const int rc = mosquitto_publish(handle_, mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), qos, retain);
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttPublisher::Engine::work() {
    publishSite();
    publishAlarms();
    publishLog();
}

void MqttPublisher::Engine::publishSite() {
    if (!snapshot_) {
        return;
    }
    for (const SiloSnapshot& silo : snapshot_->silos) {
        // The two arrays hold eight silos; any other number would index outside them.
        if (silo.silo < 1 || silo.silo > 8) {
            continue;
        }
        const auto i = static_cast<std::size_t>(silo.silo - 1);
        // Disabled silos lose their configs and retained state once per connection, so what
        // a silo disabled while Granolux was not running left behind goes too.
        const std::string configKey = !config_.discovery ? std::string("\x01off")
                                      : silo.enabled     ? silo.name + '\x01' + config_.scaleModel
                                                         : std::string("\x01removed");
        // The key holds what can change a config: the silo's name and the scale model, or a marker
        // for none. A snapshot that brings only new weights therefore publishes no config.
        if (configKey != configSent_[i]) {
            const bool show = config_.discovery && silo.enabled;
            publish(topics_.sensorConfig(silo.silo), show ? SensorConfig(topics_, silo, device_) : "",
                    1, true);
            publish(topics_.alarmSensorConfig(silo.silo),
                    show ? AlarmSensorConfig(topics_, silo, device_) : "", 1, true);
            configSent_[i] = configKey;
        }
        std::string state;
        if (silo.enabled && silo.time.isValid()) {
            state = SiloStatePayload(silo);
        } else if (!silo.enabled) {
            state = "\x01removed";
        }
        if (!state.empty() && state != stateSent_[i]) {
            // The marker stands in for the empty payload, since an empty state already means
            // nothing to send.
            publish(topics_.siloState(silo.silo), state.front() == '\x01' ? "" : state, 0, true);
            stateSent_[i] = state;
        }
    }
}

void MqttPublisher::Engine::publishAlarms() {
    for (PendingAlarm& alarm : alarms_) {
        // A queued alarm with an id is waiting for its answer and must not go out twice on one
        // connection.
        if (alarm.mid < 0) {
            int mid = 0;
            if (!publish(topics_.alarm, alarm.payload, 1, false, &mid)) {
                return;
            }
            alarm.mid = mid;
        }
    }
}

void MqttPublisher::Engine::publishLog() {
    const auto now = Clock::now();
    // A hint above the known end means a record was just written: with logEnd_ at 120 and a hint
    // of 121 the table is counted at once, otherwise once a second.
    if (now - counted_ >= CountInterval || hint_ > logEnd_) {
        counted_ = now;
        try {
            logEnd_ = reader_.count();
            if (!logProblem_.empty()) {
                logProblem_.clear();
                setStatus("connected to " + broker_);
            }
        } catch (const Exception& e) {
            if (logProblem_ != std::string(e.what())) {
                logProblem_ = std::string(e.what());
                tell("the log cannot be read: " + logProblem_);
                setStatus("connected to " + broker_ + "; the log cannot be read: " + logProblem_);
            }
            return;
        }
        if (logEnd_ < window_.acked()) {
            tell("'" + config_.logPath + "' holds " + std::to_string(logEnd_) +
                 " records, fewer than were sent (" + std::to_string(window_.acked()) +
                 "): it was replaced, and is sent from its first record");
            // With 500 acknowledged and 20 in the table, acked() goes back to 0 and the new log is
            // sent from record 1. Saving at once keeps a restart from reading the old 500.
            window_.rewind();
            saveState(true);
        }
        std::lock_guard lock(statusLock);
        status_.logRecords = logEnd_;
    }
    while (!window_.full() && window_.next() <= logEnd_) {
        const long long first = window_.next();
        // 64 is LogWindow's default limit, so the two have to change together. With 60 in flight,
        // next() at 101 and logEnd_ at 500, room is 4 and records 101 to 104 are read.
        const long long room = 64 - static_cast<long long>(window_.inFlight());
        std::vector<LogRecord> records;
        try {
            records = reader_.read(first, std::min(logEnd_, first + std::max(1LL, room) - 1));
        } catch (const Exception& e) {
            logProblem_ = std::string(e.what());
            tell("the log cannot be read: " + logProblem_);
            return;
        }
        // The table may have become shorter since the count; lowering logEnd_ ends the sending
        // until it is counted again.
        if (records.empty()) {
            logEnd_ = first - 1;
            return;
        }
        for (const LogRecord& record : records) {
            if (record.deleted) {
                window_.skipped(record.record);
                continue;
            }
            int mid = 0;
            // A record that was not taken is not entered in the window, so next() still names it
            // for the next pass.
            if (!publish(topics_.log, LogPayload(record), 1, false, &mid)) {
                return;
            }
            window_.sent(record.record, mid);
        }
    }
}

void MqttPublisher::Engine::saveState(bool now) {
    if (window_.acked() == savedAcked_ || (!now && Clock::now() - saved_ < StateInterval)) {
        return;
    }
    // Set before the write, so a failing disk is tried about once a second and not on every pass.
    saved_ = Clock::now();
    const int error = WriteState(statePath_, config_.logPath, window_.acked());
    if (error != 0) {
        const std::string problem = "the state file '" + statePath_ + "' cannot be written: " +
                                    std::strerror(error) +
                                    " (after a restart, records may be sent twice)";
        if (problem != stateProblem_) {
            stateProblem_ = problem;
            tell(problem);
        }
        return;
    }
    stateProblem_.clear();
    // Moves only after a successful write, so a number that could not be written is tried again.
    savedAcked_ = window_.acked();
}

void MqttPublisher::Engine::setStatus(const std::string& text) {
    {
        // The lock is released before the signal, as a slot called directly may ask for status(),
        // which takes it too.
        std::lock_guard lock(statusLock);
        status_.text = text;
        status_.connected = connected_;
        status_.acked = window_.acked();
    }
    Q_EMIT owner_->statusChanged();
}

void MqttPublisher::Engine::tell(const std::string& line) {
    notice_(line);
}

void MqttPublisher::Engine::shutdown() {
    if (handle_ != nullptr && connected_) {
        // The records written up to the stop go out first, for a moment at most: a stopped
        // program leaves the rest to its next start.
        takeInputs();
        counted_ = Clock::time_point{};
        const auto drain = Clock::now() + DrainTime;
        while (connected_ && Clock::now() < drain) {
            work();
            // Done when every log record up to the end has been acknowledged; otherwise the time
            // limit ends the loop.
            if (window_.inFlight() == 0 && window_.next() > logEnd_) {
                break;
            }
            if (mosquitto_loop(handle_, 50, 1) != MOSQ_ERR_SUCCESS) {
                break;
            }
        }
    }
    if (handle_ != nullptr && connected_) {
        // A clean disconnect sends no last will: say offline first. What the broker
        // acknowledges meanwhile is still counted.
        publish(topics_.status, "offline", 1, true);
        mosquitto_disconnect(handle_);
        const auto until = Clock::now() + std::chrono::seconds(1);
        // The loop call also sends what is still queued; onDisconnect clears connected_ and ends
        // the wait.
        while (connected_ && Clock::now() < until &&
               mosquitto_loop(handle_, 100, 1) == MOSQ_ERR_SUCCESS) {
        }
    }
    dropHandle();
    // dropHandle() leaves acked() as it is, so the last acknowledgements are saved here whatever
    // the interval.
    saveState(true);
    {
        std::lock_guard lock(statusLock);
        status_.connected = false;
        status_.text = "stopped";
    }
}

MqttPublisher::MqttPublisher(MqttConfig config, std::function<void(const std::string&)> notice,
                             QObject* parent)
    : QObject(parent), engine_(std::make_unique<Engine>(std::move(config), std::move(notice), this)) {}

MqttPublisher::~MqttPublisher() {
    // The thread uses the engine and this object, so it must have ended before either goes;
    // destroying a joinable std::thread would also end the program.
    stop();
}

void MqttPublisher::start() {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { engine_->run(); });
    }
}

void MqttPublisher::stop() {
    if (!thread_.joinable()) {
        return;
    }
    {
        // Changed under the lock, or the worker could test the flag, miss the notify and sleep its
        // pause out.
        std::lock_guard lock(engine_->inputLock);
        engine_->inStop = true;
    }
    engine_->wake.notify_all();
    // Blocks the caller until shutdown() has finished, with its drain of about 1.5 s and its wait
    // of about 1 s for the disconnect at most.
    thread_.join();
}

void MqttPublisher::siteChanged(SiteSnapshotPtr snapshot) {
    std::lock_guard lock(engine_->inputLock);
    engine_->inSnapshot = std::move(snapshot);
}

void MqttPublisher::recordWritten(long long recordNumber) {
    std::lock_guard lock(engine_->inputLock);
    // The highest number wins, so calls out of order cannot lower the hint.
    engine_->inHint = std::max(engine_->inHint, recordNumber);
}

void MqttPublisher::alarmRaised(const AlarmEntry& entry) {
    std::lock_guard lock(engine_->inputLock);
    // The payload is built on the caller's thread, so the worker never needs the entry itself.
    engine_->inAlarms.push_back(AlarmPayload(entry, false));
}

void MqttPublisher::alarmAcknowledged(const AlarmEntry& entry) {
    std::lock_guard lock(engine_->inputLock);
    engine_->inAlarms.push_back(AlarmPayload(entry, true));
}

PublisherStatus MqttPublisher::status() const {
    std::lock_guard lock(engine_->statusLock);
    return engine_->status_;
}

const MqttConfig& MqttPublisher::config() const {
    // Needs no lock, as config_ is const for the engine's whole life.
    return engine_->config_;
}

} // namespace granolux::mqtt
