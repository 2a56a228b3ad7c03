// The event thread of TSerialPort.
#include "serial/HandOver.h"
#include "serial/SerialPort.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QThread>

namespace granolux {
namespace {

// The order in which the handlers of one event mask fire.
constexpr std::uint32_t kDispatchOrder[] = {
    comm_event::RxChar, comm_event::TxEmpty, comm_event::Break,  comm_event::Ring,
    comm_event::Cts,    comm_event::Dsr,     comm_event::RxFlag, comm_event::Rlsd,
    comm_event::Err,    comm_event::Rx80Full};

} // namespace

struct TComThread::Shared {
    TSerialPort* port = nullptr;
    std::shared_ptr<SerialDevice> device;
    TSyncMethod syncMethod = smThreadSync;
    StopSignal stop;
    std::shared_ptr<detail::HandOver> handOver;
    QThread* portThread = nullptr;
    std::uint32_t eventMask = 0; // written by the wait
};

TComThread::TComThread(TSerialPort& port) : shared_(std::make_shared<Shared>()) {
    Shared& s = *shared_;
    s.port = &port;
    s.handOver =
        std::make_shared<detail::HandOver>([box = port.exceptionBox_](std::exception_ptr error) {
            TSerialPort::showFailure(box, error);
        });
    // What the thread reads of the port is taken now; none of it changes while it runs.
    s.device = port.device_;
    s.syncMethod = port.SyncMethod();
    s.portThread = port.thread();
    if (!s.device) {
        s.device = absentSerialDevice(); // an OpenDevice that keeps no device
    }
    // The stand-in for the hidden event window: the port's thread is woken for each
    // hand-over. Without an event loop there (no application object) hand-overs run only
    // while Close waits.
    if (QThread::currentThread() == s.portThread &&
        QAbstractEventDispatcher::instance(s.portThread) != nullptr) {
        notifier_ = new QSocketNotifier(s.handOver->notifyFd(), QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_,
                         [handOver = s.handOver] { handOver->serve(); });
    }
    s.device->setEventMask(EventMask(port.Events())); // the answer does not matter
    thread_ = std::thread([shared = shared_] { Execute(shared); });
}

TComThread::~TComThread() {
    if (detached_) {
        return;
    }
    SignalStop();
    if (canWaitHere()) {
        if (QThread::currentThread() == shared_->portThread) {
            shared_->handOver->serveUntilFinished();
        } else {
            shared_->handOver->waitFinished();
        }
        thread_.join();
        delete notifier_;
    } else {
        detach();
    }
}

void TComThread::SignalStop() {
    shared_->stop.set();
}

bool TComThread::canWaitHere() const {
    return std::this_thread::get_id() != thread_.get_id() && !shared_->handOver->busy();
}

bool TComThread::finished() const {
    return shared_->handOver->finished();
}

bool TComThread::busy() const {
    return shared_->handOver->busy();
}

void TComThread::abandon() {
    shared_->handOver->abandon();
}

void TComThread::detach() {
    abandon();
    SignalStop();
    thread_.detach();
    detached_ = true;
    if (notifier_) {
        // Possibly inside its own signal right now.
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
}

void TComThread::Execute(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    for (;;) {
        const WaitResult r = s.device->waitEvent(s.eventMask, s.stop);
        if (r.outcome == WaitOutcome::Failed && !s.stop.isSet()) {
            // The line went away under an open port: its owner is told once, on its thread.
            TSerialPort* port = s.port;
            const std::string reason = r.failure.detail;
            const int error = r.failure.error;
            s.handOver->call([port, reason, error] {
                if (port->Connected() && !port->closing_ && port->OnLineLost) {
                    port->OnLineLost(port, reason, error);
                }
            });
        }
        if (r.outcome != WaitOutcome::Events) {
            break; // stopped, or the wait failed: no handler fires any more
        }
        DispatchEvents(s, s.eventMask);
    }
    s.device->purge(comm_purge::TxAbort | comm_purge::RxAbort | comm_purge::TxClear |
                    comm_purge::RxClear);
    s.handOver->finish();
}

void TComThread::DispatchEvents(Shared& s, std::uint32_t mask) {
    TSerialPort* port = s.port;
    switch (s.syncMethod) {
    case smThreadSync:
        s.handOver->call([port, mask] { FireEvents(*port, mask); });
        break;
    case smWindowSync:
        for (std::uint32_t bit : kDispatchOrder) {
            if ((mask & bit) != 0 && !s.handOver->call([port, bit] {
                    port->WindowProc(TSerialPort::kEventMessage, bit, 0);
                })) {
                break;
            }
        }
        break;
    case smNone:
        try {
            FireEvents(*port, mask);
        } catch (...) {
            s.handOver->report(std::current_exception());
        }
        break;
    }
}

void TComThread::FireEvents(TSerialPort& port, std::uint32_t mask) {
    for (std::uint32_t bit : kDispatchOrder) {
        if ((mask & bit) == 0) {
            continue;
        }
        // A handler that closed the port ends the dispatch: the rest would only fail.
        if (!port.Connected()) {
            return;
        }
        port.FireEvent(bit);
    }
}

} // namespace granolux
