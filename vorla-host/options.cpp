#include "options.h"

#include <string.h>

#include <algorithm>

#if !defined(VORLA_MODULE_FILE)
#error "VORLA_MODULE_FILE must be the module's file name"
#endif

namespace {

// By row, as read_common_option takes them.
enum common_option { option_module, option_help, option_version };
// Where the installed tool looks next, where it is installed elsewhere
// than its module.
#if defined(VORLA_INSTALLED_MODULE)
#define INSTALLED_MODULE_HELP ", else\n" VORLA_INSTALLED_MODULE " from its folder"
#else
#define INSTALLED_MODULE_HELP ""
#endif

const option_row common_rows[] = {
    {"-m", "--module", "PATH",
     "the module to bind, exactly that file, relative to the\n"
     "current folder (default: " VORLA_MODULE_FILE " beside vorla-host" INSTALLED_MODULE_HELP ")"},
    {"-h", "--help", nullptr, "this help; after a command, that command's"},
    {"-V", "--version", nullptr, "the version of vorla-host"},
};

std::string label_of(const option_row& row) {
  std::string label = row.short_name != nullptr ? std::string(row.short_name) + ", " : "";
  label += row.long_name;
  if (row.value_name != nullptr) label += std::string(" ") + row.value_name;
  return label;
}

// take_option takes argv[*i] when it names row, with its value where the row
// takes one (after "=", or the next argument: then *i moves past it), and
// sets *taken. A value is never empty: a missing one is a usage error of the
// command named (null: before any).
failure take_option(const option_row& row, int argc, char** argv, int* i, const char* in, std::string* value,
                    bool* taken) {
  const std::string a = argv[*i];
  const bool named = a == row.long_name || (row.short_name != nullptr && a == row.short_name);
  *taken = named;
  if (row.value_name == nullptr) return succeeded();
  const size_t n = strlen(row.long_name);
  std::string given;
  if (named) {
    if (*i + 1 < argc) given = argv[++*i];
  } else if (a.size() > n && a.compare(0, n, row.long_name) == 0 && a[n] == '=') {
    *taken = true;
    given = a.substr(n + 1);
  } else {
    return succeeded();
  }
  if (given.empty()) return usage_error("option " + (named ? a : a.substr(0, n)) + " needs " + row.value_name, in);
  *value = given;
  return succeeded();
}

}  // namespace

const option_table common_options = table_of(common_rows);

std::string option_list(option_table options) {
  size_t widest = 0;
  for (size_t r = 0; r < options.count; r++) widest = std::max(widest, label_of(options.rows[r]).size());
  // Margin, widest label and gap: with "-m, --module PATH" (17) as the widest, help starts at
  // column 21, and the lines after a newline in it are indented by the same 21 spaces.
  const std::string indent(2 + widest + 2, ' ');
  std::string list;
  for (size_t r = 0; r < options.count; r++) {
    const std::string label = label_of(options.rows[r]);
    list += "  " + label + std::string(widest + 2 - label.size(), ' ');
    for (const char* at = options.rows[r].help; *at != '\0'; at++) {
      list += *at;
      if (*at == '\n') list += indent;
    }
    list += '\n';
  }
  return list;
}

failure usage_error(const std::string& message, const char* command_name) {
  std::string see = command_name ? std::string("vorla-host ") + command_name + " --help" : "vorla-host --help";
  return fail(failure_usage, message + "; see '" + see + "'");
}

failure read_common_option(int argc, char** argv, int* i, const char* command_name, std::string* module_path,
                           bool* help, bool* version, bool* taken) {
  for (size_t r = 0; r < common_options.count; r++) {
    // module_path is passed for every row, but only a row with a value_name writes to it.
    failure f = take_option(common_rows[r], argc, argv, i, command_name, module_path, taken);
    if (failed(f)) return f;
    if (!*taken) continue;
    if (r == option_help) *help = true;
    if (r == option_version) *version = true;
    return f;
  }
  return succeeded();
}

failure read_options(const command_args& args, command_line* line, output* out) {
  line->module_path = args.module_path;
  line->operands.clear();
  line->literal_from = args.operands_only ? 0 : size_t(-1);
  line->answered = false;
  line->given.assign(args.options.count, false);
  line->values.assign(args.options.count, std::string());
  bool help = args.help_asked;
  bool version = args.version_asked;
  bool operands_only = args.operands_only;
  const char* in = args.name;
  // Operands may be secrets (encode's texts): made in place, in room made
  // first, so that no copy of one is left behind.
  line->operands.reserve(size_t(args.argc));
  for (int i = args.next; i < args.argc; i++) {
    const char* given = args.argv[i];
    if (operands_only || given[0] != '-' || given[1] == '\0') {
      line->operands.emplace_back(given);
      continue;
    }
    const std::string a = given;
    if (a == "--") {
      operands_only = true;
      line->literal_from = line->operands.size();
      continue;
    }
    // No command's option is named as a common one, so the common ones go first.
    bool taken;
    failure f = read_common_option(args.argc, args.argv, &i, in, &line->module_path, &help, &version, &taken);
    for (size_t r = 0; !failed(f) && !taken && r < args.options.count; r++) {
      f = take_option(args.options.rows[r], args.argc, args.argv, &i, in, &line->values[r], &taken);
      if (taken) line->given[r] = true;
    }
    if (failed(f)) return f;
    if (!taken) return usage_error("unknown option '" + a + "'", in);
  }
  const std::string text = version ? "vorla-host " VORLA_VERSION "\n" : help ? args.help : "";
  if (!text.empty()) {
    out_append(out, text.data(), text.size());
    line->answered = true;
  }
  return succeeded();
}
