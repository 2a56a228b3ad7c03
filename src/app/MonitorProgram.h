#pragma once
// The run of granolux-monitor, its composition root: the program context over the settings
// and the working directory, the one site monitor, its events as lines on standard error,
// systemd's readiness and watchdog, and the stop signals. No window, no display, no click.
namespace granolux {

// Monitors the site of the working directory until SIGTERM or SIGINT. Returns the exit status:
// 0 after a stop, 1 when the log makes running pointless (missing, not a log table, not
// writable, held by another Granolux), in which case the scale's port is never opened.
int RunMonitor(int argc, char** argv);

} // namespace granolux
