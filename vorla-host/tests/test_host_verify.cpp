// vorla-host verify end to end: tokens of this module, another key's
// and damaged ones, and texts of other encodings.
#include "host_support.h"

namespace {

TEST(Verify, GoodOtherKeyAndDamagedTokens) {
  const std::vector<std::string> good =
      encode_all({"hello, VORLA", "", "0123456789abcdef0123456789abcdef"});
  const std::string hello = good[0];
  // "hello, VORLA" under the development pair and under key
  // 00112233445566778899aabbccddeeff, vector ffeeddccbbaa99887766554433221100
  // (openssl enc -aes-128-cbc -nopad); whichever this module's is not.
  const std::string development = "[sx013syj+d78aPnp2eMKmbzrngaBFwuA+Upj0KOiRvU1oC0=]";
  const std::string other_pair = "[sx017BzTDBO9KNZAWOiBMJusrmLQdp5NYAvDtXEcdC1gWow=]";
  const std::string other_key = hello == other_pair ? development : other_pair;

  auto with = [&](size_t at, char c) {
    std::string t = hello;
    t[at] = c;
    return t;
  };
  auto another_digit = [&](size_t at) { return with(at, hello[at] == 'A' ? 'B' : 'A'); };
  const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const int last_value = int(std::string(digits).find(hello[47]));
  const char* damaged = "(made with another key, or damaged)";
  const struct {
    std::string name;
    std::string token;
    std::string verdict;  // "valid", or what the line after "invalid: " holds
  } cases[] = {
      {"good", hello, "valid"},
      {"good, empty text", good[1], "valid"},
      {"good, 32 bytes", good[2], "valid"},
      {"other key", other_key, damaged},
      {"empty", "", "0 characters, where a token has 50"},
      {"last character lost", hello.substr(0, 49), "49 characters, where a token has 50"},
      {"one character more", hello + "]", "51 characters, where a token has 50"},
      {"another tag", with(4, '2'), "does not begin with [sx01"},
      {"closing bracket", with(49, ')'), "does not end with ]"},
      {"not a digit", with(19, '*'), "character 20 ('*') is not a Base64 digit"},
      {"space", with(19, ' '), "character 20 (byte 0x20) is not a Base64 digit"},
      {"early padding", with(29, '='), "'=' at character 30, before the last digit"},
      {"no padding", with(48, 'A'), "character 49 is 'A', where '=' belongs"},
      {"unused bits set", with(47, digits[last_value ^ 1]), "character 48 ("},
      {"digit in the first block", another_digit(10), damaged},
      {"digit in the second block", another_digit(40), damaged},
      {"high bit of the last digit", with(47, digits[last_value ^ 32]), damaged},
  };
  std::vector<std::string> args = {"verify"};
  for (const auto& c : cases) args.push_back(c.token);
  run_result r = host(args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "vorla-host: verify: 3 valid, 14 invalid\n");
  std::vector<std::string> verdicts = lines(r.out);
  ASSERT_EQ(verdicts.size(), sizeof cases / sizeof cases[0]) << r.out;
  for (size_t i = 0; i < verdicts.size(); i++) {
    const auto& c = cases[i];
    if (c.verdict == "valid") {
      EXPECT_EQ(verdicts[i], "valid") << c.name;
    } else {
      const std::string where = "invalid: argument " + std::to_string(i + 1) + ": ";
      EXPECT_EQ(verdicts[i].rfind(where, 0), 0u) << c.name << ": " << verdicts[i];
      EXPECT_NE(verdicts[i].find(c.verdict), std::string::npos) << c.name << ": " << verdicts[i];
    }
  }

  // The same faults of form where view and rekey find such a token in a
  // file, its characters all of the alphabet: the scan that reads them in
  // one pass tells the form too, and must tell it as verify does.
  for (const auto& c : cases) {
    if (c.name != "early padding" && c.name != "no padding" && c.name != "unused bits set") continue;
    const std::string line = "key = " + c.token + "\n";
    run_result viewed = host({"view"}, line);
    EXPECT_EQ(viewed.status, 1) << c.name << ": " << viewed.err;
    EXPECT_EQ(viewed.out, line) << c.name;
    EXPECT_NE(viewed.err.find("-:1:7: shown as it is: " + c.verdict), std::string::npos) << c.name << ": " << viewed.err;
    run_result rekeyed = host({"rekey", "--from", module_file(), "--to", other_module()}, line);
    EXPECT_EQ(rekeyed.status, 1) << c.name << ": " << rekeyed.err;
    EXPECT_NE(rekeyed.err.find("-:1:7: left as it is: " + c.verdict), std::string::npos) << c.name << ": " << rekeyed.err;
  }

  run_result all_good = host({"verify", hello, cases[1].token});
  EXPECT_EQ(all_good.status, 0);
  EXPECT_EQ(all_good.out, "valid\nvalid\n");
  EXPECT_EQ(all_good.err, "vorla-host: verify: 2 valid, 0 invalid\n");

  // --quiet: the summary alone, the status as ever.
  for (const char* quiet : {"-q", "--quiet"}) {
    run_result q = host({"verify", quiet, hello, "[sx01]"});
    EXPECT_EQ(q.status, 1) << quiet;
    EXPECT_EQ(q.out, "") << quiet;
    EXPECT_EQ(q.err, "vorla-host: verify: 1 valid, 1 invalid\n") << quiet;
  }
}


TEST(Verify, OtherEncodingsNeedBytes) {
  // Latin-1 "\xe9t\xe9" is not UTF-8; UTF-8 that the 32-byte limit cuts
  // short still is.
  run_result tokens = host({"encode", "--cut"}, "\xe9t\xe9\n0123456789abcdef0123456789abcde\xc3\xa9\n");
  ASSERT_EQ(tokens.status, 0) << tokens.err;
  std::vector<std::string> t = lines(tokens.out);
  ASSERT_EQ(t.size(), 2u);
  run_result strict = host({"verify", t[0], t[1]});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(lines(strict.out), (std::vector<std::string>{
                                   "invalid: argument 1: decodes to bytes that are not UTF-8 at "
                                   "byte 1 (made with another key, or damaged)",
                                   "valid",
                               }));
  run_result bytes = host({"verify", "--bytes", t[0], t[1]});
  EXPECT_EQ(bytes.status, 0) << bytes.out;
  EXPECT_EQ(bytes.out, "valid\nvalid\n");
}

}  // namespace
