// The stop a signal asked for, set by each system's handler and read by the
// work: one flag, the same on every system (system/stop.h).
#include "system/stop.h"

#include <signal.h>

namespace {

volatile sig_atomic_t signal_seen = 0;

}  // namespace

void note_stop(int signal) { signal_seen = signal; }

int stop_signal() { return signal_seen; }
