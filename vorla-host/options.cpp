#include "options.h"

#include <string.h>

failure usage_error(const std::string& message, const char* command_name) {
  std::string see = command_name ? std::string("vorla-host ") + command_name + " --help" : "vorla-host --help";
  return fail(failure_usage, message + "; see '" + see + "'");
}

failure read_common_option(int argc, char** argv, int* i, const char* command_name, std::string* module_path,
                           bool* help, bool* version, bool* taken) {
  const std::string a = argv[*i];
  *taken = true;
  if (a == "-m" || a == "--module") {
    if (*i + 1 == argc) return usage_error("option " + a + " needs a PATH", command_name);
    *module_path = argv[++*i];
    if (module_path->empty()) return usage_error("option " + a + " needs a PATH", command_name);
  } else if (a.compare(0, 9, "--module=") == 0) {
    *module_path = a.substr(9);
    if (module_path->empty()) return usage_error("option --module needs a PATH", command_name);
  } else if (a == "-h" || a == "--help") {
    *help = true;
  } else if (a == "-V" || a == "--version") {
    *version = true;
  } else {
    *taken = false;
  }
  return succeeded();
}

namespace {

// read_value takes option a (argument i of argv), where it names one of
// values, with its value (the next argument, or after "="): *taken says
// whether it did.
failure read_value(const std::vector<value_option>& values, const std::string& a, int argc, char** argv, int* i,
                   const char* in, bool* taken) {
  *taken = false;
  for (const value_option& v : values) {
    const std::string n = v.name;
    std::string value;
    if (a == n && *i + 1 < argc) {
      value = argv[++*i];
    } else if (a.compare(0, n.size() + 1, n + "=") == 0) {
      value = a.substr(n.size() + 1);
    } else if (a != n) {
      continue;
    }
    if (value.empty()) return usage_error("option " + n + " needs a PATH", in);
    *v.value = value;
    *taken = true;
  }
  return succeeded();
}

// read_flag sets the flag option a names; false where it names none.
bool read_flag(const std::vector<flag_option>& flags, const std::string& a) {
  bool known = false;
  for (const flag_option& f : flags) {
    if (a == f.long_name || (f.short_name != nullptr && a == f.short_name)) {
      *f.flag = true;
      known = true;
    }
  }
  return known;
}

}  // namespace

failure read_options(const command_args& args, const std::vector<flag_option>& flags,
                     const std::vector<value_option>& values, command_line* line, output* out) {
  line->module_path = args.module_path;
  line->operands.clear();
  line->literal_from = args.operands_only ? 0 : size_t(-1);
  line->answered = false;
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
    // No value option is named as a common one, so the common ones go first.
    bool taken;
    failure f = read_common_option(args.argc, args.argv, &i, in, &line->module_path, &help, &version, &taken);
    if (!failed(f) && !taken) f = read_value(values, a, args.argc, args.argv, &i, in, &taken);
    if (failed(f)) return f;
    if (!taken && !read_flag(flags, a)) {
      return usage_error("unknown option '" + a + "'" + (in ? std::string(" for ") + in : ""), in);
    }
  }
  const char* text = version ? "vorla-host " VORLA_VERSION "\n" : help ? args.help : nullptr;
  if (text != nullptr) {
    out_append(out, text, strlen(text));
    line->answered = true;
  }
  return succeeded();
}
