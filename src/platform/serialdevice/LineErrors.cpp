/*
 * Turns errno values from a serial line into messages for the user and tells whether the device is
 * gone. The three public functions look the error up in one table, so a new error needs just a new
 * row.
 */
#include "platform/serialdevice/LineErrors.h"

#include <cerrno>
#include <cstring>

namespace granolux {
namespace {

constexpr const char* DeviceGone =
    "the scale's line was lost (the device is gone): is the adapter plugged in?";

struct LineError {
    int error;
    // Null when the table has no wording for a failed open, as for EPIPE; LineOpenReason then uses
    // the system's text.
    const char* openReason; // the path follows
    bool gone;
    const char* lost;
};

// Rows marked gone also carry a lost message and the others have none, so LineGone and
// LineLostMessage agree.
constexpr LineError Table[] = {
    {EACCES, "permission denied: %s; is the user in the dialout group?", false, nullptr},
    {EPERM, "permission denied: %s; is the user in the dialout group?", false, nullptr},
    {ENOENT, "no such device: %s", true, DeviceGone},
    {ENODEV, "no such device: %s", true, DeviceGone},
    {ENXIO, "no such device: %s", true, DeviceGone},
    {EBUSY, "port busy: %s is in use by another program", false, nullptr},
    {EWOULDBLOCK, "port busy: %s is in use by another program", false, nullptr},
    {ENOTTY, "not a serial device: %s", false, nullptr},
    {EIO, "device gone or failing: %s", true,
     "the scale's line was lost (input/output error): is the adapter plugged in?"},
    {EBADF, "port not open: %s", false, nullptr},
    {EPIPE, nullptr, true,
     "the scale's line was lost (hang-up): is the cable connected and the far end on?"},
};

const LineError* find(int error) {
    for (const LineError& e : Table) {
        if (e.error == error) {
            return &e;
        }
    }
    return nullptr;
}

} // namespace

std::string LineOpenReason(int error, const std::string& path) {
    const LineError* e = find(error);
    if (e == nullptr || e->openReason == nullptr) {
        // An error without wording gives, for example, "Broken pipe: /dev/ttyS0" for EPIPE.
        return std::string(std::strerror(error)) + ": " + path;
    }
    std::string text = e->openReason;
    // Each openReason needs its "%s": without one, find returns npos and replace throws.
    text.replace(text.find("%s"), 2, path);
    return text;
}

bool LineGone(int error) {
    const LineError* e = find(error);
    return e != nullptr && e->gone;
}

std::string LineLostMessage(int error) {
    const LineError* e = find(error);
    // Empty text means that the error does not count as a lost line, as with EBUSY.
    return e != nullptr && e->lost != nullptr ? e->lost : std::string();
}

} // namespace granolux
