// Stop requests that arrive as signals (SIGINT, SIGTERM) are handed to a control
// thread, the way a console or service control handler runs beside the program's main
// thread. The signal handler itself only writes the signal number into a pipe, so the
// control function may do anything a normal thread may do.
#pragma once

using ControlSignalHandler = void (*)(int signalNumber);

// Installs the handler for SIGINT and SIGTERM and starts the control thread on the first
// call; later calls replace the function. 0, or -1 with errno.
int WatchStopSignals(ControlSignalHandler handler);
