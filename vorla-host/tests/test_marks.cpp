// The reader of edited files in-process: view's marked texts and seal's
// reading of them, over the module's codec linked in. What view writes, seal
// gives back byte for byte, whatever forms a file mixes and wherever the
// reads cut it; what view cannot so show, it refuses in words.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "commands.h"
#include "module.h"
#include "marks.h"
#include "token_scan.h"
#include "plugin/bind.h"
#if !defined(_WIN32)
#include "tests/stack_check.h"
#endif

namespace {

const codec linked{encode, decode, vorla_free};

struct said {
  std::vector<std::string> at;  // "LINE:COLUMN: why" of each report at a place
};

void note_nothing(void*, const std::string&) {}
void note_at(void* context, const std::string&, const token_place& place, const char*, const std::string& why) {
  static_cast<said*>(context)->at.push_back(std::to_string(place.line) + ":" + std::to_string(place.column) +
                                            ": " + why);
}
void failed_nothing(void*, const failure&) {}
void tally_nothing(void*, const std::string&, const file_tally&) {}

struct string_source {
  const std::string* bytes;
  size_t at;
  size_t piece;  // 0: as much as is asked for
};

failure read_string(void* source, char* to, size_t n, size_t* got) {
  string_source* s = static_cast<string_source*>(source);
  size_t k = s->bytes->size() - s->at;
  if (k > n) k = n;
  if (s->piece > 0 && k > s->piece) k = s->piece;
  memcpy(to, s->bytes->data() + s->at, k);
  s->at += k;
  *got = k;
  return succeeded();
}

failure append(void* context, const char* bytes, size_t n) {
  static_cast<std::string*>(context)->append(bytes, n);
  return succeeded();
}

struct run_result {
  failure f;
  std::string out;
  said reports;
};

run_result view_of(const std::string& input, size_t piece = 0) {
  run_result r;
  string_source source{&input, 0, piece};
  const report_sink sink{&r.reports, note_nothing, note_at, failed_nothing, note_nothing, tally_nothing};
  uint64_t left = 0;
  r.f = view_scan(false, linked, read_string, &source, "f", append, &r.out, sink, &left);
  return r;
}

run_result seal_of(const std::string& input, long_texts long_ones = long_texts_refused, size_t piece = 0,
                   bool any_bytes = false) {
  run_result r;
  string_source source{&input, 0, piece};
  const report_sink sink{&r.reports, note_nothing, note_at, failed_nothing, note_nothing, tally_nothing};
  uint64_t sealed = 0;
  r.f = seal_scan(long_ones, any_bytes, linked, read_string, &source, "f", append, &r.out, sink, &sealed);
  return r;
}

std::string token_of(const char* text) {
  char* t = encode(text);
  std::string token(t);
  vorla_free(t);
  return token;
}

// utf16 is UTF-8 text as UTF-16, little- or big-endian.
std::string utf16(const std::string& text, bool little) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t k = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    uint32_t cp = k == 1 ? c : c & (0xff >> (k + 1));
    for (size_t j = 1; j < k; j++) cp = cp << 6 | (static_cast<unsigned char>(text[i + j]) & 0x3f);
    i += k;
    const bool pair = cp >= 0x10000;
    const uint32_t units[2] = {pair ? 0xd800 + ((cp - 0x10000) >> 10) : cp, 0xdc00 + ((cp - 0x10000) & 0x3ff)};
    for (size_t u = 0; u < (pair ? 2u : 1u); u++) {
      const char low = char(units[u] & 0xff), high = char(units[u] >> 8);
      out += little ? std::string{low, high} : std::string{high, low};
    }
  }
  return out;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (char c : bytes) {
    snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
    out += two;
  }
  return out;
}

// A file that mixes forms: a byte-form item moves what follows by a count of
// bytes that view's mark changes, so the byte order of a UTF-16 token is not
// where it stands in seal's input. Each round-trips, its texts shown in its
// own order.
TEST(Marks, MixedFormsRoundTrip) {
  const std::string ab = token_of("ab"), euro = token_of("\xe2\x82\xac"), cafe = token_of("caf\xc3\xa9");
  std::string slashed;  // a token with a "/", written "\/" as JSON does
  for (char c = 'a'; slashed.empty() && c <= 'z'; c++) {
    const std::string t = token_of(std::string(2, c).c_str());
    if (t.find('/') != std::string::npos) slashed = t;
  }
  ASSERT_FALSE(slashed.empty());
  std::string json = slashed;
  for (size_t at = 0; (at = json.find('/', at)) != std::string::npos; at += 2) json.insert(at, "\\");
  // UTF-16 text of either order at offsets of its own parity, where no
  // byte order mark says otherwise.
  std::string json_line = "{\"p\":\"" + json + "\"}";
  if (json_line.size() % 2 == 1) json_line += " ";
  const struct {
    const char* name;
    std::string input;
    std::string shown;  // what view must show of the UTF-16 token
  } cases[] = {
      {"bytes, then UTF-16LE", ab + utf16(euro, true), utf16("[sx01:\xe2\x82\xac]", true)},
      {"bytes and a line, then UTF-16LE", ab + "\r\n" + utf16("k=" + euro + "\n", true),
       utf16("[sx01:\xe2\x82\xac]", true)},
      {"bytes, then UTF-16BE", ab + utf16("k=" + cafe, false), utf16("[sx01:caf\xc3\xa9]", false)},
      {"JSON's \\/, then UTF-16LE", json_line + utf16(cafe, true),
       utf16("[sx01:caf\xc3\xa9]", true)},
      {"a literal opener, then UTF-16LE", "[sx01:xy" + utf16(euro, true), utf16("[sx01:\xe2\x82\xac]", true)},
      {"UTF-16LE with its mark, bytes inside", "\xff\xfe" + utf16("a=", true) + ab + " " + utf16(euro, true),
       utf16("[sx01:\xe2\x82\xac]", true)},
      {"UTF-16BE with its mark, bytes inside", "\xfe\xff" + utf16("a=", false) + ab + utf16(cafe, false),
       utf16("[sx01:caf\xc3\xa9]", false)},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
      const std::string where = std::string(c.name) + ", pieces of " + std::to_string(piece);
      const run_result viewed = view_of(c.input, piece);
      ASSERT_FALSE(failed(viewed.f)) << where << ": " << what_of(viewed.f);
      EXPECT_TRUE(viewed.reports.at.empty()) << where << ": " << viewed.reports.at.at(0);
      EXPECT_NE(viewed.out.find(c.shown), std::string::npos) << where << ": " << hex(viewed.out);
      const run_result back = seal_of(viewed.out, long_texts_refused, piece);
      ASSERT_FALSE(failed(back.f)) << where << ": " << what_of(back.f);
      EXPECT_EQ(hex(back.out), hex(c.input)) << where;
    }
  }
}

// A little-endian "]" is a whole code unit, as in a mark: followed by a byte
// that is not zero, or ending the input, it closes no token, which view then
// says and passes on as it is.
TEST(Marks, Utf16BracketIsAWholeUnit) {
  const std::string token = utf16("x=" + token_of("\xe2\x82\xac"), true);
  const std::string cut = token.substr(0, token.size() - 1);
  const struct {
    const char* name;
    std::string input;
    const char* why;
  } cases[] = {
      {"a byte not zero after it", cut + "z\n", "it is not UTF-16 text all through"},
      {"the end of an odd-length file", cut, "the input ends within it"},
  };
  for (const auto& c : cases) {
    const run_result viewed = view_of(c.input);
    ASSERT_FALSE(failed(viewed.f)) << c.name;
    EXPECT_EQ(viewed.out, c.input) << c.name;
    ASSERT_EQ(viewed.reports.at.size(), 1u) << c.name;
    EXPECT_NE(viewed.reports.at[0].find(c.why), std::string::npos) << c.name << ": " << viewed.reports.at[0];
    const run_result back = seal_of(viewed.out);
    ASSERT_FALSE(failed(back.f)) << c.name << ": " << what_of(back.f);
    EXPECT_EQ(back.out, c.input) << c.name;
  }
  // A character after a UTF-16 token whose unit holds a 0x5D byte (九, U+4E5D;
  // 坝, U+575D) is that character, not a "]" of the line: shown and sealed back.
  for (bool little : {true, false}) {
    for (const char* after : {"\xe4\xb9\x9d", "\xe5\x9d\x9d", "\xe5\xb4\x80"}) {
      const std::string file = utf16("x=" + token_of("\xe2\x82\xac") + after + "\n", little);
      const run_result viewed = view_of(file);
      ASSERT_FALSE(failed(viewed.f)) << hex(after) << ": " << what_of(viewed.f);
      EXPECT_EQ(viewed.out, utf16(std::string("x=[sx01:\xe2\x82\xac]") + after + "\n", little)) << hex(after);
      EXPECT_EQ(seal_of(viewed.out).out, file) << hex(after);
    }
  }
}

// The longest mark seal reads, an opener with a form for every slash and the
// most text, in each form, standing across the scanner's 64 KiB piece: read
// whole, never past the buffer (the ASan suite), and cut to 32 bytes.
TEST(Marks, LongestMarkAcrossThePiece) {
  const std::string mark = "[sx01/" + std::string(44, '0') + ":" + std::string(1024, 'a') + "]";
  // After "[sx01/" with forms that do not fit it, each "/" as "\/".
  std::string expected = token_of(std::string(32, 'a').c_str());
  for (size_t at = 0; (at = expected.find('/', at)) != std::string::npos; at += 2) expected.insert(at, "\\");
  const size_t piece = size_t(1) << 16;
  for (int form = 0; form < 3; form++) {
    const std::string laid_out = form == 0 ? mark : utf16(mark, form == 1);
    for (size_t before : {size_t(1), size_t(1100), size_t(2063), size_t(2100), laid_out.size() - 1}) {
      const std::string where = "form " + std::to_string(form) + ", " + std::to_string(before) + " before";
      const std::string head((piece - before) & ~size_t(1), 'A');
      // A line ends after the mark: a letter there would go on with its text.
      const std::string input = head + laid_out + (form == 0 ? "\n" : "") + std::string(piece, 'B');
      const run_result sealed = seal_of(input, long_texts_cut);
      ASSERT_FALSE(failed(sealed.f)) << where << ": " << what_of(sealed.f);
      EXPECT_EQ(sealed.out.substr(0, head.size()), head) << where;
      EXPECT_NE(sealed.out.find(form == 0 ? expected : utf16(expected, form == 1)), std::string::npos) << where;
    }
  }
  // The file that once wrote past the buffer: refused in words instead.
  const std::string cut = utf16(mark, true).substr(0, 2 * mark.size() - 1);
  std::string file = std::string(63436, 'A') + cut + '\0';
  file += std::string(131072 - file.size(), 'B');
  const run_result refused = seal_of(file, long_texts_refused_cut_offered);
  EXPECT_EQ(refused.f.line, 1u);
  EXPECT_EQ(refused.f.column, 63437u);
  EXPECT_EQ(what_of(refused.f), "1024 bytes, more than the 32 a token holds; --cut takes the first 32");
}

// UTF-16 units as bytes, little- or big-endian.
std::string units16(const std::vector<uint16_t>& units, bool little) {
  std::string out;
  for (uint16_t u : units) {
    const char low = char(u & 0xff), high = char(u >> 8);
    out += little ? std::string{low, high} : std::string{high, low};
  }
  return out;
}

// A UTF-16 mark's characters at every edge of the code space, in either
// byte order and read in every piece size: each scalar value is sealed as
// its UTF-8, and view shows its token as the same units again; a surrogate
// that pairs with nothing is refused, never made another character.
TEST(Marks, Utf16CodePointsAtEveryEdge) {
  const struct {
    std::vector<uint16_t> units;
    const char* text;  // null: refused
  } cases[] = {
      {{0x7f}, "\x7f"},  // DEL, a control byte: refused below, as in bytes
      {{0x80}, "\xc2\x80"},
      {{0x7ff}, "\xdf\xbf"},
      {{0x800}, "\xe0\xa0\x80"},
      {{0xd7ff}, "\xed\x9f\xbf"},
      {{0xe000}, "\xee\x80\x80"},
      {{0xfffd}, "\xef\xbf\xbd"},
      {{0xffff}, "\xef\xbf\xbf"},
      {{0xd800, 0xdc00}, "\xf0\x90\x80\x80"},
      {{0xdbff, 0xdfff}, "\xf4\x8f\xbf\xbf"},
      {{'a', 0xd800, 0xdc00, 'b'}, "a\xf0\x90\x80\x80" "b"},
      {{0xd800}, nullptr},
      {{0xdbff}, nullptr},
      {{0xdc00}, nullptr},
      {{0xdfff}, nullptr},
      {{0xd800, 0xe000}, nullptr},
      {{0xdbff, 0xffff}, nullptr},
      {{0xd800, 0xd800}, nullptr},
      {{0xdc00, 0xd800}, nullptr},
  };
  for (const auto& c : cases) {
    const bool control = c.text != nullptr && std::string(c.text) == "\x7f";
    for (bool little : {true, false}) {
      const std::string text = units16(c.units, little);
      const std::string input = utf16("a=[sx01:", little) + text + utf16("]\n", little);
      const std::string where = hex(text) + (little ? " LE" : " BE");
      for (size_t piece = 0; piece <= input.size(); piece++) {
        const run_result sealed = seal_of(input, long_texts_refused, piece);
        if (c.text == nullptr || control) {
          EXPECT_TRUE(failed(sealed.f)) << where << ", pieces of " << piece << ": sealed as " << hex(sealed.out);
          EXPECT_EQ(sealed.out.find(utf16("[sx01", little)), std::string::npos) << where;
          // --bytes takes any bytes, but a lone surrogate is no character
          // and has no bytes.
          if (c.text == nullptr) {
            EXPECT_TRUE(failed(seal_of(input, long_texts_refused, piece, true).f)) << where << " with --bytes";
          }
          continue;
        }
        ASSERT_FALSE(failed(sealed.f)) << where << ", pieces of " << piece << ": " << what_of(sealed.f);
        const std::string token = utf16("a=" + token_of(c.text) + "\n", little);
        EXPECT_EQ(sealed.out, token) << where << ", pieces of " << piece;
        const run_result viewed = view_of(token, piece);
        ASSERT_FALSE(failed(viewed.f)) << where << ": " << what_of(viewed.f);
        EXPECT_EQ(hex(viewed.out), hex(input)) << where << ", pieces of " << piece;
      }
    }
  }
}

// answer is all a scan gave, to compare: its output, its reports at their
// places, and how it ended, with the failure's place and words.
std::string answer(const run_result& r) {
  std::string all = r.out + "\n--- said:\n";
  for (const std::string& at : r.reports.at) all += at + "\n";
  if (failed(r.f)) {
    all += "failed: " + std::to_string(r.f.kind) + " at " + std::to_string(r.f.line) + ":" +
           std::to_string(r.f.column) + ": " + what_of(r.f);
  }
  return all;
}

// A token no module of the tests made: view shows it as it is and says so.
const std::string foreign = "[sx01BTVqo39HB1Oa8JfNeP1PJaH5T/W0O2abx85QvtLQu40=]";

// The same bytes give the same answer however the reads cut them: a byte
// at a time, in pieces of every size up to 31, and across the scanner's
// own 64 KiB piece. What a piece leaves to the next never depends on where
// the piece ended: a "]" after a mark is judged at the mark, from the
// brackets of its whole line.
TEST(Marks, SameAnswerWhateverTheReads) {
  const std::string dd = token_of("dd"), pa = token_of("pa");
  const std::string far(stray_bracket_reach, 'x');
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      // A stray "]" after a token shown as it is, and a "[" after it that a
      // later "]" closes: no refusal (the scan once stopped watching at the
      // first "]", and a read that cut between them did not).
      {"the brackets after a stray ']'", foreign + "][" + dd + "]]\n"},
      {"a stray ']' after a mark", "a = [sx01:pa]ss]\nnext = [sx01:ok]\n" + pa + "\n"},
      {"marks in a list", "list = [[sx01:one], [sx01:two]]\nk = " + pa + " ] \n"},
      {"a stray ']' on the next line only", "k = [sx01:a] [\n]\nj = " + dd + "\n]" + dd + "[]]\n"},
      {"a ']' as far as a text reaches", "k = [sx01:a]" + far.substr(1) + "]\nj = " + dd + far.substr(1) + "]\n"},
      {"a ']' past where a text reaches", "k = [sx01:a]" + far + "]\nj = " + dd + far + "]\n"},
      {"a literal opener's ']'", "a=[sx01\\:b] c]\nd=" + dd + " [sx01:e] f]\n"},
      {"tokens in UTF-16 among bytes", "k=" + dd + "\n" + utf16("v=" + pa + "]\n", true)},
  };
  const size_t piece = size_t(1) << 16;
  for (const auto& c : cases) {
    const std::string whole_view = answer(view_of(c.input)), whole_seal = answer(seal_of(c.input));
    for (size_t size = 1; size <= 31; size++) {
      const std::string where = std::string(c.name) + ", pieces of " + std::to_string(size);
      EXPECT_EQ(answer(view_of(c.input, size)), whole_view) << where;
      EXPECT_EQ(answer(seal_of(c.input, long_texts_refused, size)), whole_seal) << where;
    }
    for (size_t before : {size_t(1), size_t(30), size_t(60), size_t(1100)}) {
      const std::string input = std::string(piece - before, '\n') + c.input;
      const std::string viewed = answer(view_of(input)), sealed = answer(seal_of(input));
      for (size_t size : {size_t(509), size_t(4093), piece - 1}) {
        const std::string where = std::string(c.name) + ", " + std::to_string(before) +
                                  " bytes before the piece's end, pieces of " + std::to_string(size);
        EXPECT_EQ(answer(view_of(input, size)), viewed) << where;
        EXPECT_EQ(answer(seal_of(input, long_texts_refused, size)), sealed) << where;
      }
    }
  }
}

// A refusal writes nothing of what it refuses, nor anything after it: what
// seal or view wrote of the stream is what it writes of the bytes before
// the item refused, whole, however the reads cut them.
TEST(Marks, RefusalWritesNothingOfWhatItRefuses) {
  const std::string ok = "a=[sx01:fine] " + token_of("x") + "\nb=";
  const std::string view_ok = "a=" + token_of("y") + " [sx01:z]\nb=";
  const struct {
    bool seal;
    std::string head;  // the bytes before the item refused
    std::string item;  // it and what follows it
  } cases[] = {
      {true, ok, "[sx01:pa]ss]\nc=[sx01:more]\n"},
      {true, ok, "[sx01:a] # note] [sx01:b]\n"},
      {true, ok, "[sx01:" + std::string(33, 'x') + "]\nc=[sx01:more]\n"},
      {true, ok, "[sx01:" + std::string(1025, 'x') + "]\n"},
      {true, ok, "[sx01:bad \\q escape] c=[sx01:more]\n"},
      {true, ok, "[sx01:a\\/b] c\n"},
      {true, ok, "[sx01:no end\nc=[sx01:more]\n"},
      {true, ok, "[sx01:no end"},
      {true, ok, "[sx01:\\xff] c\n"},
      {true, ok, "[sx01:line\\x0a] c\n"},
      {false, view_ok, token_of("pa") + "ss]\nc=" + token_of("more") + "\n"},
      {false, view_ok, token_of("pa") + " # ] [x]\n"},
      {false, view_ok, "[sx01" + std::string(literal_escapes_most, '\\') + ":c] " + token_of("d") + "\n"},
  };
  for (const auto& c : cases) {
    const std::string input = c.head + c.item;
    auto run = [&](const std::string& bytes, size_t piece) {
      return c.seal ? seal_of(bytes, long_texts_refused, piece) : view_of(bytes, piece);
    };
    const run_result before = run(c.head, 0);
    ASSERT_FALSE(failed(before.f)) << c.item << ": " << what_of(before.f);
    for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
      const run_result r = run(input, piece);
      EXPECT_TRUE(failed(r.f)) << c.item;
      EXPECT_EQ(r.f.column, c.head.size() - c.head.rfind('\n')) << c.item << ": " << what_of(r.f);
      EXPECT_EQ(hex(r.out), hex(before.out)) << c.item << ", pieces of " << piece;
    }
  }
}

// A file's own "[sx01" and backslashes before ":" comes back from view |
// seal as it was; with the most backslashes the reader takes, view cannot
// show it so, and says so where it stands.
TEST(Marks, LiteralOpenersRoundTripOrAreRefused) {
  for (size_t escapes : {size_t(0), size_t(1), literal_escapes_most - 1}) {
    const std::string input = "a=[sx01" + std::string(escapes, '\\') + ":b]\n";
    const run_result viewed = view_of(input);
    ASSERT_FALSE(failed(viewed.f)) << escapes;
    EXPECT_EQ(viewed.out, "a=[sx01" + std::string(escapes + 1, '\\') + ":b]\n");
    EXPECT_EQ(seal_of(viewed.out).out, input) << escapes;
  }
  // A literal opener's "]" after a token on its line closes the literal's "[".
  const std::string after_a_token = "a=" + token_of("x") + " b=[sx01/:c]\n";
  const run_result shown = view_of(after_a_token);
  ASSERT_FALSE(failed(shown.f)) << what_of(shown.f);
  EXPECT_EQ(seal_of(shown.out).out, after_a_token);

  const run_result refused = view_of("a\n b=[sx01" + std::string(literal_escapes_most, '\\') + ":c]\n");
  EXPECT_EQ(refused.f.kind, failure_input);
  EXPECT_EQ(refused.f.line, 2u);
  EXPECT_EQ(refused.f.column, 4u);
  EXPECT_EQ(what_of(refused.f), "\"[sx01\" and 16 backslashes: more than view can show so that seal gives them back");
}

#if !defined(_WIN32)
// What seal and view leave on the stack they ran on: no piece of a text they
// read from a mark or showed from a token, in bytes or UTF-16, plain or with
// characters that seal checks view would show.
TEST(Marks, NoTextLeftOnTheStack) {
  SKIP_UNLESS_OPTIMISED();
  owned_stack stack;
  ASSERT_NE(stack.bytes, nullptr);
  const std::string texts[] = {"Stapel-Geheimnis 0123456789abcde",  // 32 bytes
                               "Stapel-\xc3\xa4\xc3\xb6\xc3\xbc-Geheimnis 012345"};
  struct call {
    std::string input;
    bool view;
    run_result r;
  };
  for (const std::string& text : texts) {
    call calls[] = {
        {"a=[sx01:" + text + "]\n", false, {}},
        {"a=" + token_of(text.c_str()) + "\n", true, {}},
        {"\xff\xfe" + utf16("a=[sx01:" + text + "]\n", true), false, {}},
        {"\xff\xfe" + utf16("a=" + token_of(text.c_str()) + "\n", true), true, {}},
    };
    const std::string forms[] = {text, utf16(text, true)};
    for (call& c : calls) {
      run_on_stack(stack.bytes, [](void* p) {
        call* on = static_cast<call*>(p);
        on->r = on->view ? view_of(on->input) : seal_of(on->input);
      }, &c);
      ASSERT_FALSE(failed(c.r.f)) << hex(c.input) << ": " << what_of(c.r.f);
      for (const std::string& form : forms) {
        for (size_t from = 0; from + 8 <= form.size(); from += 8) {
          EXPECT_EQ(memmem(stack.bytes, stack_size, form.data() + from, 8), nullptr)
              << (c.view ? "view" : "seal") << " of " << hex(c.input) << " left bytes " << from << " on the stack";
        }
      }
    }
  }
}
#endif

}  // namespace
