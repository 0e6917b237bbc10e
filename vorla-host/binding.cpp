#include "binding.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "system/files.h"
#include "system/memory.h"

namespace {

// A record listing more functions than this is taken as garbage rather than
// read entry by entry through memory that may not be a table.
constexpr uint16_t most_functions = 64;
// Names and type strings longer than this count as unterminated.
constexpr size_t longest_string = 255;
// Readability is decided per page; no page is smaller than this.
constexpr uintptr_t page_size = 4096;

struct expected_function {
  const char* name;
  uint16_t argument_count;
};

// Matched by name, so order does not matter here. The count is the one the record must state;
// codec_entry hands out only functions with a count of 1, which leaves out test.
const expected_function expected_functions[] = {{"encode", 1}, {"decode", 1}, {"test", 2}};
const char expected_name[] = "VORLA";
const char expected_type[] = "AA";


std::string address_text(const void* p) {
  char text[32];
  snprintf(text, sizeof text, "%p", p);
  return text;
}

// read_string copies the zero-terminated string at address into *out, or
// fails saying why it cannot. A page is readable as a whole, so one byte
// checked per page is enough, and the string is then read in place: never
// past its terminator, which a copy in larger pieces would do.
failure read_string(const char* address, std::string* out) {
  out->clear();
  if (address == nullptr) return fail(failure_binding, "is a null pointer");
  const char* at = address;
  while (out->size() <= longest_string) {
    char first;
    if (!readable_copy(at, &first, 1)) {
      return fail(failure_binding, "points to unreadable memory (" + address_text(at) + ")");
    }
    // The bytes left in this page: an address 4080 bytes into its page gives 16, and the next
    // round starts on a page boundary with a new probe.
    size_t piece = size_t(page_size - reinterpret_cast<uintptr_t>(at) % page_size);
    // The cap lets 256 bytes be looked at in all, so a string of 255 characters still has its
    // terminator seen, while one of 256 falls out of the loop and fails.
    if (piece > longest_string + 1 - out->size()) piece = longest_string + 1 - out->size();
    size_t n = strnlen(at, piece);
    out->append(at, n);
    // Stopping short of the piece means that strnlen met the terminator; a full piece means the
    // string goes on.
    if (n < piece) return succeeded();
    at += piece;
  }
  return fail(failure_binding, "has no terminator within " + std::to_string(longest_string) + " bytes");
}

// Bytes of 0x80 and above fail whether char is signed (they are negative) or unsigned (they exceed
// 0x7e). An empty string counts as not printable.
bool printable(const std::string& s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return !s.empty();
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Copies the table entry by entry into module->functions and notes faults on the way. The caller
// has already bounded function_count and ruled out a null table. An entry with a bad name, type
// string or address is still kept, so one pass reports all its faults.
void read_table(bound_module* module, const BIND_FUNCTION* table) {
  for (uint16_t i = 0; i < module->function_count; i++) {
    const std::string which = "function " + std::to_string(i + 1);
    BIND_FUNCTION entry;
    if (!readable_copy(table + i, &entry, sizeof entry)) {
      module->faults.push_back(which + ": its table entry is unreadable (" +
                               address_text(table + i) + ")");
      // Ends the whole pass, so functions can hold fewer entries than function_count.
      return;
    }
    bound_function f{};
    f.function = entry.function;
    f.argument_count = entry.argument_count;
    const failure name_read = read_string(entry.name, &f.name);
    f.name_readable = !failed(name_read);
    if (!f.name_readable) module->faults.push_back(which + ": its name " + what_of(name_read));
    const failure type_read = read_string(entry.type_string, &f.type_string);
    f.type_readable = !failed(type_read);
    if (!f.type_readable) module->faults.push_back(which + ": its type string " + what_of(type_read));
    const std::string label = f.name_readable ? f.name : which;
    if (f.function == nullptr) module->faults.push_back(label + ": its entry address is null");
    // A failed read_string can leave part of a name behind, so the export is looked up only for a
    // name read to its end. A missing export is no fault; check_expectations notes it.
    if (f.name_readable) {
      if (!printable(f.name)) module->faults.push_back(which + ": its name is not printable text");
      f.export_address = module_symbol(module->library, f.name.c_str());
    }
    module->functions.push_back(f);
  }
}

// check_expectations notes where a readable record differs from the record
// VORLA's hosts are written against.
void check_expectations(bound_module* module) {
  std::vector<std::string>& d = module->deviations;
  for (size_t i = 0; i < sizeof module->leading; i++) {
    if (module->leading[i] != 0) {
      d.push_back("leading byte " + std::to_string(i + 1) + " is " +
                  std::to_string(module->leading[i]) + ", not zero");
    }
  }
  if (module->name_readable && module->name != expected_name) {
    d.push_back("the module calls itself " + quoted(module->name) + ", not " + quoted(expected_name));
  }
  const size_t expected_count = sizeof expected_functions / sizeof expected_functions[0];
  if (module->function_count != expected_count) {
    d.push_back("the record lists " + std::to_string(module->function_count) +
                " functions; a host expects " + std::to_string(expected_count) +
                " (encode, decode, test)");
  }
  for (const expected_function& e : expected_functions) {
    const bound_function* f = find_function(*module, e.name);
    if (f == nullptr) {
      d.push_back("no function named " + std::string(e.name));
    } else if (f->argument_count != e.argument_count) {
      d.push_back(f->name + " takes " + std::to_string(f->argument_count) + " arguments, not " +
                  std::to_string(e.argument_count));
    }
  }
  for (size_t i = 0; i < module->functions.size(); i++) {
    const bound_function& f = module->functions[i];
    if (!f.name_readable) continue;
    bool known = false;
    for (const expected_function& e : expected_functions) known = known || f.name == e.name;
    if (!known) d.push_back("unexpected function " + quoted(f.name));
    // Looks only at earlier entries, so a pair is noted once, at its second member.
    for (size_t j = 0; j < i; j++) {
      if (module->functions[j].name_readable && module->functions[j].name == f.name) {
        d.push_back("function " + f.name + " is listed twice");
      }
    }
    if (f.type_readable && f.type_string != expected_type) {
      d.push_back(f.name + " has type string " + quoted(f.type_string) + ", not " +
                  quoted(expected_type));
    }
    // The table and the export list are two routes to the same function, and a host may take
    // either, so they are compared by address.
    if (f.export_address == nullptr) {
      d.push_back(f.name + " is not exported under its name");
    } else if (f.export_address != reinterpret_cast<void*>(f.function)) {
      d.push_back(f.name + ": the table pointer is not the export of that name");
    }
  }
}

}  // namespace

bool readable_copy(const void* address, void* out, size_t n) {
  // Piece by piece within pages, so that no piece is partly readable.
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  char* to = static_cast<char*>(out);
  while (n > 0) {
    size_t piece = size_t(page_size - at % page_size);
    if (piece > n) piece = n;
    if (!probe_copy(reinterpret_cast<const void*>(at), to, piece)) return false;
    at += piece;
    to += piece;
    n -= piece;
  }
  return true;
}

namespace {

// Wraps free in a function with the VORLA_CALL convention, so that it can stand in
// module->release.
void VORLA_CALL release_with_free(void* block) { free(block); }

}  // namespace

failure bind_module(const std::string& path, bound_module* module) {
  *module = bound_module{};
  // Set before anything can fail, so release is callable after every outcome; a module that
  // exports vorla_free replaces it below.
  module->release = release_with_free;
  module->path = path;
  // A folder, or a file that is not there, gets a plain cause, the same on
  // every system.
  if (module_is_folder(path)) return fail(failure_binding, "cannot load " + path + ": a folder, not a module");
  if (!file_readable(path)) return fail(failure_binding, "cannot load " + path + ": no such file, or not readable");
  const load_result loaded = module_open(path, &module->library);
  if (loaded.status != module_loaded) return fail(failure_binding, "cannot load " + path + ": " + loaded.cause);
  module->path = module->library.path;
  if (void* release = module_symbol(module->library, "vorla_free")) {
    module->release = reinterpret_cast<vorla_free_fn>(release);
  }
  auto bind = reinterpret_cast<vorla_bind_fn>(module_symbol(module->library, "MAGIC_BIND"));
  if (bind == nullptr) {
    // The one failure after loading, so the library is closed here. Every later return succeeds
    // and leaves it open for the caller to unbind.
    unbind_module(module);
    return fail(failure_binding, path + " exports no MAGIC_BIND: not a module a host can bind");
  }

  const BIND_MODULE* record = bind();
  module->record = record;
  BIND_MODULE copy;
  if (record == nullptr) {
    module->faults.push_back("MAGIC_BIND returned a null record");
    return succeeded();
  }
  // The checks below work on this local copy, so the record itself is read only once.
  if (!readable_copy(record, &copy, sizeof copy)) {
    module->faults.push_back("MAGIC_BIND returned an unreadable record (" + address_text(record) + ")");
    return succeeded();
  }
  module->record_readable = true;
  memcpy(module->leading, copy.leading, sizeof module->leading);
  module->function_count = copy.function_count;
  const failure name_read = read_string(copy.name, &module->name);
  module->name_readable = !failed(name_read);
  if (!module->name_readable) module->faults.push_back("the module name " + what_of(name_read));

  // The count is judged before the table pointer is used: 0 or 65 is refused without touching the
  // table, while 64 is read and then noted as a deviation.
  if (copy.function_count == 0) {
    module->faults.push_back("the record lists no functions");
  } else if (copy.function_count > most_functions) {
    module->faults.push_back("the record lists " + std::to_string(copy.function_count) +
                             " functions, more than the " + std::to_string(most_functions) +
                             " a record can plausibly hold");
  } else if (copy.functions == nullptr) {
    module->faults.push_back("the function table is a null pointer");
  } else {
    read_table(module, copy.functions);
  }
  // Against a record a host cannot use, a list of differences would only repeat the faults.
  if (module->faults.empty()) check_expectations(module);
  return succeeded();
}

void unbind_module(bound_module* module) { module_close(&module->library); }

// Gives the first entry of that name, or null. The pointer is into module.functions and lasts only
// as long as that vector is left unchanged.
const bound_function* find_function(const bound_module& module, const char* name) {
  for (const bound_function& f : module.functions) {
    if (f.name_readable && f.name == name) return &f;
  }
  return nullptr;
}

failure function_entry(const bound_module& module, const char* name, const bound_function** entry) {
  *entry = nullptr;
  if (!module.faults.empty()) {
    return fail(failure_binding, module.path + ": the record does not fit: " + module.faults.front());
  }
  *entry = find_function(module, name);
  if (*entry == nullptr) {
    std::string names;
    for (const bound_function& g : module.functions) names += (names.empty() ? "" : ", ") + g.name;
    return fail(failure_binding, module.path + ": no function " + name + " in the table (it lists " + names + ")");
  }
  return succeeded();
}

failure codec_function(const bound_module& module, const char* name, vorla_codec_fn* function) {
  *function = nullptr;
  const bound_function* f;
  failure found = function_entry(module, name, &f);
  if (failed(found)) return found;
  if (f->argument_count != 1) {
    return fail(failure_binding, module.path + ": " + name + " takes " + std::to_string(f->argument_count) +
                                     " arguments in the table, where a host passes 1");
  }
  *function = reinterpret_cast<vorla_codec_fn>(f->function);
  return succeeded();
}
