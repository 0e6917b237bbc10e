// The reader of edited files: seal's scan for marked texts, and view's scan
// that writes them, on the module linked in. On every input, as bytes and
// widened to UTF-16 of either byte order, whole and in pieces, and across
// the scanner's own piece boundary:
// - view then seal gives the input back byte for byte, or view refuses it;
// - where seal takes the input, view then seal gives seal's output back,
//   or view refuses it;
// - a read in pieces gives what a whole read gives: the output, what is
//   reported and where, how the scan ended; for view, seal and a scan that
//   rewrites tokens as rekey does.
#include <string>

#include "commands.h"
#include "messages.h"
#include "module.h"
#include "marks.h"
#include "token_scan.h"
#include "verify.h"
#include "fuzz_check.h"
#include "plugin/bind.h"

namespace {

const codec linked{encode, decode, vorla_free};

void note_nothing(void*, const std::string&) {}
// Each report at a place, as "LINE:COLUMN: why".
void note_at(void* context, const std::string&, const token_place& at, const char*, const std::string& why) {
  *static_cast<std::string*>(context) +=
      std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + why + "\n";
}
void failed_nothing(void*, const failure&) {}
void tally_nothing(void*, const std::string&, const file_tally&) {}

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

// outcome is all a scan gave: its output, its reports, how it ended.
struct outcome {
  bool ok;
  std::string out;
  std::string said;  // the reports at places, then the failure's words
};

bool operator==(const outcome& a, const outcome& b) { return a.ok == b.ok && a.out == b.out && a.said == b.said; }

void ended(outcome* o, const failure& f) {
  o->ok = !failed(f);
  if (!o->ok) o->said += failure_text(f);
}

outcome view_of(const std::string& input, size_t piece, bool any_bytes) {
  pieces source{&input, 0, piece};
  outcome o{false, "", ""};
  const report_sink sink{&o.said, note_nothing, note_at, failed_nothing, note_nothing, tally_nothing};
  uint64_t left = 0;
  ended(&o, view_scan(any_bytes, linked, read_pieces, &source, "in", append, &o.out, sink, &left));
  return o;
}

outcome seal_of(const std::string& input, size_t piece, bool any_bytes) {
  pieces source{&input, 0, piece};
  outcome o{false, "", ""};
  const report_sink sink{&o.said, note_nothing, note_at, failed_nothing, note_nothing, tally_nothing};
  uint64_t sealed = 0;
  ended(&o, seal_scan(long_texts_refused, any_bytes, linked, read_pieces, &source, "in", append, &o.out, sink,
                      &sealed));
  return o;
}

// A rewrite as rekey's: each token the module made becomes the token of
// its text with a "~" before it, every token and tag met said with its
// place and form.
struct rewrite_log {
  bool any_bytes;
  clear_text text;
  outcome o;
};

failure rewrite_token(void* context, found_token* t, const token_place& at) {
  rewrite_log* log = static_cast<rewrite_log*>(context);
  std::string& said = log->o.said;
  said += std::to_string(at.offset) + "@" + std::to_string(at.line) + ":" + std::to_string(at.column) + " " +
          std::to_string(t->form) + (t->stray_bracket ? "] " : " ");
  if (t->fault != nullptr) {
    said += std::string(t->fault) + "\n";
    return succeeded();
  }
  said += std::string(t->token, token_length) + "\n";
  if (failed(check_token(t->token, linked, "the module's", log->any_bytes, &log->text, t->formed))) {
    return succeeded();
  }
  char* fresh = encode((std::string("~") + log->text.c_str()).c_str());
  memcpy(t->token, fresh, token_length);
  vorla_free(fresh);
  return succeeded();
}

failure append_rewritten(void* context, const char* bytes, size_t n) {
  static_cast<rewrite_log*>(context)->o.out.append(bytes, n);
  return succeeded();
}

outcome rewrite_of(const std::string& input, size_t piece, bool any_bytes) {
  pieces source{&input, 0, piece};
  rewrite_log log{any_bytes, {}, {false, "", ""}};
  ended(&log.o, scan_tokens(read_pieces, &source, rewrite_token, append_rewritten, &log, false));
  return log.o;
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
  FUZZ_CHECK(view_of(input, piece, any_bytes) == viewed, "view in pieces of %zu", piece);
  FUZZ_CHECK(seal_of(input, piece, any_bytes) == sealed, "seal in pieces of %zu", piece);
  FUZZ_CHECK(rewrite_of(input, piece, any_bytes) == rewrite_of(input, 0, any_bytes), "rewrite in pieces of %zu",
             piece);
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
