// vorla-host's entry point on Windows.
#include <string>
#include <vector>

#include "failure.h"
#include "loader.h"
#include "system/streams.h"
#include "entry.h"

// The command line comes as UTF-16 and each argument becomes UTF-8, the bytes
// a Linux shell gives for the same text, so a text makes the same token on
// both; the ANSI code page would turn what it lacks into '?'.
int wmain(int argc, wchar_t** wide) {
  streams_ready();
  std::vector<std::string> args;
  for (int i = 0; i < argc; i++) {
    std::string arg;
    if (!utf8_from_wide(wide[i], &arg)) {
      return host_exit(fail(failure_usage, "argument " + std::to_string(i) +
                                               " is not valid UTF-16 (a lone surrogate): it has no UTF-8 form"),
                       nullptr);
    }
    args.push_back(arg);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return host_main(argc, argv.data());
}
