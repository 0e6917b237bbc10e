// vorla-host call end to end: any bound function by name.
#include "host_support.h"

namespace {

TEST(Call, AnyFunctionByName) {
  const std::string hello = encode_all({"hello"})[0];
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"call", "test", "copy me"}, "copy me"},
      {{"call", "test", ""}, ""},
      {{"call", "test", std::string(20000, 'a')}, std::string(20000, 'a')},  // past any small buffer
      {{"call", "test", "a", "dest"}, "a"},  // the caller's own destination
      {{"call", "encode", "hello"}, hello},
      {{"call", "decode", hello}, "hello"},
  };
  for (const auto& c : cases) {
    run_result r = host(c.args);
    EXPECT_EQ(r.status, 0) << describe(c.args) << "\n" << r.err;
    EXPECT_EQ(r.err, "") << describe(c.args);
    EXPECT_TRUE(r.out == c.out + "\n") << describe(c.args) << "\n" << r.out.substr(0, 200);
  }
}

}  // namespace
