// vorla-host call: any function the record lists, by name, with string
// arguments.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "binding.h"
#include "commands.h"
#include "module.h"
#include "secrets.h"
#include "plugin/bind.h"
#include "text_forms.h"

namespace {

// The most arguments call passes; VORLA's functions take one or two.
constexpr uint16_t most_arguments = 6;
// The least destination buffer call supplies.
constexpr size_t destination_least = 1 << 16;

typedef char*(VORLA_CALL* call0)(void);
typedef char*(VORLA_CALL* call1)(char*);
typedef char*(VORLA_CALL* call2)(char*, char*);
typedef char*(VORLA_CALL* call3)(char*, char*, char*);
typedef char*(VORLA_CALL* call4)(char*, char*, char*, char*);
typedef char*(VORLA_CALL* call5)(char*, char*, char*, char*, char*);
typedef char*(VORLA_CALL* call6)(char*, char*, char*, char*, char*, char*);

// invoke calls entry as a function of count string arguments that returns a string.
char* invoke(void (*entry)(void), uint16_t count, char* const* a) {
  switch (count) {
    case 0: return reinterpret_cast<call0>(entry)();
    case 1: return reinterpret_cast<call1>(entry)(a[0]);
    case 2: return reinterpret_cast<call2>(entry)(a[0], a[1]);
    case 3: return reinterpret_cast<call3>(entry)(a[0], a[1], a[2]);
    case 4: return reinterpret_cast<call4>(entry)(a[0], a[1], a[2], a[3]);
    case 5: return reinterpret_cast<call5>(entry)(a[0], a[1], a[2], a[3], a[4]);
    default: return reinterpret_cast<call6>(entry)(a[0], a[1], a[2], a[3], a[4], a[5]);
  }
}

const char call_usage[] =
    "usage: vorla-host [--module PATH] call NAME [ARG...]\n"
    "\n"
    "Calls the function that the record lists as NAME, through the table, with\n"
    "each ARG as a zero-terminated string in a writable buffer that can hold all\n"
    "the ARGs together, and prints the string it returns in the escaped form of\n"
    "decode. A function of two or more arguments given one fewer gets a\n"
    "zero-filled destination buffer of at least 64 KiB as its last, as 'test'\n"
    "needs. A result that is neither an argument nor that buffer is a new block,\n"
    "which vorla-host releases with the module's vorla_free (free, for a\n"
    "module without one).\n"
    "\n"
    "examples:\n"
    "  vorla-host call test 'some text'\n"
    "  vorla-host call encode hello\n";

// arity_check is why a call of fn, with given arguments, cannot be made;
// *supply_destination says whether vorla-host adds the destination buffer.
failure arity_check(const std::string& name, const bound_function& fn, size_t given, bool* supply_destination) {
  const uint16_t count = fn.argument_count;
  if (count > most_arguments) {
    return fail(failure_usage, name + " takes " + std::to_string(count) +
                                                       " arguments; vorla-host passes at most " +
                                                       std::to_string(most_arguments));
  }
  // A destination goes with a source, so only a function of two or more
  // arguments gets one.
  *supply_destination = count >= 2 && given + 1 == count;
  if (given == count || *supply_destination) return succeeded();
  std::string why = name + " takes " + std::to_string(count) + (count == 1 ? " argument" : " arguments");
  if (count >= 2) why += " (or " + std::to_string(count - 1) + ", and vorla-host supplies a destination buffer)";
  return fail(failure_usage, why + ", " + std::to_string(given) + " given");
}

// argument_buffers are writable copies of the texts from first on, with
// no copy between (they may be secrets): the module may write to any
// argument it is given, as test writes a source into a destination, so
// every copy can take all the arguments together.
std::vector<std::vector<char>> argument_buffers(const std::vector<std::string>& texts, size_t first,
                                                bool supply_destination) {
  size_t total = 1;
  for (size_t i = first; i < texts.size(); i++) total += texts[i].size();
  std::vector<std::vector<char>> buffers;
  for (size_t i = first; i < texts.size(); i++) {
    buffers.emplace_back(total, '\0');
    memcpy(buffers.back().data(), texts[i].data(), texts[i].size());
  }
  if (supply_destination) buffers.emplace_back(total > destination_least ? total : destination_least, '\0');
  return buffers;
}

// show_result writes the result of a call over buffers, escaped, and
// releases it where it is a new block.
void show_result(const bound_module& module, char* result, const std::vector<std::vector<char>>& buffers,
                 output* out) {
  // A result inside a buffer given is bounded by that buffer; any other is
  // a new result, the caller's to release.
  const std::vector<char>* inside = nullptr;
  uintptr_t at = reinterpret_cast<uintptr_t>(result);
  for (const std::vector<char>& b : buffers) {
    uintptr_t start = reinterpret_cast<uintptr_t>(b.data());
    if (at >= start && at - start < b.size()) inside = &b;
  }
  size_t length = inside ? bounded_length(result, size_t(inside->data() + inside->size() - result)) : strlen(result);
  // What was passed and what came back may be texts in the clear: each
  // copy is wiped before its memory goes back.
  std::string shown;
  secrets_wiped wiped{{&shown}};
  append_escaped(&shown, result, length);
  out_line(out, shown);
  if (inside == nullptr) release_wiped(module.release, result, length);
}

failure run_call(const command_args& args, output* out, const report_sink&) {
  command_line line;
  failure f = read_options(args, &line, out);
  if (failed(f) || line.answered) return f;
  const std::vector<std::string>& operands = line.operands;
  if (operands.empty()) return usage_error("no function NAME given", "call");
  const std::string& name = operands[0];
  bound_module module;
  f = bind_module_named(line.module_path, &module);
  if (failed(f)) return f;
  const bound_function* fn;
  f = function_entry(module, name.c_str(), &fn);
  bool supply_destination = false;
  if (!failed(f)) f = arity_check(name, *fn, operands.size() - 1, &supply_destination);
  if (failed(f)) {
    unbind_module(&module);
    return f;
  }
  std::vector<std::vector<char>> buffers = argument_buffers(operands, 1, supply_destination);
  char* arguments[most_arguments] = {};
  for (size_t i = 0; i < buffers.size(); i++) arguments[i] = buffers[i].data();
  char* result = invoke(fn->function, fn->argument_count, arguments);
  if (result == nullptr) {
    f = module_returned_null("the module's " + name);
  } else {
    show_result(module, result, buffers, out);
  }
  for (std::vector<char>& b : buffers) wipe_bytes(b.data(), b.size());
  out_flush(out);
  unbind_module(&module);
  return f;
}

}  // namespace

const command call_command = {
    "call", "NAME ARG...", "call a bound function by name", call_usage, {}, "",
    {"the function answered", "the module failed the call",
     "an error (wrong arguments, a module that does not load or bind)", nullptr},
    run_call};
