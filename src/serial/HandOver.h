#pragma once
// The hand-over between a port's event thread and the port's (GUI) thread: the event thread
// posts one job and waits until the GUI thread has run it; failures of jobs, and failures the
// event thread reports, are shown in the exception box on the GUI thread.
//
// The GUI thread is woken through an eventfd that a QSocketNotifier watches, so nothing
// crosses threads but this object, and everything in it is under its own mutex. A thread
// that stops the event thread on the GUI thread keeps serving jobs while it waits for the
// end (serveUntilFinished), which is what keeps Close from deadlocking with a dispatch.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

namespace granolux::detail {

class HandOver {
public:
    // show puts a failure before the user; it runs on the GUI thread, one at a time.
    explicit HandOver(std::function<void(std::exception_ptr)> show);
    ~HandOver();
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // Readable while something waits to be served.
    int notifyFd() const { return fd_; }

    // Event thread: runs job on the GUI thread and waits until it has run. False when the
    // hand-over was abandoned; the job then did not run (or its end was not awaited).
    bool call(std::function<void()> job);
    // Event thread: has the failure shown on the GUI thread; does not wait. While one report
    // waits to be shown, further ones are dropped (one box, not a stream of them).
    void report(std::exception_ptr error);
    // Event thread: the last thing it does.
    void finish();

    // GUI thread: runs what is waiting (the notifier's slot).
    void serve();
    // GUI thread: serves until the event thread has finished.
    void serveUntilFinished();
    // Any other thread: waits for the end without serving.
    void waitFinished();
    // No job runs any more; a waiting call returns false. Reports are still shown.
    void abandon();

    bool finished() const;
    // A job or a report of this hand-over is running on the GUI thread right now (somewhere
    // down the caller's stack when asked on the GUI thread).
    bool busy() const;

private:
    void runJob(std::unique_lock<std::mutex>& lock);
    void showReport(std::unique_lock<std::mutex>& lock);

    const int fd_;
    const std::function<void(std::exception_ptr)> show_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool hasJob_ = false;
    std::uint64_t posted_ = 0;
    std::uint64_t done_ = 0;
    std::deque<std::exception_ptr> reports_;
    int busy_ = 0;
    bool reporting_ = false;
    bool abandoned_ = false;
    bool finished_ = false;
};

} // namespace granolux::detail
