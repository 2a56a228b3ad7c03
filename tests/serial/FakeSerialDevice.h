/*
 * Plays the part of a serial port in memory, so a test can steer a port component and inspect what
 * it asked of the device. The provider hands out devices that all hold the same line through a
 * shared pointer, and nearly all scripted and recorded state lives in that line, so it outlasts
 * any one device. Test code and port threads meet there under one mutex. Reads and writes finish
 * inside the call that begins them; only the event wait blocks, and an eventfd rouses it when
 * something is queued or the device closes.
 */
#pragma once
// A serial device for tests of the port component: records every call in order, answers from
// a scripted line (bytes waiting, error flags, modem status, events to report) and fails
// any operation on request with a chosen error number.
#include "platform/serialdevice/SerialDevice.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace granolux::test {

// The state shared by every device the provider opens: what the test sets up and reads back.
class FakeLine {
public:
    // Non-blocking, so draining the descriptor in waitEvent can't hang when its counter is already
    // zero.
    FakeLine() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~FakeLine() { ::close(wakeFd_); }
    // The line owns wakeFd_, so a copy would close the same descriptor twice.
    FakeLine(const FakeLine&) = delete;
    FakeLine& operator=(const FakeLine&) = delete;

    // Makes every later call of the operation fail with the error (0 lifts it). Operation
    // names are those of the call log: "open", "setState", "setTimeouts", "setQueueSizes",
    // "setEventMask", "beginWrite", "completeWrite", "beginRead", "completeRead",
    // "clearError", "modemStatus", "purge".
    void fail(const std::string& operation, int error) {
        std::lock_guard lock(mutex_);
        if (error == 0) {
            failures_.erase(operation);
        } else {
            failures_[operation] = error;
        }
    }

    // The event wait reports mask (once).
    void post(std::uint32_t mask) {
        {
            std::lock_guard lock(mutex_);
            waits_.push_back(mask);
        }
        // The entry is queued before the wake, so a waiter that is roused finds it. The eventfd
        // stays readable until it is read, so a wake sent before the waiter reaches poll isn't
        // lost.
        wake();
    }
    // The event wait fails with the error.
    void failWait(int error) {
        {
            std::lock_guard lock(mutex_);
            // The top bit marks an entry as a failure and the low 16 bits carry the error: error 5
            // is queued as 0x80000005 and comes back out as 5. Masks given to post must therefore
            // leave bit 31 clear.
            waits_.push_back(0x80000000u | static_cast<std::uint32_t>(error));
        }
        wake();
    }

    // Replaces whatever is still unread rather than adding to it, and does not wake an event wait;
    // a test that wants the arrival noticed must also post an event.
    void setInput(const std::string& bytes) {
        std::lock_guard lock(mutex_);
        input_ = bytes;
    }
    std::string input() const {
        std::lock_guard lock(mutex_);
        return input_;
    }
    // The flags are reported by one successful clearError, which then resets them to zero.
    void setErrors(std::uint32_t errors) {
        std::lock_guard lock(mutex_);
        errors_ = errors;
    }
    void setModemStatus(std::uint32_t status) {
        std::lock_guard lock(mutex_);
        modem_ = status;
    }
    // The largest write the device takes (the rest "times out").
    void setWriteLimit(std::size_t limit) {
        std::lock_guard lock(mutex_);
        writeLimit_ = limit;
    }

    std::string written() const {
        std::lock_guard lock(mutex_);
        return written_;
    }
    DeviceControlBlock dcb() const {
        std::lock_guard lock(mutex_);
        return dcb_;
    }
    CommTimeouts timeouts() const {
        std::lock_guard lock(mutex_);
        return timeouts_;
    }
    std::uint32_t eventMask() const {
        std::lock_guard lock(mutex_);
        return eventMask_;
    }

    // The call log without the event waits (whose number depends on timing).
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Returns the log and empties it in one step, so the next comparison sees only calls made
    // since.
    std::vector<std::string> takeCalls() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        out.swap(calls_);
        return out;
    }
    // Event waits begun and ended so far, and whether one is under way.
    int waitsBegun() const {
        std::lock_guard lock(mutex_);
        return waitsBegun_;
    }
    int waitsEnded() const {
        std::lock_guard lock(mutex_);
        return waitsEnded_;
    }
    // Waits (at most about timeoutMs) until the wait count reaches n.
    bool awaitWaitsBegun(int n, int timeoutMs = 5000) {
        // The counts run from the line's creation and are never reset, so n is a total, not a
        // number of further waits. Returns false if the time runs out first.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return waitsBegun_ >= n; });
    }
    bool awaitWaitsEnded(int n, int timeoutMs = 5000) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return waitsEnded_ >= n; });
    }

    // Device side.
    void log(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    // Looks up the scripted failure without logging anything. It takes the mutex itself, so
    // callers must not hold it.
    DeviceResult check(const std::string& operation) {
        std::lock_guard lock(mutex_);
        const auto it = failures_.find(operation);
        if (it == failures_.end()) {
            return DeviceResult::success();
        }
        return DeviceResult::failure(it->second, "fake " + operation + " failure");
    }

private:
    friend class FakeSerialDevice;
    void wake() {
        const std::uint64_t one = 1;
        // The result can be ignored: if the counter is too full to add to, the descriptor is
        // already readable and the waiter wakes anyway.
        [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    const int wakeFd_;
    std::map<std::string, int> failures_;
    std::deque<std::uint32_t> waits_;
    std::vector<std::string> calls_;
    std::string input_;
    std::string written_;
    std::uint32_t errors_ = 0;
    std::uint32_t modem_ = 0;
    // The largest size_t value, which means no limit until a test sets one.
    std::size_t writeLimit_ = static_cast<std::size_t>(-1);
    DeviceControlBlock dcb_{};
    CommTimeouts timeouts_{};
    std::uint32_t eventMask_ = 0;
    int waitsBegun_ = 0;
    int waitsEnded_ = 0;
};

// One opened handle on the line. Only the name and the closed flag are its own, so a device opened
// after another was closed starts out usable while still seeing the same input, output and queued
// events.
class FakeSerialDevice final : public SerialDevice {
public:
    FakeSerialDevice(std::shared_ptr<FakeLine> line, std::string name)
        : line_(std::move(line)), name_(std::move(name)) {}

    std::string path() const override { return "/fake/" + name_; }

    DeviceResult setState(const DeviceControlBlock& dcb) override {
        return step("setState", [&] { line_->dcb_ = dcb; });
    }
    DeviceResult setTimeouts(const CommTimeouts& t) override {
        return step("setTimeouts", [&] { line_->timeouts_ = t; });
    }
    DeviceResult setQueueSizes(std::int32_t in, std::int32_t out) override {
        return step(
            "setQueueSizes " + std::to_string(in) + " " + std::to_string(out), [] {},
            "setQueueSizes");
    }
    DeviceResult setEventMask(std::uint32_t mask) override {
        return step(
            "setEventMask " + hex(mask), [&] { line_->eventMask_ = mask; }, "setEventMask");
    }

    WaitResult waitEvent(std::uint32_t& occurred, const StopSignal& stop) override {
        FakeLine& l = *line_;
        {
            std::lock_guard lock(l.mutex_);
            // Counted before anything is checked, so awaitWaitsBegun shows that the wait was
            // entered, not that it has reached poll.
            ++l.waitsBegun_;
            l.changed_.notify_all();
        }
        // Counts the end just before returning, so a test released by awaitWaitsEnded may run
        // before the caller has handled the result.
        auto end = [&](WaitResult r) {
            std::lock_guard lock(l.mutex_);
            ++l.waitsEnded_;
            l.changed_.notify_all();
            return r;
        };
        for (;;) {
            // Carries the outcome out of the locked block, because end() locks the same
            // non-recursive mutex.
            std::optional<WaitResult> result;
            {
                std::lock_guard lock(l.mutex_);
                // Closing wins over a stop, and a stop wins over queued events. Entries left in
                // the queue stay there for a later wait.
                if (closed_) {
                    result =
                        WaitResult{WaitOutcome::Failed, DeviceResult::failure(EBADF, "closed")};
                } else if (stop.isSet()) {
                    result = WaitResult{WaitOutcome::Stopped, {}};
                } else if (!l.waits_.empty()) {
                    const std::uint32_t w = l.waits_.front();
                    l.waits_.pop_front();
                    if (w & 0x80000000u) {
                        result = WaitResult{WaitOutcome::Failed,
                                            DeviceResult::failure(static_cast<int>(w & 0xFFFF),
                                                                  "fake wait failure")};
                    } else {
                        occurred = w;
                        result = WaitResult{WaitOutcome::Events, {}};
                    }
                }
            }
            if (result) {
                return end(*result);
            }
            // Blocks without a timeout and without the mutex, since post and close need that mutex
            // to get through. The stop descriptor is only watched, not read; the next pass sees
            // the stop through isSet().
            pollfd fds[2] = {{stop.fd(), POLLIN, 0}, {l.wakeFd_, POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents) {
                std::uint64_t v;
                // One read clears the counter however many wakes it gathered. Nothing is missed,
                // because the loop checks the queue again before polling; a leftover wake merely
                // costs an extra pass.
                [[maybe_unused]] const auto n = ::read(l.wakeFd_, &v, sizeof v);
            }
        }
    }

    DeviceResult beginWrite(const char* data, std::size_t size, IoCompletion& io) override {
        // The log entry includes the size, but failures are looked up under the bare name, hence
        // the separate last argument.
        const DeviceResult r = step(
            "beginWrite " + std::to_string(size), [] {}, "beginWrite");
        if (!r.ok()) {
            return r;
        }
        io.reset();
        // A "beginWrite" failure is returned directly and leaves io untouched, whereas a
        // "completeWrite" failure arrives through io while this call still returns success.
        const DeviceResult done = line_->check("completeWrite");
        std::size_t n = 0;
        if (done.ok()) {
            std::lock_guard lock(line_->mutex_);
            // With a limit of 3, a write of 10 bytes records the first 3 and completes
            // successfully with a count of 3.
            n = std::min(size, line_->writeLimit_);
            line_->written_.append(data, n);
        }
        io.complete(done, n);
        return DeviceResult::success();
    }

    DeviceResult beginRead(char* buffer, std::size_t size, IoCompletion& io) override {
        const DeviceResult r = step(
            "beginRead " + std::to_string(size), [] {}, "beginRead");
        if (!r.ok()) {
            return r;
        }
        io.reset();
        const DeviceResult done = line_->check("completeRead");
        std::size_t n = 0;
        if (done.ok()) {
            std::lock_guard lock(line_->mutex_);
            // With "hello" waiting and a size of 3, the buffer gets "hel" and "lo" stays for the
            // next read. With no input the read completes at once with a count of 0.
            n = std::min(size, line_->input_.size());
            line_->input_.copy(buffer, n);
            line_->input_.erase(0, n);
        }
        io.complete(done, n);
        return DeviceResult::success();
    }

    DeviceResult clearError(std::uint32_t& errors, std::uint32_t& count) override {
        // If the call fails, neither output is set and the pending flags are kept. On success,
        // count is the number of unread input bytes.
        return step("clearError", [&] {
            errors = line_->errors_;
            line_->errors_ = 0;
            count = static_cast<std::uint32_t>(line_->input_.size());
        });
    }
    DeviceResult modemStatus(std::uint32_t& status) override {
        return step("modemStatus", [&] { status = line_->modem_; });
    }
    DeviceResult purge(std::uint32_t flags) override {
        return step(
            "purge " + hex(flags), [] {}, "purge");
    }
    void close() override {
        // Logged before the lock is taken, because log() locks the same mutex. Setting the flag
        // and then waking makes a wait in progress end with EBADF.
        line_->log("close");
        std::lock_guard lock(line_->mutex_);
        closed_ = true;
        line_->wake();
    }

private:
    static std::string hex(std::uint32_t v) {
        char buf[16];
        // Lower case without padding, so 31 is logged as 0x1f; expected log entries must match
        // that form.
        std::snprintf(buf, sizeof buf, "0x%x", v);
        return buf;
    }
    // Common path of the simple operations: log the call, refuse it if the device is closed, apply
    // any scripted failure, and only then run apply. Refused and failed calls thus still appear in
    // the log but change nothing. Without an operation name, the call text itself is the failure
    // key.
    template <typename F>
    DeviceResult step(const std::string& call, F apply, const std::string& operation = {}) {
        line_->log(call);
        {
            // Released before check(), which locks the mutex again.
            std::lock_guard lock(line_->mutex_);
            if (closed_) {
                return DeviceResult::failure(EBADF, "closed");
            }
        }
        const DeviceResult r = line_->check(operation.empty() ? call : operation);
        if (r.ok()) {
            std::lock_guard lock(line_->mutex_);
            // Runs with the mutex held, so apply must touch the line's fields directly and not
            // call its locking methods.
            apply();
        }
        return r;
    }

    std::shared_ptr<FakeLine> line_;
    std::string name_;
    bool closed_ = false; // guarded by the line's mutex
};

// Every name opens onto the same line; the name shows up only in the log and in the device's path.
class FakeProvider final : public SerialDeviceProvider {
public:
    explicit FakeProvider(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}
    std::unique_ptr<SerialDevice> open(const std::string& name, DeviceResult& result) override {
        line_->log("open " + name);
        // The failure key is plain "open", so a scripted failure hits every name. The result is
        // written on success too, and a null device comes only with a failed result.
        result = line_->check("open");
        if (!result.ok()) {
            return nullptr;
        }
        return std::make_unique<FakeSerialDevice>(line_, name);
    }

private:
    std::shared_ptr<FakeLine> line_;
};

} // namespace granolux::test
