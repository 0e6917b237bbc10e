// What every command shares end to end: the version, help on each
// command, and wrong arguments refused.
#include "host_support.h"

namespace {

TEST(Usage, VersionIsTheProjectVersion) {
  run_result r = host({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "vorla-host " VORLA_VERSION "\n");
  EXPECT_EQ(r.err, "");
}


TEST(Usage, HelpOnEveryCommand) {
  const struct {
    std::vector<std::string> args;
    const char* first_line;
  } cases[] = {
      {{"--help"}, "usage: vorla-host [--module PATH] COMMAND [ARGUMENT...]"},
      {{"info", "--help"}, "usage: vorla-host [--module PATH] info [--json]"},
      {{"encode", "-h"}, "usage: vorla-host [--module PATH] encode [--cut] [--escaped | --hex] [-z] [TEXT...]"},
      {{"decode", "--help"}, "usage: vorla-host [--module PATH] decode [--hex] [-z] [TOKEN...]"},
      {{"--help", "verify"}, "usage: vorla-host [--module PATH] verify [--bytes] [-q] [-z] [TOKEN...]"},
      {{"help", "call"}, "usage: vorla-host [--module PATH] call NAME [ARG...]"},
  };
  for (const auto& c : cases) {
    run_result r = host(c.args);
    EXPECT_EQ(r.status, 0) << describe(c.args);
    EXPECT_EQ(r.err, "") << describe(c.args);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_line) << describe(c.args);
  }
}


TEST(Usage, WrongArgumentsAreRefused) {
  const struct {
    std::vector<std::string> args;
    std::string cause;
  } cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"", "info"}, "unknown command ''"},
      {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
      // A command's refusal is named as its own, once, in one form.
      {{"encode", "--bogus", "x"}, ": encode: unknown option '--bogus'; see 'vorla-host encode --help'"},
      {{"decode", "--escaped", "x"}, ": decode: unknown option '--escaped'; see"},
      {{"--json", "info"}, ": unknown option '--json'; see 'vorla-host --help'"},
      {{"encode", "--escaped", "--hex", "x"}, ": encode: --escaped and --hex exclude each other"},
      {{"encode", "--escaped", "-z", "x"}, ": encode: -z takes texts raw"},
      {{"info", "--module"}, ": info: option --module needs PATH"},
      {{"--module=", "info"}, ": option --module needs PATH"},
      {{"info", "extra"}, ": info: takes no arguments"},
      {{"help", "a", "b"}, ": help: takes one COMMAND"},
      {{"call"}, ": call: no function NAME given"},
      {{"call", "nosuch"}, ": call: " + module_file() + ": no function nosuch in the table (it lists encode, decode, test)"},
      {{"call", "test", "a", "b", "c"}, ": call: test takes 2 arguments (or 1, and vorla-host supplies"},
      {{"call", "encode"}, ": call: encode takes 1 argument, 0 given"},
  };
  for (const auto& c : cases) expect_error(host(c.args), 2, c.cause, describe(c.args));
}

}  // namespace
