// vorla-host encode and decode end to end: texts as arguments and as
// lines of a stream or a pipe, which answers each line at once.
#include "host_support.h"

namespace {

// Later lines pick texts and tokens by index: 1 is "hello", 3 is exactly 32 bytes, and 4 is the
// same 32 bytes with 24 more. A text inserted before these shifts what the checks below refer to.
TEST(Codec, ArgumentsRoundTrip) {
  const std::vector<std::string> texts = {
      "",
      "hello",
      "hello, VORLA",
      "0123456789abcdef0123456789abcdef",
      "0123456789abcdef0123456789abcdef and bytes past the 32nd",
      "-a text that looks like an option",
      "with  spaces and\ttab",
      "say \"hi\" to C:\\dir\\",
      "\\\\server\\share\\",
  };
  // The "--" ends the options, so the text that begins with "-a" is taken as a text. --cut is
  // needed for the 56-byte one, which is longer than the 32 bytes a token holds.
  std::vector<std::string> args = {"encode", "--cut", "--"};
  args.insert(args.end(), texts.begin(), texts.end());
  run_result encoded = host(args);
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  std::vector<std::string> tokens = lines(encoded.out);
  // A fatal check, because the loop below indexes tokens by the count of texts.
  ASSERT_EQ(tokens.size(), texts.size()) << encoded.out;
  for (size_t i = 0; i < texts.size(); i++) {
    // 50 is 5 characters of "[sx01", 44 of Base64 and the closing bracket. 32 bytes make 43 digits
    // and one '=', whatever the length of the text, the empty one included.
    EXPECT_EQ(tokens[i].size(), 50u) << texts[i];
    EXPECT_EQ(tokens[i].substr(0, 5), "[sx01") << texts[i];
  }
  // Only the first 32 bytes take part.
  EXPECT_EQ(tokens[3], tokens[4]);
#if VORLA_DEVELOPMENT_PAIR
  // A fixed token notices a change that encode and decode make alike, which the round trip below
  // would pass. It holds for the development pair alone, hence the condition.
  EXPECT_EQ(tokens[1], "[sx01cP8gZUNnn87nYS+YQMyosfpcuh7oxgixF9YlFjQzyCo=]");
#endif

  args = {"decode"};
  args.insert(args.end(), tokens.begin(), tokens.end());
  run_result decoded = host(args);
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  std::vector<std::string> expected;
  // The comparison is with the printed form of a text, not its raw bytes. The 56-byte text comes
  // back as its first 32 bytes, so shown() has to account for the cut as well.
  for (const std::string& t : texts) expected.push_back(shown(t));
  EXPECT_EQ(lines(decoded.out), expected);

  // --hex gives the full 32 bytes: the 5 of "hello" and 27 zeros that plain decode leaves out.
  // tokens[4] was made from the longer text, yet its bytes are those of texts[3].
  run_result bytes = host({"decode", "--hex", tokens[1], tokens[4]});
  ASSERT_EQ(bytes.status, 0) << bytes.err;
  EXPECT_EQ(lines(bytes.out), (std::vector<std::string>{
                                  hex(std::string("hello") + std::string(27, '\0')),
                                  hex(texts[3]),
                              }));
}


TEST(Codec, StreamsLinesWithEitherEnding) {
  std::vector<stream_line> texts;
  const std::string input = stream_input(&texts);

  run_result encoded = host({"encode", "--cut", "-"}, input);
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  std::vector<std::string> tokens = lines(encoded.out);
  ASSERT_EQ(tokens.size(), texts.size());
  // With no TEXT, input that is not a terminal is read too.
  run_result piped = host({"encode", "--cut"}, input);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == encoded.out) << "encode without '-' differs from encode -";

  // A line's ending is no part of its text: the tokens are those of the
  // texts given as arguments.
  const std::vector<size_t> sample = {1, 2, 6, 7, texts.size() - 2, texts.size() - 1};
  std::vector<std::string> sample_texts;
  for (size_t i : sample) sample_texts.push_back(texts[i].text.substr(0, 40));
  std::vector<std::string> sample_tokens = encode_all(sample_texts);
  for (size_t k = 0; k < sample.size(); k++) {
    EXPECT_EQ(tokens[sample[k]], sample_tokens[k]) << "line " << sample[k] + 1;
  }

  std::string token_lines;
  for (size_t i = 0; i < tokens.size(); i++) token_lines += tokens[i] + (i % 3 ? "\n" : "\r\n");
  run_result decoded = host({"decode"}, token_lines);
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  std::vector<std::string> back = lines(decoded.out);
  ASSERT_EQ(back.size(), texts.size());
  for (size_t i = 0; i < texts.size(); i++) {
    ASSERT_EQ(back[i], shown(texts[i].text)) << "line " << i + 1;
  }

  run_result verified = host({"verify", "-"}, token_lines);
  EXPECT_EQ(verified.status, 1) << verified.err;
  std::vector<std::string> verdicts = lines(verified.out);
  ASSERT_EQ(verdicts.size(), texts.size());
  size_t valid = 0;
  for (size_t i = 0; i < texts.size(); i++) {
    std::string expected = texts[i].verdict;
    if (expected == "valid") {
      valid++;
    } else {
      expected = "invalid: standard input, line " + std::to_string(i + 1) + ": " + expected;
    }
    ASSERT_EQ(verdicts[i].rfind(expected, 0), 0u) << "line " << i + 1 << ": " << verdicts[i];
  }
  EXPECT_EQ(verified.err, "vorla-host: verify: " + std::to_string(valid) + " valid, " +
                              std::to_string(texts.size() - valid) + " invalid\n");
}

#if !defined(_WIN32)
#if !defined(VORLA_EMULATOR)

// As a coprocess: a program writes one line to the tool on a pipe and
// waits for the answer before it writes the next; each answer comes while
// the pipe is still open.
TEST(Codec, AnswersEachLineOfAPipeAtOnce) {
  // Plain ASCII words, because the same strings serve as input to encode and as the exact output
  // expected of decode.
  const std::vector<std::string> texts = {"first", "second"};
  const std::vector<std::string> tokens = encode_all(texts);
  const struct {
    const char* command;
    std::vector<std::string> asked, answers;
  } cases[] = {
      {"encode", texts, tokens},
      {"decode", tokens, texts},
  };
  for (const auto& c : cases) {
    int input = -1, errors = -1, output = -1;
    const pid_t child = waiting_on_input({c.command}, &input, &errors, &output);
    ASSERT_GT(child, 0);
    std::string got;
    for (size_t i = 0; i < c.asked.size(); i++) {
      const std::string line = c.asked[i] + "\n";
      ASSERT_EQ(write(input, line.data(), line.size()), ssize_t(line.size()));
      const std::string want = c.answers[i] + "\n";
      // Cleared for each line, so that an answer is not made up from what an earlier one left.
      got.clear();
      // A pipe may hand over an answer in pieces, so reading goes on until the expected length is
      // there. A wait of 5 seconds without data, an error or the end of the output leaves the
      // loop, and the comparison below then reports what did arrive.
      while (got.size() < want.size()) {
        pollfd answer{output, POLLIN, 0};
        if (poll(&answer, 1, 5000) <= 0) break;
        char piece[256];
        ssize_t n = read(output, piece, sizeof piece);
        if (n <= 0) break;
        got.append(piece, size_t(n));
      }
      EXPECT_EQ(got, want) << c.command << " line " << i + 1 << ": no answer while its input stays open";
    }
    // The end of its input is what lets the tool finish. Waiting for the child before this close
    // would leave each side waiting for the other.
    close(input);
    int status = 0;
    waitpid(child, &status, 0);
    // WEXITSTATUS has a meaning only for a child that exited by itself, so WIFEXITED is tested
    // first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.command << " " << status;
    close(output);
    close(errors);
  }
}

#endif
#endif

}  // namespace
