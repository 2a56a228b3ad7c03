#pragma once
// When the scale link connects again, and when a failure to connect is told in a box.
//
// Closing a box (or the dialling dialog) hands the focus back to a window of the program,
// whose activation would connect again and, with the device still gone, tell the same
// failure again, without end. An activation that follows the closing of one of the link's
// prompts within EchoWindow, with no key or mouse press of the user since, is that echo and
// does not connect; any later activation does, however it was reached (Alt+Tab included).
//
// One outage, one box: the first failure after the link last worked is told; a later failure
// of the same outage is told only when the attempt came from the user (an activation, a
// Setup save) and the user acted since the last box closed; a retry of the link never tells
// more than the first failure. No box is shown while another of the link's is open.
//
// A direct line is retried after 1 s, then after twice the previous pause, up to 30 s.
#include <chrono>
#include <functional>

namespace granolux {

class ReconnectPolicy {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::milliseconds EchoWindow{2000};
    static constexpr std::chrono::milliseconds FirstPause{1000};
    static constexpr std::chrono::milliseconds LongestPause{30000};

    // now: the clock (tests put in their own); empty for the steady clock.
    explicit ReconnectPolicy(Now now = {});

    // A key or mouse press of the user reached the program.
    void userActed();
    // A box or dialog of the link is open, until promptClosed.
    void promptOpened();
    void promptClosed();
    bool promptOpen() const { return promptsOpen_ > 0; }

    // An activation of a window would connect: false when it is the echo of a prompt closing.
    bool activationMayConnect() const;

    // The link failed to connect or lost its line; userAttempt: the attempt came from the
    // user. True when this failure is to be told in a box. Either way the outage has begun.
    bool failed(bool userAttempt);
    // The failure that failed() allowed has been told.
    void told();
    // The link works again: the outage is over, the pauses start again from the first.
    void connected();
    bool inOutage() const { return outage_; }

    // The pause before the next retry; each call doubles the next one, up to the longest.
    std::chrono::milliseconds nextPause();
    // Other pauses (tests): the first and the longest.
    void setPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest);

private:
    Clock::time_point now() const;

    Now now_;
    int promptsOpen_ = 0;
    bool promptEverClosed_ = false;
    Clock::time_point promptClosedAt_{};
    bool actedSincePrompt_ = false;
    bool outage_ = false;
    bool toldThisOutage_ = false;
    std::chrono::milliseconds first_ = FirstPause;
    std::chrono::milliseconds longest_ = LongestPause;
    std::chrono::milliseconds next_ = FirstPause;
};

} // namespace granolux
