// Splitting a byte stream into records: lines, or zero-terminated records as
// sort -z and xargs -0 read them. The reader holds at most one record of
// record_limit bytes and one piece of input, whatever the input is.
#ifndef VORLA_HOST_RECORDS_H
#define VORLA_HOST_RECORDS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

// The longest record, line ending not counted, that a reader takes.
constexpr size_t record_limit = size_t(1) << 20;
constexpr const char* record_limit_text = "1 MiB (1048576 bytes)";

// read_fn reads at most n bytes into to: the count, 0 at the end of the
// input, -1 on failure with the cause in errno.
typedef long (*read_fn)(void* source, char* to, size_t n);

// record_reader's first_zero while no zero byte has been read.
constexpr size_t record_no_zero = ~size_t(0);

struct record_reader {
  read_fn read;
  void* source;
  bool zero_terminated;      // records end in a zero byte, not in LF or CRLF
  std::unique_ptr<char[]> buffer;  // the input not yet handed out, at [start, end)
  size_t start;
  size_t end;
  size_t searched;  // bytes from start known to hold no ending
  size_t first_zero;  // offset in buffer of the first zero byte read, for lines; else record_no_zero
  bool at_end;
  uint64_t number;  // of the last record handed out, from 1
};

enum record_status {
  record_ok,
  record_end,
  record_too_long,   // longer than record_limit
  record_has_zero,   // a line that holds a zero byte
  record_read_failed,
};

// record_reader_init readies reader to read records from source.
void record_reader_init(record_reader* reader, read_fn read, void* source, bool zero_terminated);

// next_record hands out the next record, zero-terminated and writable in
// place: its ending is not part of it (LF or CRLF for lines, the zero byte
// otherwise), and a last record without one counts. After record_too_long,
// record_has_zero and record_read_failed nothing more is read; reader->number
// is then the record at fault.
inline record_status next_record(record_reader* reader, char** record, size_t* length);

// The parts of next_record: a record found whole in the buffer is handed out
// inline, as most are; otherwise more is read.
record_status next_record_reading(record_reader* reader, char** record, size_t* length);

// record_found hands out the n bytes at buffer offset start, ended at offset
// ending by a separator unless the input ended there.
inline record_status record_found(record_reader* reader, size_t n, size_t ending, bool separated,
                                  char** record, size_t* length) {
  char* first = reader->buffer.get() + reader->start;
  // Only a line that ends in LF has a CRLF ending.
  if (separated && !reader->zero_terminated && n > 0 && first[n - 1] == '\r') n--;
  reader->number++;
  if (n > record_limit) return record_too_long;
  // No zero byte lies before start: the record holding it ended the reading.
  if (reader->first_zero - reader->start < n) return record_has_zero;
  first[n] = '\0';
  reader->start = separated ? ending + 1 : ending;
  reader->searched = 0;
  *record = first;
  *length = n;
  return record_ok;
}

inline record_status next_record(record_reader* reader, char** record, size_t* length) {
  char* base = reader->buffer.get();
  char* first = base + reader->start;
  size_t have = reader->end - reader->start;
  // What an earlier call searched holds no separator; only new bytes are looked at.
  const char* found = static_cast<const char*>(memchr(
      first + reader->searched, reader->zero_terminated ? '\0' : '\n', have - reader->searched));
  if (found == nullptr) return next_record_reading(reader, record, length);
  return record_found(reader, size_t(found - first), size_t(found - base), true, record, length);
}

// record_fault says what a status other than record_ok and record_end means,
// for a message naming the record; errno holds the cause of a read failure.
std::string record_fault(const record_reader& reader, record_status status, int error);

#endif
