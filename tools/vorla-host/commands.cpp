/*
 * Carries out the commands of a host tool that loads a module, finds functions in its table and
 * calls them on text from the command line or standard input. Encoding, decoding and verifying
 * share one path: run_codec binds the module and looks up the entries needed, each_input feeds
 * inputs one at a time to a handler, and a codec_run travels between them as an untyped context.
 * run_info and run_call bind the module themselves, one to report on its record, the other to call
 * a function by name with a chosen number of arguments. Results go to the output object and
 * complaints to standard error, so output is flushed before a complaint that follows it. The
 * module must stay bound until the last call into it has returned.
 */
#include "commands.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "binding.h"
#include "plugin/bind.h"
#include "verify.h"

#if !defined(VORLA_INSTALLED_MODULE)
#define VORLA_INSTALLED_MODULE ""
#endif

namespace {

// The most arguments call passes; VORLA's functions take one or two.
constexpr uint16_t most_arguments = 6;
// The least destination buffer call supplies.
constexpr size_t destination_least = 1 << 16;

// Tests by opening for reading, so a file that is there but cannot be read counts as absent.
bool file_exists(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f != nullptr) fclose(f);
  return f != nullptr;
}

// module_path is the module to load: the one named, else the one beside
// vorla-host, else the one where an installed vorla-host finds it.
std::string module_path(const host_options& options) {
  if (!options.module_path.empty()) return options.module_path;
  std::string beside = module_default_path();
  const char* installed = VORLA_INSTALLED_MODULE;
  if (installed[0] == '\0' || file_exists(beside)) return beside;
  size_t slash = beside.find_last_of("/\\");
  std::string dir = beside.substr(0, slash == std::string::npos ? 0 : slash + 1);
  std::string rest = installed;
  // "bin/../lib" shown as "lib": each leading ".." takes off one directory.
  while (rest.compare(0, 3, "../") == 0 && dir.size() > 1) {
    // The search starts at size - 2 to step over the trailing slash. With dir "/opt/v/bin/" and
    // rest "../lib/Vorla.so" it finds the slash before "bin", leaving "/opt/v/" and
    // "lib/Vorla.so". The loop stops once dir is down to a single character, so the root is never
    // climbed past.
    size_t up = dir.find_last_of('/', dir.size() - 2);
    if (up == std::string::npos) break;
    dir.erase(up + 1);
    rest.erase(0, 3);
  }
  std::string other = dir + rest;
  // With neither file present the path beside the program is returned, so that the load error
  // names that place.
  return file_exists(other) ? other : beside;
}

// open_module loads and binds the module; on failure it complains and
// returns false.
bool open_module(const host_options& options, bound_module* module) {
  std::string error;
  if (!bind_module(module_path(options), module, &error)) {
    // The hint is added only when the path was worked out here; a user who named a module already
    // knows the option.
    if (options.module_path.empty()) error += "; name a module with --module PATH";
    complain(error);
    return false;
  }
  return true;
}

// bound_entry is the entry named name in a record that fits, or null with
// the reason in *why.
const bound_function* bound_entry(const bound_module& module, const char* name,
                                  std::string* why) {
  // Any fault in the record rules out the whole table, even if the wanted entry is listed.
  // Deviations do not: they are reported by run_info and leave the functions callable.
  if (!module.faults.empty()) {
    *why = module.path + ": the record does not fit: " + module.faults.front();
    return nullptr;
  }
  const bound_function* f = find_function(module, name);
  if (f == nullptr) {
    std::string names;
    for (const bound_function& g : module.functions) names += (names.empty() ? "" : ", ") + g.name;
    *why = module.path + ": no function " + name + " in the table (it lists " + names + ")";
  }
  return f;
}

// Complains itself and returns null, so callers only have to pass on a status. The count must be
// exactly 1 because the entry is cast to a one-argument function type, and a call through a type
// with another argument count is undefined.
vorla_codec_fn codec_entry(const bound_module& module, const char* name) {
  std::string why;
  const bound_function* f = bound_entry(module, name, &why);
  if (f != nullptr && f->argument_count != 1) {
    why = module.path + ": " + name + " takes " + std::to_string(f->argument_count) +
          " arguments in the table, where a host passes 1";
    f = nullptr;
  }
  if (f == nullptr) {
    complain(why);
    return nullptr;
  }
  return reinterpret_cast<vorla_codec_fn>(f->function);
}

void null_block(const char* name) {
  complain(std::string(name) + " returned a null pointer: the module's heap could not supply a block");
}

// Looks for the zero byte within limit bytes only and gives limit when there is none, where strlen
// would read on past the block. "ab" and a zero byte in a block of 48 gives 2; 48 bytes without a
// zero give 48.
size_t bounded_length(const char* s, size_t limit) {
  const void* end = memchr(s, '\0', limit);
  return end ? size_t(static_cast<const char*>(end) - s) : limit;
}

// each_input hands item every operand, and every line of standard input in
// place of "-" or, when there are no operands, where input is not typed.
typedef bool (*item_handler)(void* context, char* input);

// Inputs are handled in the order given, with "-" read at its place among them. The first handler
// that returns false ends the run with exit_failed, and later inputs are not tried.
int each_input(const char* command, const char* what, const std::vector<std::string>& operands,
               item_handler item, void* context, output* out) {
  // A copy, because handlers take a writable char* and the operands are const. A string keeps a
  // zero after its last character, so &input[0] is a proper C string even for an empty operand.
  std::vector<std::string> inputs = operands;
  if (inputs.empty()) {
    if (input_is_terminal()) {
      complain(std::string(command) + ": no " + what + " given; '-' reads them from standard input");
      return exit_error;
    }
    inputs.push_back("-");
  }
  for (std::string& input : inputs) {
    if (input == "-") {
      stream_result r = stream_lines(item, context, out);
      if (r == stream_stopped) return exit_failed;
      if (r == stream_read_failed) {
        out_flush(out);
        complain(std::string(command) + ": cannot read standard input");
        return exit_error;
      }
    } else if (!item(context, &input[0])) {
      return exit_failed;
    }
  }
  return exit_done;
}

// State for one run, reached by the handlers through their void* context. An entry the command
// does not use stays null, so a handler may call only those run_codec looked up for it. all_valid
// starts true and is only ever cleared, by verify_one.
struct codec_run {
  vorla_codec_fn encode;
  vorla_codec_fn decode;
  bool hex;
  bool any_bytes;
  bool all_valid;
  output* out;
};

bool encode_one(void* context, char* text) {
  codec_run* run = static_cast<codec_run*>(context);
  if (run->out->failed) return false;  // no one reads the results any more
  char* token = run->encode(text);
  if (token == nullptr) {
    // Puts out the results of earlier inputs first, so the complaint appears after them and shows
    // where the run stopped.
    out_flush(run->out);
    null_block("encode");
    return false;
  }
  out_append(run->out, token, bounded_length(token, encode_block_size));
  out_append(run->out, "\n", 1);
  free(token);
  return true;
}

bool decode_one(void* context, char* token) {
  codec_run* run = static_cast<codec_run*>(context);
  if (run->out->failed) return false;  // no one reads the results any more
  char* block = run->decode(token);
  if (block == nullptr) {
    out_flush(run->out);
    null_block("decode");
    return false;
  }
  std::string line;
  // The hex form shows all text_limit bytes, including those after the first zero byte; the text
  // form ends at that zero.
  if (run->hex) {
    append_hex(&line, block, text_limit);
  } else {
    append_text(&line, block, bounded_length(block, text_limit));
  }
  out_line(run->out, line);
  free(block);
  return true;
}

// Checks in three stages, each run only if the one before found no fault: the token's form, the
// decoded block, and whether encoding the text gives the same token. An invalid token still
// returns true, so the rest are checked; false is kept for a null block or lost output.
bool verify_one(void* context, char* token) {
  codec_run* run = static_cast<codec_run*>(context);
  if (run->out->failed) return false;  // no one reads the results any more
  std::string fault = token_form_fault(token);
  if (fault.empty()) {
    char* block = run->decode(token);
    if (block == nullptr) {
      out_flush(run->out);
      null_block("decode");
      return false;
    }
    fault = block_text_fault(reinterpret_cast<unsigned char*>(block), decode_block_size, run->any_bytes);
    // What the checks pass, encode must make again from the text.
    if (fault.empty()) {
      char* again = run->encode(block);
      if (again == nullptr) {
        free(block);
        out_flush(run->out);
        null_block("encode");
        return false;
      }
      // The comparison ends at the first zero byte or after encode_block_size bytes, so a token
      // without a terminator is not read past its block.
      if (strncmp(again, token, encode_block_size) != 0) fault = "encoding its text gives another token";
      free(again);
    }
    free(block);
  }
  if (fault.empty()) {
    out_line(run->out, "valid");
  } else {
    run->all_valid = false;
    out_line(run->out, "invalid: " + fault);
  }
  return true;
}

int run_codec(const host_options& options, const std::vector<std::string>& operands,
              const char* command, const char* what, item_handler item, output* out) {
  bound_module module;
  if (!open_module(options, &module)) return exit_error;
  codec_run run{};
  run.hex = options.hex;
  run.any_bytes = options.any_bytes;
  run.all_valid = true;
  run.out = out;
  // Encoding needs only encode, decoding only decode, and verifying differs from both handlers and
  // so needs both. A module without decode can therefore still encode.
  bool need_encode = item != decode_one;
  bool need_decode = item != encode_one;
  int status = exit_error;
  // The conditions short-circuit: if encode is wanted and missing, decode is not looked up, one
  // complaint is made and status stays exit_error.
  if ((!need_encode || (run.encode = codec_entry(module, "encode")) != nullptr) &&
      (!need_decode || (run.decode = codec_entry(module, "decode")) != nullptr)) {
    status = each_input(command, what, operands, item, &run, out);
    // Only a finished run is turned into a failed one, so exit_error from unreadable input is not
    // hidden by an invalid token.
    if (status == exit_done && !run.all_valid) status = exit_failed;
  }
  out_flush(out);
  unbind_module(&module);
  return status;
}

// Tells whether the table's pointer and the module's export of the same name are one address.
// run_info deals with a null table pointer before calling this.
std::string pointer_column(const bound_function& f) {
  if (!f.name_readable) return "-";
  if (f.export_address == nullptr) return "no export " + f.name;
  if (f.export_address != reinterpret_cast<void*>(f.function)) return "not the export " + f.name;
  return "the export " + f.name;
}

// A cell longer than width is left whole, which shifts the columns after it rather than cutting
// text.
std::string padded(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// One type for each argument count, all with the module's calling convention. A table entry is
// held as a plain void function and must be cast to the type that fits its count before it is
// called.
typedef char*(VORLA_CALL* call0)(void);
typedef char*(VORLA_CALL* call1)(char*);
typedef char*(VORLA_CALL* call2)(char*, char*);
typedef char*(VORLA_CALL* call3)(char*, char*, char*);
typedef char*(VORLA_CALL* call4)(char*, char*, char*, char*);
typedef char*(VORLA_CALL* call5)(char*, char*, char*, char*, char*);
typedef char*(VORLA_CALL* call6)(char*, char*, char*, char*, char*, char*);

// invoke calls entry as a function of count string arguments that returns a string.
char* invoke(void (*entry)(void), uint16_t count, char* const* a) {
  // The default case passes six arguments, so run_call must refuse larger counts first. Raising
  // most_arguments needs a new type and case here, or the extra arguments would be dropped.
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

}  // namespace

void complain(const std::string& message) {
  std::string line = "vorla-host: " + message + "\n";
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

// Prints whatever could be read even when the record does not fit, so a faulty module can be
// examined. One fault or deviation is enough to make the status exit_failed.
int run_info(const host_options& options, output* out) {
  bound_module module;
  if (!open_module(options, &module)) return exit_error;
  out_line(out, "module     " + module.path);
  if (module.record_readable) {
    std::string name;
    if (module.name_readable) {
      append_text(&name, module.name.data(), module.name.size());
    } else {
      name = "-";
    }
    out_line(out, "name       " + name);
    out_line(out, "functions  " + std::to_string(module.function_count));
  }
  if (!module.functions.empty()) {
    // The least width is the heading "function", 8 characters, plus a gap of 2. A name of 12
    // widens the column to 14.
    size_t width = 10;
    for (const bound_function& f : module.functions) {
      if (f.name_readable && f.name.size() + 2 > width) width = f.name.size() + 2;
    }
    out_line(out, "");
    out_line(out, padded("function", width) + "arguments  type  table pointer");
    for (const bound_function& f : module.functions) {
      std::string type = "-";
      if (f.type_readable) {
        type.clear();
        append_text(&type, f.type_string.data(), f.type_string.size());
      }
      out_line(out, padded(f.name_readable ? f.name : "-", width) +
                        padded(std::to_string(f.argument_count), 11) + padded(type, 6) +
                        (f.function == nullptr ? "null" : pointer_column(f)));
    }
  }
  out_flush(out);
  for (const std::string& fault : module.faults) complain("info: the record does not fit: " + fault);
  for (const std::string& deviation : module.deviations) complain("info: " + deviation);
  // Worked out before the module is unbound, while its lists still hold what binding found.
  bool as_expected = module.faults.empty() && module.deviations.empty();
  unbind_module(&module);
  return as_expected ? exit_done : exit_failed;
}

int run_encode(const host_options& options, const std::vector<std::string>& texts, output* out) {
  return run_codec(options, texts, "encode", "TEXT", encode_one, out);
}

int run_decode(const host_options& options, const std::vector<std::string>& tokens, output* out) {
  return run_codec(options, tokens, "decode", "TOKEN", decode_one, out);
}

int run_verify(const host_options& options, const std::vector<std::string>& tokens, output* out) {
  return run_codec(options, tokens, "verify", "TOKEN", verify_one, out);
}

int run_call(const host_options& options, const std::vector<std::string>& operands, output* out) {
  if (operands.empty()) {
    complain("call: no function NAME given; see 'vorla-host call --help'");
    return exit_error;
  }
  const std::string& name = operands[0];
  bound_module module;
  if (!open_module(options, &module)) return exit_error;
  std::string why;
  const bound_function* f = bound_entry(module, name.c_str(), &why);
  const size_t given = operands.size() - 1;
  const uint16_t count = f ? f->argument_count : 0;
  if (f != nullptr && count > most_arguments) {
    why = "call: " + name + " takes " + std::to_string(count) + " arguments; vorla-host passes at most " +
          std::to_string(most_arguments);
    f = nullptr;
  }
  // A destination goes with a source, so only a function of two or more
  // arguments gets one.
  const bool supply_destination = f != nullptr && count >= 2 && given + 1 == count;
  if (f != nullptr && given != count && !supply_destination) {
    why = "call: " + name + " takes " + std::to_string(count) + (count == 1 ? " argument" : " arguments");
    if (count >= 2) why += " (or " + std::to_string(count - 1) + ", and vorla-host supplies a destination buffer)";
    why += ", " + std::to_string(given) + " given";
    f = nullptr;
  }
  // The single exit for every refusal: why holds either the reason from bound_entry or one from
  // the count checks above.
  if (f == nullptr) {
    complain(why);
    unbind_module(&module);
    return exit_error;
  }

  // Writable copies: the module may write to any argument it is given.
  std::vector<std::vector<char>> buffers;
  size_t total = 0;
  for (size_t i = 1; i < operands.size(); i++) {
    buffers.emplace_back(operands[i].begin(), operands[i].end());
    buffers.back().push_back('\0');
    total += operands[i].size();
  }
  // The destination is the last argument, filled with zeros. It has room for all the operands'
  // text and a zero byte, and at least 65536 bytes: operands of 70000 bytes in total get 70001.
  if (supply_destination) buffers.emplace_back(total + 1 > destination_least ? total + 1 : destination_least, '\0');
  char* arguments[most_arguments] = {};
  // The checks above make buffers.size() equal count, which is at most most_arguments, so the
  // index stays inside the array. An empty operand still has its zero byte, so its pointer is
  // usable.
  for (size_t i = 0; i < buffers.size(); i++) arguments[i] = buffers[i].data();

  char* result = invoke(f->function, count, arguments);
  int status = exit_done;
  if (result == nullptr) {
    complain("call: " + name + " returned a null pointer");
    status = exit_failed;
  } else {
    // A result inside a buffer given is bounded by that buffer; any other is
    // a new block, the caller's to release.
    const std::vector<char>* within = nullptr;
    // Addresses are compared as integers because ordering pointers into unrelated blocks has no
    // defined result. Testing at >= start first keeps the unsigned subtraction from wrapping.
    uintptr_t at = reinterpret_cast<uintptr_t>(result);
    for (const std::vector<char>& b : buffers) {
      uintptr_t start = reinterpret_cast<uintptr_t>(b.data());
      if (at >= start && at - start < b.size()) within = &b;
    }
    // The limit is what remains of the buffer from result on: a result 10 bytes into a buffer of
    // 65536 may be read for 65526. A result outside the buffers has no known size, so it must end
    // in a zero byte.
    size_t length = within ? bounded_length(result, size_t(within->data() + within->size() - result))
                           : strlen(result);
    std::string line;
    append_text(&line, result, length);
    out_line(out, line);
    if (within == nullptr) free(result);
  }
  out_flush(out);
  unbind_module(&module);
  return status;
}
