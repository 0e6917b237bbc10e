// vorla-host against broken modules end to end: each refused naming its
// cause, an unexpected record reported, a module's failed call said once.
#include "host_support.h"

namespace {

TEST(BrokenModules, EachIsRefusedNamingTheCause) {
  const std::string text_file = temporary_path(std::string("text") + module_suffix);
  removed_file removed{text_file};
  ASSERT_TRUE(write_file(text_file, "a text file, not a shared library\n"));
  const struct {
    std::string module;
    int info_status;  // 2 where nothing binds, 1 where the record is wrong
    std::string cause;
  } cases[] = {
      {beside(std::string("no-such-module") + module_suffix), 2, "no such file"},
      {text_file, 2, "cannot load " + text_file},
      {fixture("no_bind"), 2, "exports no MAGIC_BIND"},
      {fixture("null_record"), 1, "MAGIC_BIND returned a null record"},
      {fixture("unreadable_record"), 1, "MAGIC_BIND returned an unreadable record"},
      {fixture("null_table"), 1, "the function table is a null pointer"},
      {fixture("no_functions"), 1, "the record lists no functions"},
      {fixture("many_functions"), 1, "the record lists 60000 functions"},
      {fixture("bad_name"), 1, "function 2: its name points to unreadable memory"},
      {fixture("null_entry"), 1, "decode: its entry address is null"},
  };
#if !defined(_WIN32)
  // What no module of this system is, in words, not the loader's.
  const std::string windows_module = temporary_path(std::string("windows") + module_suffix);
  removed_file removed_windows{windows_module};
  ASSERT_TRUE(write_file(windows_module, "MZ" + std::string(200, '\0')));
  for (const auto& c : {std::make_pair(windows_module, std::string("a Windows module (PE), not one this system loads")),
                        std::make_pair(text_file, std::string("not a module: it has no ELF header"))}) {
    expect_error(host({"--module", c.first, "encode", "hello"}), 2, "cannot load " + c.first + ": " + c.second,
                 c.first);
  }
#endif
  for (const auto& c : cases) {
    std::vector<std::string> encode = {"--module", c.module, "encode", "hello"};
    expect_error(host(encode), 2, c.cause, describe(encode));

    std::vector<std::string> info = {"info", "-m", c.module};
    run_result r = host(info);
    ASSERT_TRUE(r.exited) << describe(info) << ": ended by signal or exception " << r.status;
    EXPECT_EQ(r.status, c.info_status) << describe(info) << "\n" << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << describe(info) << "\n" << r.err;
    if (c.info_status == 1) {
      EXPECT_EQ(r.out.rfind("module     " + c.module + "\n", 0), 0u) << describe(info) << "\n" << r.out;
    }
  }
}


TEST(BrokenModules, UnexpectedRecordIsReportedAndCalledThroughItsTable) {
  const std::string m = fixture("unexpected");
  run_result info = host({"--module", m, "info"});
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(lines(info.out), (std::vector<std::string>{
                                 "module     " + m,
                                 "name       OTHER",
                                 "functions  4",
                                 "",
                                 "function  arguments  type  table pointer",
                                 "encode    1          AA    not the export encode",
                                 "decode    2          AA    no export decode",
                                 "tset      2          AB    no export tset",
                                 "encode    1          AA    not the export encode",
                             }));
  for (const char* deviation : {"leading byte 3 is 7, not zero",
                                "the module calls itself \"OTHER\", not \"VORLA\"",
                                "the record lists 4 functions; a host expects 3",
                                "no function named test", "decode takes 2 arguments, not 1",
                                "unexpected function \"tset\"", "function encode is listed twice",
                                "tset has type string \"AB\", not \"AA\"",
                                "encode: the table pointer is not the export of that name"}) {
    EXPECT_NE(info.err.find(std::string("vorla-host: info: ") + deviation), std::string::npos)
        << deviation << "\n" << info.err;
  }

  // The host binds through the table: encode is the table's, not the export.
  run_result encoded = host({"--module", m, "encode", "x"});
  EXPECT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_EQ(encoded.out, "from the table\n");
  run_result called = host({"--module", m, "call", "tset", "x"});
  EXPECT_EQ(called.status, 0) << called.err;
  EXPECT_EQ(called.out, "from the table\n");
  expect_error(host({"--module", m, "decode", "x"}), 2,
               "decode takes 2 arguments in the table, where a host passes 1", "decode");
}


// The key check of the built module: characters 6 to 13 of its token of "".
// A module whose encode makes no token, or none at all: seal, and rekey
// with it as --to, seal nothing with it, and rekey stops at the first file
// instead of failing each in turn. A null result is the module failing a
// call, exit status 1 as from every command; no token, a module unfit, 2.
TEST(BrokenModules, EncodeThatMakesNoTokenIsRefused) {
  const std::string token = encode_all({"kept"})[0];
  const struct {
    const char* fixture_name;
    std::string cause;
    int status;
  } modules[] = {
      {"no_token", "the module's encode makes no token", 2},
      {"null_result", "the module's encode returned a null pointer: its heap could not supply a block", 1},
  };
  for (const auto& m : modules) {
    const std::string broken = fixture(m.fixture_name);
    const std::string marked = temporary_path("marked");
    removed_file marked_gone{marked};
    ASSERT_TRUE(write_file(marked, "a=[sx01:text]\n"));
    run_result sealed = host({"--module", broken, "seal", marked});
    EXPECT_EQ(sealed.status, m.status) << m.fixture_name << "\n" << sealed.err;
    EXPECT_NE(sealed.err.find(marked + ":1:3: " + m.cause), std::string::npos) << sealed.err;
    EXPECT_EQ(read_file(marked), "a=[sx01:text]\n");

    const std::string first = temporary_path("first"), second = temporary_path("second");
    removed_file first_gone{first}, second_gone{second};
    ASSERT_TRUE(write_file(first, "a=" + token + "\n"));
    ASSERT_TRUE(write_file(second, "b=" + token + "\n"));
    run_result rekeyed = host({"rekey", "--from", module_file(), "--to", broken, first, second});
    EXPECT_EQ(rekeyed.status, m.status) << m.fixture_name << "\n" << rekeyed.err;
    EXPECT_NE(rekeyed.err.find("rekey: " + first + ": the --to module's encode"), std::string::npos) << rekeyed.err;
    EXPECT_EQ(rekeyed.err.find(second), std::string::npos) << "went on past the module's failure\n" << rekeyed.err;
    // The module's failure ends the run; no file is counted as one that failed.
    EXPECT_NE(rekeyed.err.find("rekey: 0 rekeyed, 0 left; 0 files changed\n"), std::string::npos) << rekeyed.err;
    EXPECT_EQ(read_file(first), "a=" + token + "\n");
    EXPECT_EQ(read_file(second), "b=" + token + "\n");
  }
}


// A module whose heap is exhausted returns no block from encode or decode:
// every command that calls it says so in the same words and exits 1.
TEST(BrokenModules, NullResultIsOneFailureFromEveryCommand) {
  const std::string broken = fixture("null_result");
  const std::string token = encode_all({"kept"})[0];
  const std::string file = temporary_path("tokens"), marked = temporary_path("marked");
  removed_file file_gone{file}, marked_gone{marked};
  ASSERT_TRUE(write_file(file, "a=" + token + "\n"));
  ASSERT_TRUE(write_file(marked, "a=[sx01:text]\n"));
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"--module", broken, "encode", "x"}, "encode: the module's encode"},
      {{"--module", broken, "decode", token}, "decode: the module's decode"},
      {{"--module", broken, "verify", token}, "verify: the module's decode"},
      {{"--module", broken, "call", "encode", "x"}, "call: the module's encode"},
      {{"--module", broken, "view", file}, "view: " + file + ": the module's decode"},
      {{"--module", broken, "seal", marked}, "seal: " + marked + ":1:3: the module's encode"},
      {{"rekey", "--from", broken, "--to", other_module(), file}, "rekey: " + file + ": the --from module's decode"},
      {{"rekey", "--from", module_file(), "--to", broken, file}, "rekey: " + file + ": the --to module's encode"},
  };
  for (const auto& c : cases) {
    run_result r = host(c.args);
    EXPECT_EQ(r.status, 1) << c.said << "\n" << r.err;
    EXPECT_NE(r.err.find("vorla-host: " + c.said + " returned a null pointer: its heap could not supply a block"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(read_file(file), "a=" + token + "\n");
  EXPECT_EQ(read_file(marked), "a=[sx01:text]\n");
}

}  // namespace
