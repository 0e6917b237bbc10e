// The reader of edited files: seal's scan for marked texts, and view's scan
// that writes them, on the module linked in. On every input, as bytes and
// widened to UTF-16 of either byte order, whole and in pieces, and across
// the scanner's own piece boundary:
// - view then seal gives the input back byte for byte, or view refuses it;
// - where seal takes the input, view then seal gives seal's output back,
//   or view refuses it;
// - a read in pieces gives what a whole read gives.
#include <string>

#include "commands.h"
#include "module.h"
#include "marks.h"
#include "token_scan.h"
#include "fuzz_check.h"
#include "plugin/bind.h"

namespace {

const codec linked{encode, decode, vorla_free};

void note_nothing(void*, const std::string&) {}
void at_nothing(void*, const std::string&, const token_place&, const std::string&) {}
void failed_nothing(void*, const failure&) {}
const report_sink quiet{nullptr, note_nothing, at_nothing, failed_nothing, note_nothing};

struct pieces {
  const std::string* bytes;
  size_t at;
  size_t piece;  // 0: all that is asked for
};

failure read_pieces(void* source, char* to, size_t n, size_t* got) {
  pieces* p = static_cast<pieces*>(source);
  size_t k = p->bytes->size() - p->at;
  if (k > n) k = n;
  if (p->piece > 0 && k > p->piece) k = p->piece;
  if (k > 0) memcpy(to, p->bytes->data() + p->at, k);
  p->at += k;
  *got = k;
  return succeeded();
}

failure append(void* context, const char* bytes, size_t n) {
  static_cast<std::string*>(context)->append(bytes, n);
  return succeeded();
}

struct outcome {
  bool ok;
  std::string out;
};

outcome view_of(const std::string& input, size_t piece, bool any_bytes) {
  pieces source{&input, 0, piece};
  outcome o{false, ""};
  uint64_t left = 0;
  o.ok = !failed(view_scan(any_bytes, linked, read_pieces, &source, "in", append, &o.out, quiet, &left));
  return o;
}

outcome seal_of(const std::string& input, size_t piece, bool any_bytes) {
  pieces source{&input, 0, piece};
  outcome o{false, ""};
  uint64_t sealed = 0;
  o.ok = !failed(seal_scan(long_texts_refused, any_bytes, linked, read_pieces, &source, "in", append, &o.out,
                           quiet, &sealed));
  return o;
}

// check_round_trips holds the properties for one stream.
void check_round_trips(const std::string& input, size_t piece, bool any_bytes) {
  // View refuses only what seal would not give back.
  const outcome viewed = view_of(input, 0, any_bytes);
  if (viewed.ok) {
    const outcome back = seal_of(viewed.out, 0, any_bytes);
    FUZZ_CHECK(back.ok, "seal refused what view wrote");
    FUZZ_CHECK(back.out == input, "view | seal changed the input (%zu bytes, %zu back)", input.size(),
               back.out.size());
  }

  const outcome sealed = seal_of(input, 0, any_bytes);
  if (sealed.ok) {
    const outcome again = view_of(sealed.out, 0, any_bytes);
    if (again.ok) {
      const outcome resealed = seal_of(again.out, 0, any_bytes);
      FUZZ_CHECK(resealed.ok && resealed.out == sealed.out, "seal, view, seal is not seal");
    }
  }

  if (piece == 0) return;
  const outcome viewed_in_pieces = view_of(input, piece, any_bytes);
  FUZZ_CHECK(viewed_in_pieces.ok == viewed.ok && (!viewed.ok || viewed_in_pieces.out == viewed.out),
             "view in pieces of %zu", piece);
  const outcome sealed_in_pieces = seal_of(input, piece, any_bytes);
  FUZZ_CHECK(sealed_in_pieces.ok == sealed.ok && (!sealed.ok || sealed_in_pieces.out == sealed.out),
             "seal in pieces of %zu", piece);
}

// widened is each byte of body as a UTF-16 code unit of that value.
std::string widened(const std::string& body, bool big_endian, bool with_mark) {
  std::string out;
  if (with_mark) out += big_endian ? "\xfe\xff" : "\xff\xfe";
  for (char c : body) {
    out.push_back(big_endian ? '\0' : c);
    out.push_back(big_endian ? c : '\0');
  }
  return out;
}

}  // namespace

// The first four bytes choose how the rest is fed: piece size (0: whole),
// form (as it is; UTF-16LE or BE, with or without a byte order mark),
// --bytes, and whether it stands across the scanner's 64 KiB piece, where
// it starts that many bytes (the last two) before the boundary.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 4, size - 4);
  const unsigned form = data[1] % 5;
  const bool any_bytes = (data[1] / 5) % 2 == 1;
  const bool across = (data[1] / 10) % 2 == 1;
  std::string input = form == 0 ? body : widened(body, form >= 3, form % 2 == 0);
  size_t piece = data[0] % 32;
  if (across) {
    const size_t before = (size_t(data[2]) | size_t(data[3]) << 8) % 4096;
    input = std::string((size_t(1) << 16) - before, 'A') + input + std::string(size_t(1) << 16, 'B');
    piece = piece == 0 ? 0 : piece * 509;  // not a byte at a time through 192 KiB
  }
  check_round_trips(input, piece, any_bytes);
  return 0;
}
