// Binding a module as a host does: load it, call MAGIC_BIND, read the record
// and its function table. Every read of the module's memory is checked
// first, so a broken record gives a message instead of a crash.
#ifndef VORLA_HOST_BINDING_H
#define VORLA_HOST_BINDING_H

#include <stdint.h>

#include <string>
#include <vector>

#include "failure.h"
#include "loader.h"
#include "plugin/bind.h"

// bound_function is one table entry, copied out of the module.
struct bound_function {
  bool name_readable;
  std::string name;
  void (*function)(void);
  uint16_t argument_count;
  bool type_readable;
  std::string type_string;
  void* export_address;  // the export named name, or null
};

// bound_module is what a host learns from MAGIC_BIND. faults say why a host
// cannot use the record; deviations say where a usable record differs from
// what VORLA's hosts expect.
struct bound_module {
  loaded_module library;
  std::string path;  // the full path of the file loaded
  const void* record;
  bool record_readable;
  uint8_t leading[10];
  uint16_t function_count;
  bool name_readable;
  std::string name;
  std::vector<bound_function> functions;  // the entries read, in table order
  std::vector<std::string> faults;
  std::vector<std::string> deviations;
  // release releases a result the module returned: its vorla_free, or the C
  // runtime's free for a module without one.
  vorla_free_fn release;
};

// bind_module loads path and reads its record. It fails when the file does
// not load or exports no MAGIC_BIND; otherwise whatever is wrong with the
// record is in module->faults and module->deviations.
failure bind_module(const std::string& path, bound_module* module);

void unbind_module(bound_module* module);

// find_function is the entry named name, or null.
const bound_function* find_function(const bound_module& module, const char* name);

// function_entry gives the entry named name in a record that fits.
failure function_entry(const bound_module& module, const char* name, const bound_function** entry);

// codec_function gives the table's function name, taking one argument.
failure codec_function(const bound_module& module, const char* name, vorla_codec_fn* function);

// readable_copy copies n bytes at address into out when this process may
// read them all, and otherwise returns false without touching them.
bool readable_copy(const void* address, void* out, size_t n);

#endif
