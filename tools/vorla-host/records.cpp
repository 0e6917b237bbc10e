#include "records.h"

#include <string.h>

namespace {

// Input is read in pieces of this size; the buffer holds one piece beyond
// the longest record, its CR and LF, and the terminator of a last record.
constexpr size_t input_piece = size_t(1) << 16;
constexpr size_t buffer_size = record_limit + 2 + input_piece + 1;

}  // namespace

void record_reader_init(record_reader* reader, read_fn read, void* source, bool zero_terminated) {
  reader->read = read;
  reader->source = source;
  reader->zero_terminated = zero_terminated;
  // Not cleared: only bytes read into it are ever looked at.
  reader->buffer.reset(new char[buffer_size]);
  reader->start = 0;
  reader->end = 0;
  reader->searched = 0;
  reader->at_end = false;
  reader->number = 0;
}

record_status next_record(record_reader* reader, char** record, size_t* length) {
  const char separator = reader->zero_terminated ? '\0' : '\n';
  for (;;) {
    char* base = reader->buffer.get();
    char* first = base + reader->start;
    size_t have = reader->end - reader->start;
    // What an earlier call searched holds no separator; only new bytes are looked at.
    char* found = static_cast<char*>(memchr(first + reader->searched, separator, have - reader->searched));
    if (found != nullptr || reader->at_end) {
      if (found == nullptr && have == 0) return record_end;
      size_t n = found != nullptr ? size_t(found - first) : have;
      // Only a line that ends in LF has a CRLF ending.
      if (found != nullptr && !reader->zero_terminated && n > 0 && first[n - 1] == '\r') n--;
      reader->number++;
      if (n > record_limit) return record_too_long;
      if (!reader->zero_terminated && memchr(first, '\0', n) != nullptr) return record_has_zero;
      first[n] = '\0';
      reader->start = found != nullptr ? size_t(found - base) + 1 : reader->end;
      reader->searched = 0;
      *record = first;
      *length = n;
      return record_ok;
    }
    // No ending in sight: a record too long to hold, or more to read.
    if (have > record_limit + 1) {
      reader->number++;
      return record_too_long;
    }
    reader->searched = have;
    // Room for a whole piece is made by moving the record to the front.
    if (buffer_size - 1 - reader->end < input_piece && reader->start > 0) {
      memmove(base, first, have);
      reader->start = 0;
      reader->end = have;
    }
    long got = reader->read(reader->source, base + reader->end, buffer_size - 1 - reader->end);
    if (got < 0) return record_read_failed;
    if (got == 0) reader->at_end = true;
    reader->end += size_t(got);
  }
}

std::string record_fault(const record_reader& reader, record_status status, int error) {
  std::string at = (reader.zero_terminated ? "record " : "line ") + std::to_string(reader.number) + ": ";
  switch (status) {
    case record_too_long:
      return at + "longer than " + record_limit_text + ", the most " +
             (reader.zero_terminated ? "a record" : "a line") + " may hold";
    case record_has_zero:
      return at + "holds a zero byte, which would cut its text short; "
                  "for such texts use -z (zero-terminated records)";
    case record_read_failed:
      return strerror(error);
    default:
      return "";
  }
}
