// vorla-host's entry point on POSIX systems.
#include "system/streams.h"
#include "entry.h"

int main(int argc, char** argv) {
  streams_ready();
  return host_main(argc, argv);
}
