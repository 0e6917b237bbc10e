// vorla-host's start and end, between each system's entry point
// (entry_posix.cpp, entry_windows.cpp) and main.cpp.
#ifndef VORLA_HOST_ENTRY_H
#define VORLA_HOST_ENTRY_H

#include "failure.h"
#include "streams.h"

// host_main is vorla-host with its arguments as UTF-8; each system's entry
// point makes them so and calls it.
int host_main(int argc, char** argv);

// host_exit ends vorla-host on f: it says the failure, if any, and gives the
// exit status. out, if not null, is written first.
int host_exit(const failure& f, output* out);

#endif
