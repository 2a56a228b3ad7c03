#pragma once
// Keeps a port that cannot be opened from producing an endless series of "Unable To Connect
// to Scales" boxes: closing that box re-activates a window of the program, and activation
// reconnects. The activation that the closing causes is skipped; the next user input (a key
// or mouse press) lifts the guard, so every deliberate action tries again.
namespace granolux {

class ReconnectGuard {
public:
    // The failure box has just been closed.
    static void arm();
    // A key or mouse press reached the program.
    static void disarm();
    // Called by an activation that would reconnect: true means skip the reconnect (and the
    // guard is used up).
    static bool consume();
    static bool armed();
};

} // namespace granolux
