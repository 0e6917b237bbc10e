// What the end-to-end tests of vorla-host share, each part in a header of
// its own: running the tool and its files (host_run.h), the terminal
// (host_terminal.h), rekey's files and fixture (host_rekey.h) and the
// Windows side (host_windows.h).
#ifndef VORLA_HOST_TESTS_HOST_SUPPORT_H
#define VORLA_HOST_TESTS_HOST_SUPPORT_H

#include "host_run.h"
#include "host_rekey.h"
#include "host_terminal.h"
#include "host_windows.h"

#endif
