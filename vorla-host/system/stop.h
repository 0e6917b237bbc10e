// A stop by a signal: the system catches it (system/files_posix.cpp,
// system/files_windows.cpp) and records it here (system/stop.cpp); the work
// asks after it where it stands.
#ifndef VORLA_HOST_SYSTEM_STOP_H
#define VORLA_HOST_SYSTEM_STOP_H

// catch_stop_signals makes SIGINT, SIGTERM and SIGHUP (Ctrl+C, Ctrl+Break
// and closing the console on Windows) stop the work where it stands rather
// than the process: stop_signal then gives the signal's number, and reads
// of a source fail.
void catch_stop_signals();
int stop_signal();

// note_stop records a stop signal for stop_signal.
void note_stop(int signal);

#endif
