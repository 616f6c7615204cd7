// Stopping a run at a safe point on SIGTERM, SIGINT, SIGHUP, SIGQUIT or SIGPIPE: the handler
// only notes the signal; the serial port, the file readers, the keyboard and the delays
// check for it and end the run with RunEnd{Exit::Signal + signal}, so every file writer throws its
// temporary away, the port and the terminal are given back and the log keeps its lines.
#pragma once

namespace kestrel::platform {

// Installs the handlers (a signal the parent ignored stays ignored). A second signal
// before the first was acted on ends the process at once, the terminal given back.
void InstallStopSignals();
// The signal that arrived, 0 when none.
int PendingSignal();
// Throws RunEnd{Exit::Signal + signal} once a signal has arrived.
void StopIfSignalled();

}  // namespace kestrel::platform
