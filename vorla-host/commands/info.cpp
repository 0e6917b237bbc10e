// vorla-host info: the module's record as a host reads it, its key check.
#include <stdio.h>
#include <string.h>

#include "report_json.h"
#include "binding.h"
#include "commands.h"
#include "module.h"
#include "reports.h"
#include "plugin/bind.h"
#include "text_forms.h"
#include "verify.h"

namespace {

// The key check is characters 6 to 13 of the token of the empty text: it
// tells keys apart and, being ciphertext, reveals neither key nor vector.
constexpr size_t key_check_at = 5;
// Offsets count from 0, so the check is token[5] up to and including token[12], which are
// characters 6 to 13.
constexpr size_t key_check_length = 8;
// The key check of the development pair, key
// 2b7e151628aed2a6abf7158809cf4f3c and vector 000102030405060708090a0b0c0d0e0f.
const char development_key_check[] = "UP5nzJlt";

// The order of the tests matters: without a readable name there is nothing to look up or print,
// and a missing export has to be told apart before the comparison, which would otherwise call it a
// different function. A null table pointer is not handled here; info_text prints "null" for it and
// does not call this.
std::string pointer_column(const bound_function& f) {
  if (!f.name_readable) return "-";
  if (f.export_address == nullptr) return "no export " + f.name;
  if (f.export_address != reinterpret_cast<void*>(f.function)) return "not the export " + f.name;
  return "the export " + f.name;
}

// Pads on the right only. A string already as wide as the column or wider comes back whole, so a
// long value pushes the rest of its row along and loses no characters.
std::string padded(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string escaped(const std::string& s) {
  std::string e;
  append_escaped(&e, s.data(), s.size());
  return e;
}

// key_check is the module's key check, or empty when its encode cannot be
// called or makes no token.
std::string key_check(const bound_module& module) {
  vorla_codec_fn encode;
  if (failed(codec_function(module, "encode", &encode))) return "";
  char* token = encode("");
  if (token == nullptr) return "";
  std::string check;
  if (token_formed(token)) check.assign(token + key_check_at, key_check_length);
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
  // A record that lists no functions gets no blank line and no table heading.
  if (module.functions.empty()) return;
  // 10 is the heading "function" (8) plus two spaces. A longer name widens the column: one of 12
  // bytes makes it 14.
  size_t width = 10;
  for (const bound_function& f : module.functions) {
    if (f.name_readable && f.name.size() + 2 > width) width = f.name.size() + 2;
  }
  out_line(out, "");
  out_line(out, padded("function", width) + "arguments  type  table pointer");
  for (const bound_function& f : module.functions) {
    std::string type = f.type_readable ? escaped(f.type_string) : "-";
    // 11 and 6 are the widths of the headings "arguments" and "type" with the two spaces after
    // each, so change them together with the heading line.
    out_line(out, padded(f.name_readable ? escaped(f.name) : "-", width) +
                      padded(std::to_string(f.argument_count), 11) + padded(type, 6) +
                      (f.function == nullptr ? "null" : pointer_column(f)));
  }
}

// What could not be read is null here, where info_text prints "-", so a reader can tell it from a
// real name of "-". The table pointers have no member of their own.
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
  // Three outcomes: null when there is no key check to compare, otherwise true or false.
  j += check.empty() ? "null" : check == development_key_check ? "true" : "false";
  j += ",\"problems\":[";
  // One flag serves both lists, so a comma also falls between the last fault and the first
  // deviation: one fault and two deviations give two commas.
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

const char info_usage[] =
    "usage: vorla-host [--module PATH] info [--json]\n"
    "\n"
    "Prints the full path of the module loaded, its name, its key check and, for\n"
    "each function its record lists, the name, argument count and type string,\n"
    "and whether the table's pointer is the function the module exports under\n"
    "that name.\n"
    "\n"
    "The key check is characters 6 to 13 of the module's token for the empty\n"
    "text: modules with the same key check hold the same key and vector, and it\n"
    "reveals neither. A module that holds the published development pair is\n"
    "named as such (\"development key\"): anyone can read its tokens.\n"
    "\n";

// The value is the index of the option's row in info_options and of its entry in line.given, so
// keep both in the same order.
enum info_option { info_json_object };
const option_row info_options[] = {
    {nullptr, "--json", nullptr,
     "one JSON object: path, name, functions (each with name,\n"
     "argument_count, type_string), key_check, development_key and\n"
     "problems"},
};

const char info_notes[] =
    "\n"
    "Each fault of the record is said on standard error, where it is not what\n"
    "a host expects: unreadable, a function count out of reason, names or type\n"
    "strings unreadable, or anything but \"VORLA\" with encode (1 argument),\n"
    "decode (1) and test (2), type \"AA\", each the export of its name.\n";

failure run_info(const command_args& args, output* out, const report_sink& reports) {
  command_line line;
  failure f = read_options(args, &line, out);
  if (failed(f) || line.answered) return f;
  const bool json = line.given[info_json_object];
  if (!line.operands.empty()) return usage_error("takes no arguments", args.name);
  bound_module module;
  f = bind_module_named(line.module_path, &module);
  if (failed(f)) return f;
  std::string check = key_check(module);
  if (json) {
    info_json(module, check, out);
  } else {
    info_text(module, check, out);
  }
  out_flush(out);
  for (const std::string& fault : module.faults) report(reports, "the record does not fit: " + fault);
  for (const std::string& deviation : module.deviations) report(reports, deviation);
  bool as_expected = module.faults.empty() && module.deviations.empty();
  unbind_module(&module);
  return ended_with(as_expected ? failure_none : failure_check);
}

}  // namespace

const command info_command = {"info", "", "the module's path, name, key check and functions", info_usage,
                              table_of(info_options), info_notes,
                              {"the record is what a host expects", "a fault in it",
                               "an error (wrong arguments, a module that does not load or bind)", nullptr},
                              run_info};
