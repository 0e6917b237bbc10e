// How a step of vorla-host went wrong, or that it did not: one value for
// every layer. Where a step fails, the cause is captured (strerror, the
// byte at fault); the command puts its own context in front once (its
// name, the file, the argument or line); main alone writes the line and
// exits with the status.
#ifndef VORLA_HOST_FAILURE_H
#define VORLA_HOST_FAILURE_H

#include <string>
#include <utility>

// The exit statuses: 0 done, 1 a check failed or the module failed a call,
// 2 it could not run (wrong arguments, a module that does not load or bind,
// unreadable input or unwritable output); 128 + N stopped by signal N.
enum : int { exit_done = 0, exit_failed = 1, exit_error = 2 };

struct failure {
  int status;           // the exit status it means; exit_done: nothing failed
  std::string message;  // what failed and why; empty when there is nothing to add
};

inline failure succeeded() { return failure{exit_done, std::string()}; }

inline failure failed_with(int status, std::string message) { return failure{status, std::move(message)}; }

// error is a failure that stops the run: exit status 2.
inline failure error(std::string message) { return failure{exit_error, std::move(message)}; }

inline bool failed(const failure& f) { return f.status != exit_done; }

// within puts context in front of the message: "context: message".
inline failure within(const std::string& context, failure f) {
  if (!f.message.empty()) f.message = context + ": " + f.message;
  return f;
}

#endif
