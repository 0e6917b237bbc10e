#include "line_reader.h"

#include <string.h>

#include "secrets.h"
#include "system/memory.h"

namespace {

// Input is read in pieces of this size; the buffer holds one piece beyond
// the longest line, its CR and LF, and the terminator of a last line.
constexpr size_t input_piece = size_t(1) << 16;
constexpr size_t buffer_size = line_limit + 2 + input_piece + 1;

}  // namespace

void line_reader_init(line_reader* reader, read_fn read, void* source, bool zero_terminated) {
  reader->read = read;
  reader->source = source;
  reader->zero_terminated = zero_terminated;
  // Not cleared: only bytes read into it are ever looked at.
  reader->buffer.reset(new char[buffer_size]);
  keep_from_swap(reader->buffer.get(), buffer_size);
  reader->start = 0;
  reader->end = 0;
  reader->searched = 0;
  reader->first_zero = line_no_zero;
  reader->at_end = false;
  reader->number = 0;
  reader->touched = 0;
  reader->read_failure = succeeded();
}

line_reader::~line_reader() {
  if (buffer) wipe_bytes(buffer.get(), touched);
}

line_status next_line_reading(line_reader* reader, char** line, size_t* length) {
  const char separator = reader->zero_terminated ? '\0' : '\n';
  // next_line found no separator in what is there.
  reader->searched = reader->end - reader->start;
  for (;;) {
    char* base = reader->buffer.get();
    const size_t start = reader->start, end = reader->end;
    size_t have = end - start;
    if (reader->at_end) {
      if (have == 0) return line_end;
      return line_found(reader, have, end, false, line, length);
    }
    // No ending in sight: a line too long to hold, or more to read.
    if (have > line_limit + 1) {
      reader->number++;
      return line_too_long;
    }
    // Room for a whole piece is made by moving the line to the front.
    if (buffer_size - 1 - end < input_piece && start > 0) {
      memmove(base, base + start, have);
      reader->start = 0;
      reader->end = have;
      if (reader->first_zero != line_no_zero) reader->first_zero -= start;
    }
    char* to = base + reader->end;
    size_t got;
    reader->read_failure = reader->read(reader->source, to, buffer_size - 1 - reader->end, &got);
    if (failed(reader->read_failure)) return line_read_failed;
    if (got == 0) reader->at_end = true;
    // Lines are searched for a zero byte once, as each piece arrives: the
    // first one found is where the reading will stop.
    if (!reader->zero_terminated && reader->first_zero == line_no_zero) {
      const char* zero = static_cast<const char*>(memchr(to, '\0', got));
      if (zero != nullptr) reader->first_zero = size_t(zero - base);
    }
    reader->end += got;
    if (reader->end > reader->touched) reader->touched = reader->end;
    const char* found = static_cast<const char*>(memchr(to, separator, got));
    if (found != nullptr) {
      return line_found(reader, size_t(found - (base + reader->start)), size_t(found - base), true,
                          line, length);
    }
    reader->searched = reader->end - reader->start;
  }
}

std::string line_fault(const line_reader& reader, line_status status) {
  std::string at = (reader.zero_terminated ? "record " : "line ") + std::to_string(reader.number) + ": ";
  switch (status) {
    case line_too_long:
      return at + "longer than " + line_limit_text + ", the most " +
             (reader.zero_terminated ? "a record" : "a line") + " may hold";
    case line_has_zero:
      return at + "holds a zero byte, which would cut its text short; "
                  "for such texts use -z (zero-terminated records)";
    default:
      return "";
  }
}
