#include "commands.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "binding.h"
#include "files.h"
#include "prompt.h"
#include "plugin/bind.h"
#include "text_forms.h"
#include "verify.h"

#if !defined(VORLA_INSTALLED_MODULE)
#define VORLA_INSTALLED_MODULE ""
#endif

namespace {

// The most arguments call passes; VORLA's functions take one or two.
constexpr uint16_t most_arguments = 6;
// The least destination buffer call supplies.
constexpr size_t destination_least = 1 << 16;

// The key check is characters 6 to 13 of the token of the empty text: it
// tells keys apart and, being ciphertext, reveals neither key nor vector.
constexpr size_t key_check_at = 5;
constexpr size_t key_check_length = 8;
// The key check of the published development pair, key
// 2b7e151628aed2a6abf7158809cf4f3c and vector 000102030405060708090a0b0c0d0e0f.
const char development_key_check[] = "UP5nzJlt";

// module_path is the module to load: the one named, else the one beside
// vorla-host, else the one where an installed vorla-host finds it.
std::string module_path(const host_options& options) {
  if (!options.module_path.empty()) return options.module_path;
  std::string beside = module_default_path();
  const char* installed = VORLA_INSTALLED_MODULE;
  if (installed[0] == '\0' || file_readable(beside)) return beside;
  size_t slash = beside.find_last_of("/\\");
  std::string dir = beside.substr(0, slash == std::string::npos ? 0 : slash + 1);
  std::string rest = installed;
  // "bin/../lib" shown as "lib": each leading ".." takes off one directory.
  while (rest.compare(0, 3, "../") == 0 && dir.size() > 1) {
    size_t up = dir.find_last_of('/', dir.size() - 2);
    if (up == std::string::npos) break;
    dir.erase(up + 1);
    rest.erase(0, 3);
  }
  std::string other = dir + rest;
  return file_readable(other) ? other : beside;
}

}  // namespace

bool open_module(const host_options& options, bound_module* module) {
  std::string error;
  if (!bind_module(module_path(options), module, &error)) {
    if (options.module_path.empty()) error += "; name a module with --module PATH";
    complain(error);
    return false;
  }
  return true;
}

bool scan_outcome(scan_result r, int error, const std::string& handler_error, std::string* why) {
  if (!handler_error.empty()) {
    *why = handler_error;
  } else if (r == scan_read_failed) {
    *why = std::string("cannot read: ") + strerror(error);
  } else if (r == scan_write_failed) {
    *why = "cannot write";
  } else {
    return true;
  }
  return false;
}

bool write_to_output(void* context, const char* bytes, size_t n) {
  output* out = static_cast<output*>(context);
  out_append(out, bytes, n);
  return !out->failed;
}

bool bind_codec(const host_options& options, bound_module* module, codec* c) {
  if (!open_module(options, module)) return false;
  std::string why;
  c->release = module->release;
  if ((c->encode = codec_entry(*module, "encode", &why)) == nullptr ||
      (c->decode = codec_entry(*module, "decode", &why)) == nullptr) {
    complain(why);
    unbind_module(module);
    return false;
  }
  return true;
}

void report_at(const std::string& name, const token_place& at, const std::string& why) {
  std::string line = name + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + why + "\n";
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

std::string broken_tag_text(const found_token& t) {
  return std::string("an opening tag " VORLA_TOKEN_TAG " that no whole token follows (") + t.fault +
         "): find the token it belongs to and mend it";
}

namespace {

void null_block(const char* name) {
  complain(std::string(name) + " returned a null pointer: the module's heap could not supply a block");
}

size_t bounded_length(const char* s, size_t limit) {
  const void* end = memchr(s, '\0', limit);
  return end ? size_t(static_cast<const char*>(end) - s) : limit;
}

std::string place_text(const place& p) {
  if (!p.standard_input) return "argument " + std::to_string(p.number);
  return std::string("standard input, ") + (p.zero_terminated ? "record " : "line ") +
         std::to_string(p.number);
}

static_assert(exit_done == 0, "stream_records goes on while an item returns 0");

// item_handler takes one input, zero-terminated, writable, of length bytes,
// and returns exit_done to go on or the status to stop with.
typedef int (*item_handler)(void* context, char* input, size_t length, const place& where);

// each_input hands item every operand, and every record of standard input
// in place of "-" or, when there are no operands, where input is not typed.
// item is a template argument, so that it is called directly in the loop
// over the records.
template <item_handler item>
int each_input(const char* command, const char* what, const std::vector<std::string>& operands,
               size_t literal_from, bool zero_terminated, void* context, output* out) {
  std::vector<std::string> inputs = operands;
  if (inputs.empty()) {
    if (input_is_terminal()) {
      complain(std::string(command) + ": no " + what + " given; '-' reads them from standard input");
      return exit_error;
    }
    inputs.push_back("-");
  }
  for (size_t i = 0; i < inputs.size(); i++) {
    std::string& input = inputs[i];
    if (input == "-" && i < literal_from) {
      int status = exit_done;
      std::string fault;
      auto each = [context](char* record, size_t length, const place& where) {
        return item(context, record, length, where);
      };
      stream_result r = stream_records(each, out, zero_terminated, &status, &fault);
      if (r == stream_stopped) return status;
      if (r == stream_failed) {
        out_flush(out);
        complain(std::string(command) + ": " + fault);
        return exit_error;
      }
    } else {
      int status = item(context, &input[0], input.size(), place{false, zero_terminated, i + 1});
      if (status != exit_done) return status;
    }
  }
  return exit_done;
}

struct codec_run {
  vorla_codec_fn encode;
  vorla_codec_fn decode;
  vorla_free_fn release;
  const host_options* options;
  output* out;
  uint64_t valid;
  uint64_t invalid;
  std::string text;    // scratch: a text read from its form
  std::string record;  // scratch: one record of output
};

// input_error reports input that is not in the form the command reads.
int input_error(codec_run* run, const char* command, const place& where, const std::string& why) {
  out_flush(run->out);
  complain(std::string(command) + ": " + place_text(where) + ": " + why);
  return exit_error;
}

// Kept out of the item handlers, whose every call would otherwise pay for
// the strings of a path taken rarely.
#if defined(_MSC_VER)
#define HOST_NOINLINE __declspec(noinline)
#else
#define HOST_NOINLINE __attribute__((noinline))
#endif

// text_from_form reads the text of an input in the --escaped or --hex form
// into run->text; on a fault it reports and returns false.
HOST_NOINLINE bool text_from_form(codec_run* run, const char* input, size_t length, const place& where) {
  std::string why;
  bool read = run->options->escaped ? read_escaped(input, length, &run->text, &why)
                                    : read_hex_text(input, length, &run->text, &why);
  if (!read) input_error(run, "encode", where, why);
  return read;
}

// too_long refuses a text that encode would cut: a secret stored cut is lost.
HOST_NOINLINE int too_long(codec_run* run, const place& where, size_t length) {
  return input_error(run, "encode", where,
                     std::to_string(length) + " bytes, more than the " + std::to_string(text_limit) +
                         " a token holds; --cut takes the first " + std::to_string(text_limit));
}

int encode_one(void* context, char* input, size_t length, const place& where) {
  codec_run* run = static_cast<codec_run*>(context);
  if (run->out->failed) return exit_error;  // no one reads the results any more
  const char* text = input;
  if (run->options->escaped || run->options->hex) {
    if (!text_from_form(run, input, length, where)) return exit_error;
    text = run->text.c_str();
    length = run->text.size();
  }
  if (length > text_limit && !run->options->cut) return too_long(run, where, length);
  char* token = run->encode(text);
  if (token == nullptr) {
    out_flush(run->out);
    null_block("encode");
    return exit_failed;
  }
  // Only up to the terminator: a module not built here may hand out a
  // shorter block.
  char* to = out_room(run->out, encode_block_size + 1);
  size_t n = bounded_length(token, encode_block_size);
  memcpy(to, token, n);
  to[n] = run->options->zero_terminated ? '\0' : '\n';
  out_used(run->out, n + 1);
  run->release(token);
  return exit_done;
}

// hex_record writes the whole text of block in hex, a record of output.
HOST_NOINLINE void hex_record(codec_run* run, const char* block) {
  std::string& record = run->record;
  record.clear();
  append_hex(&record, block, text_limit);
  out_record(run->out, record, run->options->zero_terminated);
}

int decode_one(void* context, char* token, size_t, const place&) {
  codec_run* run = static_cast<codec_run*>(context);
  if (run->out->failed) return exit_error;  // no one reads the results any more
  char* block = run->decode(token);
  if (block == nullptr) {
    out_flush(run->out);
    null_block("decode");
    return exit_failed;
  }
  if (run->options->hex) {
    hex_record(run, block);
  } else {
    static_assert(escaped_size_most(text_limit) + 1 <= output_room_most, "a text fits the room");
    char* to = out_room(run->out, escaped_size_most(text_limit) + 1);
    // Only up to the terminator: a module not built here may hand out a
    // shorter block.
    size_t length = bounded_length(block, text_limit), n = length;
    if (run->options->zero_terminated) {
      memcpy(to, block, length);
    } else {
      n = escape_into(to, block, length);
    }
    to[n] = run->options->zero_terminated ? '\0' : '\n';
    out_used(run->out, n + 1);
  }
  run->release(block);
  return exit_done;
}

int verify_one(void* context, char* token, size_t, const place& where) {
  codec_run* run = static_cast<codec_run*>(context);
  if (run->out->failed) return exit_error;  // no one reads the results any more
  std::string fault;
  token_verdict verdict =
      check_token(token, run->encode, run->decode, run->release, run->options->any_bytes, &run->text,
                  &fault);
  if (verdict == token_no_block) {
    out_flush(run->out);
    null_block(fault.c_str());
    return exit_failed;
  }
  if (verdict == token_valid) {
    run->valid++;
    if (!run->options->quiet) out_record(run->out, "valid", run->options->zero_terminated);
  } else {
    run->invalid++;
    if (!run->options->quiet) {
      out_record(run->out, "invalid: " + place_text(where) + ": " + fault,
                 run->options->zero_terminated);
    }
  }
  return exit_done;
}

template <item_handler item>
int run_codec(const host_options& options, const std::vector<std::string>& operands,
              const char* command, const char* what, codec_run* run, output* out) {
  bound_module module;
  if (!open_module(options, &module)) return exit_error;
  run->options = &options;
  run->out = out;
  run->release = module.release;
  bool need_encode = item != decode_one;
  bool need_decode = item != encode_one;
  std::string why;
  int status = exit_error;
  if ((!need_encode || (run->encode = codec_entry(module, "encode", &why)) != nullptr) &&
      (!need_decode || (run->decode = codec_entry(module, "decode", &why)) != nullptr)) {
    status = each_input<item>(command, what, operands, options.literal_from, options.zero_terminated,
                              run, out);
  } else {
    complain(why);
  }
  out_flush(out);
  unbind_module(&module);
  return status;
}

std::string pointer_column(const bound_function& f) {
  if (!f.name_readable) return "-";
  if (f.export_address == nullptr) return "no export " + f.name;
  if (f.export_address != reinterpret_cast<void*>(f.function)) return "not the export " + f.name;
  return "the export " + f.name;
}

std::string padded(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string escaped(const std::string& s) {
  std::string e;
  append_escaped(&e, s.data(), s.size());
  return e;
}

std::string json_string(const std::string& s) {
  std::string j;
  append_json_string(&j, s.data(), s.size());
  return j;
}

// key_check is the module's key check, or empty when its encode cannot be
// called or makes no token.
std::string key_check(const bound_module& module) {
  std::string why;
  vorla_codec_fn encode = codec_entry(module, "encode", &why);
  if (encode == nullptr) return "";
  char* token = encode("");
  if (token == nullptr) return "";
  std::string check;
  if (token_form_fault(token).empty()) check.assign(token + key_check_at, key_check_length);
  module.release(token);
  return check;
}

void info_text(const bound_module& module, const std::string& check, output* out) {
  out_line(out, "module     " + module.path);
  if (module.record_readable) {
    out_line(out, "name       " + (module.name_readable ? escaped(module.name) : "-"));
    out_line(out, "functions  " + std::to_string(module.function_count));
  }
  if (!check.empty()) {
    out_line(out, "key check  " + check);
    out_line(out, check == development_key_check
                      ? "key        development key: the published pair, anyone can read its tokens"
                      : "key        its own, not the development pair");
  }
  if (module.functions.empty()) return;
  size_t width = 10;
  for (const bound_function& f : module.functions) {
    if (f.name_readable && f.name.size() + 2 > width) width = f.name.size() + 2;
  }
  out_line(out, "");
  out_line(out, padded("function", width) + "arguments  type  table pointer");
  for (const bound_function& f : module.functions) {
    std::string type = f.type_readable ? escaped(f.type_string) : "-";
    out_line(out, padded(f.name_readable ? escaped(f.name) : "-", width) +
                      padded(std::to_string(f.argument_count), 11) + padded(type, 6) +
                      (f.function == nullptr ? "null" : pointer_column(f)));
  }
}

void info_json(const bound_module& module, const std::string& check, output* out) {
  std::string j = "{\"path\":" + json_string(module.path);
  j += ",\"name\":" + (module.name_readable ? json_string(module.name) : "null");
  j += ",\"functions\":[";
  for (size_t i = 0; i < module.functions.size(); i++) {
    const bound_function& f = module.functions[i];
    j += i ? ",{" : "{";
    j += "\"name\":" + (f.name_readable ? json_string(f.name) : "null");
    j += ",\"argument_count\":" + std::to_string(f.argument_count);
    j += ",\"type_string\":" + (f.type_readable ? json_string(f.type_string) : "null");
    j += "}";
  }
  j += "],\"key_check\":" + (check.empty() ? "null" : json_string(check));
  j += ",\"development_key\":";
  j += check.empty() ? "null" : check == development_key_check ? "true" : "false";
  j += ",\"problems\":[";
  bool first = true;
  for (const std::vector<std::string>* list : {&module.faults, &module.deviations}) {
    for (const std::string& problem : *list) {
      j += (first ? "" : ",") + json_string(problem);
      first = false;
    }
  }
  j += "]}";
  out_line(out, j);
}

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

}  // namespace

namespace {
bool error_lost = false;
}

void complain(const std::string& message) {
  std::string line = "vorla-host: " + message + "\n";
  if (fwrite(line.data(), 1, line.size(), stderr) != line.size() || fflush(stderr) != 0) error_lost = true;
}

bool error_output_lost() { return error_lost; }

int run_info(const host_options& options, output* out) {
  bound_module module;
  if (!open_module(options, &module)) return exit_error;
  std::string check = key_check(module);
  if (options.json) {
    info_json(module, check, out);
  } else {
    info_text(module, check, out);
  }
  out_flush(out);
  for (const std::string& fault : module.faults) complain("info: the record does not fit: " + fault);
  for (const std::string& deviation : module.deviations) complain("info: " + deviation);
  bool as_expected = module.faults.empty() && module.deviations.empty();
  unbind_module(&module);
  return as_expected ? exit_done : exit_failed;
}

// encode_prompted reads one text at the terminal, twice, and prints its token.
int encode_prompted(const host_options& options, const std::vector<std::string>& texts, output* out) {
  if (!texts.empty() || options.escaped || options.hex || options.zero_terminated) {
    complain("encode: --prompt reads one text at the terminal and takes no TEXT, --escaped, --hex or -z");
    return exit_error;
  }
  std::string text, again, why;
  if (!read_secret("Text: ", &text, &why) || !read_secret("Again: ", &again, &why)) {
    complain("encode: --prompt: " + why);
    return exit_error;
  }
  if (text != again) {
    complain("encode: --prompt: the two texts differ; nothing encoded");
    return exit_error;
  }
  if (text.empty()) {
    complain("encode: --prompt: an empty text; nothing encoded");
    return exit_error;
  }
  if (text.find('\0') != std::string::npos) {
    complain("encode: --prompt: the text holds a zero byte, which would cut it short");
    return exit_error;
  }
  std::vector<std::string> one = {text};
  host_options literal = options;
  literal.prompt = false;
  literal.literal_from = 0;
  codec_run run{};
  int status = run_codec<encode_one>(literal, one, "encode", "TEXT", &run, out);
  // The text typed goes with the strings that held it.
  std::fill(text.begin(), text.end(), '\0');
  std::fill(again.begin(), again.end(), '\0');
  std::fill(one[0].begin(), one[0].end(), '\0');
  return status;
}

int run_encode(const host_options& options, const std::vector<std::string>& texts, output* out) {
  if (options.prompt) return encode_prompted(options, texts, out);
  codec_run run{};
  return run_codec<encode_one>(options, texts, "encode", "TEXT", &run, out);
}

int run_decode(const host_options& options, const std::vector<std::string>& tokens, output* out) {
  codec_run run{};
  return run_codec<decode_one>(options, tokens, "decode", "TOKEN", &run, out);
}

int run_verify(const host_options& options, const std::vector<std::string>& tokens, output* out) {
  codec_run run{};
  int status = run_codec<verify_one>(options, tokens, "verify", "TOKEN", &run, out);
  if (run.encode != nullptr && run.decode != nullptr) {
    complain("verify: " + std::to_string(run.valid) + " valid, " + std::to_string(run.invalid) +
             " invalid");
  }
  return status == exit_done && run.invalid > 0 ? exit_failed : status;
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
  if (f == nullptr) {
    complain(why);
    unbind_module(&module);
    return exit_error;
  }

  // Writable copies: the module may write to any argument it is given, as
  // test writes a source into a destination, so every copy can take all
  // the arguments together.
  size_t total = 1;
  for (size_t i = 1; i < operands.size(); i++) total += operands[i].size();
  std::vector<std::vector<char>> buffers;
  for (size_t i = 1; i < operands.size(); i++) {
    buffers.emplace_back(total, '\0');
    memcpy(buffers.back().data(), operands[i].data(), operands[i].size());
  }
  if (supply_destination) buffers.emplace_back(total > destination_least ? total : destination_least, '\0');
  char* arguments[most_arguments] = {};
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
    uintptr_t at = reinterpret_cast<uintptr_t>(result);
    for (const std::vector<char>& b : buffers) {
      uintptr_t start = reinterpret_cast<uintptr_t>(b.data());
      if (at >= start && at - start < b.size()) within = &b;
    }
    size_t length = within ? bounded_length(result, size_t(within->data() + within->size() - result))
                           : strlen(result);
    std::string line;
    append_escaped(&line, result, length);
    out_line(out, line);
    if (within == nullptr) module.release(result);
  }
  out_flush(out);
  unbind_module(&module);
  return status;
}
