#pragma once
// A desktop notification (freedesktop notifications over the session D-Bus) for each alarm,
// for a PC where the alarm box may sit unseen behind other windows. Sent asynchronously:
// no notification server, or no session bus, never holds the program.
#include <functional>
#include <string>

namespace granolux {

class DesktopNotifier {
public:
    // Sends the notification; done gets "" once the server took it, else the reason.
    void notify(const std::string& summary, const std::string& body,
                std::function<void(const std::string& failure)> done = {});
};

} // namespace granolux
