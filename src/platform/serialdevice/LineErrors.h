#pragma once
// One table from the system's error numbers to what they mean for the scale's line: the
// reason beside a failed open, whether a failed transfer means the line itself is gone, and
// how a lost line is told. Plain C++.
#include <string>

namespace granolux {

// "permission denied: /dev/ttyUSB0; is the user in the dialout group?", ...
std::string LineOpenReason(int error, const std::string& path);
// The line is gone (hang-up, I/O error, the device vanished), not one transfer failed.
bool LineGone(int error);
// A lost line in the operator's words; empty for an error that has none.
std::string LineLostMessage(int error);

} // namespace granolux
