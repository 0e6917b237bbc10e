// Every command that reads standard input gives the same answer, however
// the input arrives: from a file, or through a pipe a few bytes at a time
// as a slow producer writes it. The output, every report and its place, and
// the exit status.
#include "host_support.h"

namespace {

#if !defined(_WIN32)

TEST(Pieces, EveryCommandAnswersAsForAFile) {
  const std::vector<std::string> t = encode_all({"dd", "pa", "hello", ""});
  const std::string foreign = "[sx01BTVqo39HB1Oa8JfNeP1PJaH5T/W0O2abx85QvtLQu40=]";
  const std::string other = encode_with(other_module(), {"other"})[0];
  const std::string lines = t[0] + "\n" + foreign + "\n" + t[2] + "\n\n" + other + "\n" + t[1];
  // Long enough to cross the scanner's 64 KiB piece with a ']' near it.
  std::string long_view;
  while (long_view.size() < (size_t(1) << 16) - 30) long_view += "k = [" + t[2] + ", x]\n";
  long_view += "a=" + t[1] + " ] b\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {"view", {"view"}, foreign + "][" + t[0] + "]]\nk = " + t[1] + " [x] y\n" + other + "]\n"},
      {"view refusing", {"view"}, "k = [" + t[0] + "]\nk = " + t[1] + "ss]\nnext = " + t[2] + "\n"},
      {"view across the piece", {"view"}, long_view},
      {"seal", {"seal"}, "list = [[sx01:one], [sx01:two]]\nk = [sx01:pa] [x]\n"},
      {"seal refusing", {"seal"}, "a = [sx01:ok]\nb = [sx01:pa]ss]\nnext = [sx01:ok]\n"},
      {"rekey", {"rekey", "--from", module_file(), "--to", other_module()},
       "a = [" + t[0] + "]\nb = " + t[1] + "] " + foreign + "\n" + other + " [" + t[2]},
      {"encode", {"encode"}, "one\ntwo\r\n\nthree"},
      {"decode", {"decode"}, lines},
      {"verify", {"verify"}, lines},
  };
  for (const auto& c : cases) {
    const run_result whole = host(c.args, c.input);
    // A byte at a time through 64 KiB takes its time; pieces of a prime
    // size cut it elsewhere than its own.
    const std::vector<size_t> pieces = c.input.size() > 4096 ? std::vector<size_t>{509, 4093}
                                                               : std::vector<size_t>{1, 2, 3, 5, 8, 13, 31};
    for (size_t piece : pieces) {
      spawn_options pipe;
      pipe.input_piece = piece;
      const run_result r = host(c.args, c.input, pipe);
      const std::string where = std::string(c.name) + ", a pipe in pieces of " + std::to_string(piece);
      EXPECT_EQ(r.status, whole.status) << where << "\n" << r.err;
      EXPECT_EQ(r.err, whole.err) << where;
      EXPECT_TRUE(r.out == whole.out) << where;
    }
  }
}

// The refusal the filter once half wrote: nothing of the mark refused, nor
// of what follows it, reaches standard output, and what came before does.
TEST(Pieces, SealWritesNothingOfAMarkItRefuses) {
  const std::string input = "a = [sx01:ok]\nb = [sx01:pa]ss]\nnext = [sx01:ok]\n";
  for (size_t piece : {size_t(0), size_t(2)}) {
    spawn_options how;
    how.input_piece = piece;
    const run_result r = host({"seal"}, input, how);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("-:2:5: a ']' follows the marked text on its line"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out == "a = " + encode_all({"ok"})[0] + "\nb = ") << r.out;
  }
}

#endif

}  // namespace
