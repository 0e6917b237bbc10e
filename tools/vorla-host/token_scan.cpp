#include "token_scan.h"

#include <string.h>

namespace {

const char tag[] = "[sx01";
constexpr size_t tag_length = sizeof tag - 1;
constexpr size_t piece_size = size_t(1) << 16;

// in_payload[c] is true for the Base64 alphabet and "=".
struct payload_table {
  bool in_payload[256];
  constexpr payload_table() : in_payload() {
    const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    for (size_t i = 0; i + 1 < sizeof digits; i++) in_payload[static_cast<unsigned char>(digits[i])] = true;
  }
};
constexpr payload_table payload;

// scan_state follows line and column over the bytes passed so far.
struct scan_state {
  uint64_t offset = 0;
  uint64_t line = 1;
  uint64_t column = 1;
};

void advance(scan_state* s, const char* bytes, size_t n) {
  s->offset += n;
  const char* end = bytes + n;
  const char* last = nullptr;
  for (const char* p = bytes; (p = static_cast<const char*>(memchr(p, '\n', size_t(end - p)))) != nullptr; p++) {
    s->line++;
    last = p;
  }
  s->column = last != nullptr ? uint64_t(end - last) : s->column + n;
}

}  // namespace

bool is_scanned_token(const char* p) {
  if (memcmp(p, tag, tag_length) != 0 || p[scanned_token_length - 1] != ']') return false;
  for (size_t i = tag_length; i < scanned_token_length - 1; i++) {
    if (!payload.in_payload[static_cast<unsigned char>(p[i])]) return false;
  }
  return true;
}

scan_result scan_tokens(read_fn read, void* source, token_handler handle, write_fn write,
                        void* context) {
  // The buffer holds what a piece left undecided (the start of a possible
  // token, at most 49 bytes) and the next piece.
  static_assert(piece_size > scanned_token_length, "a piece holds a token");
  std::string buffer(scanned_token_length + piece_size, '\0');
  char* base = &buffer[0];
  size_t have = 0;
  bool at_end = false;
  scan_state state;
  char token[scanned_token_length + 1];
  while (!at_end) {
    long got = read(source, base + have, piece_size);
    if (got < 0) return scan_read_failed;
    if (got == 0) at_end = true;
    have += size_t(got);

    size_t done = 0;       // bytes of the buffer passed on
    size_t from = 0;       // where to look for the next "["
    size_t keep_from;      // the start of what stays for the next piece
    for (;;) {
      const char* bracket = static_cast<const char*>(memchr(base + from, '[', have - from));
      if (bracket == nullptr) {
        keep_from = have;
        break;
      }
      size_t at = size_t(bracket - base);
      if (have - at < scanned_token_length) {
        // Perhaps a token that the next piece completes.
        keep_from = at_end ? have : at;
        break;
      }
      if (!is_scanned_token(base + at)) {
        from = at + 1;
        continue;
      }
      if (!write(context, base + done, at - done)) return scan_write_failed;
      advance(&state, base + done, at - done);
      memcpy(token, base + at, scanned_token_length);
      token[scanned_token_length] = '\0';
      if (!handle(context, token, token_place{state.offset, state.line, state.column})) {
        return scan_stopped;
      }
      if (!write(context, token, scanned_token_length)) return scan_write_failed;
      advance(&state, base + at, scanned_token_length);
      done = from = at + scanned_token_length;
    }
    if (!write(context, base + done, keep_from - done)) return scan_write_failed;
    advance(&state, base + done, keep_from - done);
    memmove(base, base + keep_from, have - keep_from);
    have -= keep_from;
  }
  return scan_ended;
}
