#include "serial/HandOver.h"

#include <cerrno>
#include <system_error>

#include <sys/eventfd.h>
#include <unistd.h>

namespace granolux::detail {
namespace {

int makeEventFd() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    return fd;
}

} // namespace

HandOver::HandOver(std::function<void(std::exception_ptr)> show)
    : fd_(makeEventFd()), show_(std::move(show)) {}

HandOver::~HandOver() {
    ::close(fd_);
}

bool HandOver::call(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (abandoned_) {
        return false;
    }
    job_ = std::move(job);
    hasJob_ = true;
    const std::uint64_t id = ++posted_;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_ >= id || abandoned_; });
    return done_ >= id;
}

void HandOver::report(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (!reports_.empty()) {
        return;
    }
    reports_.push_back(std::move(error));
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
    changed_.notify_all();
}

void HandOver::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}

void HandOver::runJob(std::unique_lock<std::mutex>& lock) {
    std::function<void()> job = std::move(job_);
    job_ = nullptr;
    hasJob_ = false;
    const std::uint64_t id = posted_;
    ++busy_;
    lock.unlock();
    std::exception_ptr error;
    try {
        job();
    } catch (...) {
        error = std::current_exception();
    }
    job = nullptr;
    lock.lock();
    --busy_;
    done_ = id;
    // The event thread goes on with its next wait while the failure is shown (also when the
    // handler closed the port before it failed: the serve that ran it shows it next).
    if (error) {
        reports_.push_back(std::move(error));
    }
    changed_.notify_all();
}

void HandOver::showReport(std::unique_lock<std::mutex>& lock) {
    std::exception_ptr error = std::move(reports_.front());
    reports_.pop_front();
    reporting_ = true;
    ++busy_;
    lock.unlock();
    try {
        show_(std::move(error));
    } catch (...) {
        // The box itself failed; nothing better is left to do with the failure.
    }
    lock.lock();
    --busy_;
    reporting_ = false;
    changed_.notify_all();
}

void HandOver::serve() {
    std::uint64_t value;
    [[maybe_unused]] const auto n = ::read(fd_, &value, sizeof value);
    std::unique_lock lock(mutex_);
    // While a box is up, the dispatches wait for it (one box at a time, nothing nested in
    // it); the serve that shows it carries on afterwards.
    if (reporting_) {
        return;
    }
    for (;;) {
        if (hasJob_) {
            runJob(lock);
        } else if (!reports_.empty()) {
            showReport(lock);
        } else {
            return;
        }
    }
}

void HandOver::serveUntilFinished() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (hasJob_) {
            runJob(lock);
        } else if (!reports_.empty() && !reporting_) {
            showReport(lock);
        } else if (finished_) {
            return;
        } else {
            changed_.wait(lock);
        }
    }
}

void HandOver::waitFinished() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return finished_; });
}

void HandOver::abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    job_ = nullptr;
    hasJob_ = false;
    changed_.notify_all();
}

bool HandOver::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool HandOver::busy() const {
    std::lock_guard lock(mutex_);
    return busy_ > 0;
}

} // namespace granolux::detail
