/*
 * Hands the outcome of a transfer from the thread that ends it to the one that waits, and gives a
 * stop flag that can be polled together with other descriptors. A transfer's record goes through
 * reset(), complete() and wait(), after which result() gives the error and the byte count; one
 * mutex guards them all. The rest answers for an absent device with the same EBADF failure and
 * reads the number out of a port name.
 */
#include "platform/serialdevice/SerialDevice.h"

#include "platform/serialdevice/LineErrors.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace granolux {

DeviceResult DeviceResult::failure(int error, std::string detail) {
    DeviceResult r;
    r.error = error;
    r.detail = std::move(detail);
    return r;
}

std::string deviceErrorDetail(int error, const std::string& path) {
    return LineOpenReason(error, path);
}

// Drops the previous outcome too, so result() called while the transfer still runs gives success
// with 0 bytes; only wait() tells that it has ended.
void IoCompletion::reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
    result_ = {};
    transferred_ = 0;
}

void IoCompletion::complete(DeviceResult result, std::size_t transferred) {
    {
        // The outcome and the flag change under one lock, so a waiter that sees signalled_ also
        // sees the matching result and count.
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
        transferred_ = transferred;
        signalled_ = true;
    }
    done_.notify_all();
}

void IoCompletion::wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return signalled_; });
}

DeviceResult IoCompletion::result(std::size_t& transferred) const {
    std::lock_guard lock(mutex_);
    transferred = transferred_;
    return result_;
}

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

StopSignal::~StopSignal() {
    ::close(fd_);
}

void StopSignal::set() {
    const std::uint64_t one = 1;
    // A full counter is still readable, which is all a waiter looks at.
    [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
}

bool StopSignal::isSet() const {
    // Never read: the flag is manual-reset and stays set for every waiter.
    pollfd p{fd_, POLLIN, 0};
    // A time-out of 0 makes this a plain look at the flag that never blocks; a failing poll counts
    // as not set.
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

namespace {

class AbsentDevice final : public SerialDevice {
public:
    std::string path() const override { return "(none)"; }
    DeviceResult setState(const DeviceControlBlock&) override { return fail(); }
    DeviceResult setTimeouts(const CommTimeouts&) override { return fail(); }
    DeviceResult setQueueSizes(std::int32_t, std::int32_t) override { return fail(); }
    DeviceResult setEventMask(std::uint32_t) override { return fail(); }
    WaitResult waitEvent(std::uint32_t&, const StopSignal&) override {
        return {WaitOutcome::Failed, fail()};
    }
    DeviceResult beginWrite(const char*, std::size_t, IoCompletion&) override { return fail(); }
    DeviceResult beginRead(char*, std::size_t, IoCompletion&) override { return fail(); }
    DeviceResult clearError(std::uint32_t&, std::uint32_t&) override { return fail(); }
    DeviceResult modemStatus(std::uint32_t&) override { return fail(); }
    DeviceResult purge(std::uint32_t) override { return fail(); }
    void close() override {}

private:
    static DeviceResult fail() { return DeviceResult::failure(EBADF, "the port is not open"); }
};

} // namespace

std::shared_ptr<SerialDevice> absentSerialDevice() {
    static const std::shared_ptr<SerialDevice> device = std::make_shared<AbsentDevice>();
    return device;
}

int comPortNumber(const std::string& portName) {
    if (portName.size() < 4 || portName.compare(0, 3, "COM") != 0) {
        return 0;
    }
    int n = 0;
    for (std::size_t i = 3; i < portName.size(); ++i) {
        const char c = portName[i];
        // Checking n before the multiplication keeps it at 10009 or less, so a long row of digits
        // cannot overflow the int. "COM0" gives 0, just like a malformed name.
        if (c < '0' || c > '9' || n > 1000) {
            return 0;
        }
        n = n * 10 + (c - '0');
    }
    return n;
}

} // namespace granolux
