// vorla-host rekey end to end: tokens turned from one key to the other, in
// files rewritten in place or a stream, in every form a token stands in.
#include "host_support.h"

namespace {

TEST_F(Rekey, FilesOfEveryShapeInPlaceAndBack) {
  std::vector<rekey_shape> shapes = rekey_shapes(f);
  std::vector<std::string> paths;
  size_t total = 0, left = 0, changed = 0;
  for (size_t i = 0; i < shapes.size(); i++) {
    paths.push_back(folder.add("file" + std::to_string(i), f.fill(shapes[i].pattern, false)));
    total += shapes[i].tokens;
    left += shapes[i].reports.size();
    changed += shapes[i].tokens > 0;
  }
  std::vector<std::string> args = {"rekey", "--from", module_file(), "--to", other_module()};
  args.insert(args.end(), paths.begin(), paths.end());
  run_result r = host(args);
  EXPECT_EQ(r.status, 1) << "some tokens are left\n" << r.err;
  std::string reports;
  for (size_t i = 0; i < shapes.size(); i++) {
    EXPECT_TRUE(read_file(paths[i]) == f.fill(shapes[i].pattern, true)) << shapes[i].name;
    reports += expected_reports(paths[i], shapes[i]);
    if (shapes[i].tokens > 0) {
      EXPECT_NE(r.err.find("vorla-host: rekey: changed " + paths[i] + " ("), std::string::npos)
          << shapes[i].name << "\n" << r.err;
    } else {
      EXPECT_EQ(r.err.find("changed " + paths[i]), std::string::npos) << shapes[i].name;
    }
  }
  EXPECT_EQ(reports_of(r.err), reports) << r.err;
  EXPECT_NE(r.err.find("vorla-host: rekey: " + std::to_string(total) + " rekeyed, " +
                       std::to_string(left) + " left; " + std::to_string(changed) + " files changed\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");

  // And back: the original bytes.
  args[2] = other_module();
  args[4] = module_file();
  run_result back = host(args);
  EXPECT_EQ(back.status, 1) << back.err;
  for (size_t i = 0; i < shapes.size(); i++) {
    EXPECT_TRUE(read_file(paths[i]) == f.fill(shapes[i].pattern, false)) << shapes[i].name;
  }
}


// The first token that changes where the rewrite's pieces turn: at byte 0,
// at byte 1 behind a quote, and one before, on and after each 64 KiB edge,
// and across one. Every byte before it, and after, stays as it was, in
// place and through the filter, for rekey and for seal.
TEST_F(Rekey, FirstChangeAtEachPieceEdgeKeepsEveryOtherByte) {
  const size_t piece = size_t(1) << 16;
  const size_t offsets[] = {0, 1, piece - 25, piece - 1, piece, piece + 1, 2 * piece - 1, 2 * piece, 2 * piece + 1};
  const std::string old_token = encode_all({"edge"})[0];
  const std::string new_token = encode_with(other_module(), {"edge"})[0];
  const std::string mark = "[sx01:edge]";
  // Bytes that differ from their neighbours, so one dropped or repeated shows.
  auto filler = [](size_t n) {
    std::string bytes;
    for (size_t i = 0; i < n; i++) bytes += i == 0 ? '"' : i % 61 == 60 ? '\n' : char('a' + i % 23);
    return bytes;
  };
  const std::string tail = "\" tail\n";
  const struct {
    const char* command;
    std::string found, made;
  } commands[] = {{"rekey", old_token, new_token}, {"seal", mark, old_token}};
  for (const auto& c : commands) {
    std::vector<std::string> args = {c.command};
    if (std::string(c.command) == "rekey") args.insert(args.end(), {"--from", module_file(), "--to", other_module()});
    std::vector<std::string> paths;
    for (size_t offset : offsets) {
      const std::string content = filler(offset) + c.found + tail;
      paths.push_back(folder.add(std::string(c.command) + std::to_string(offset), content));
      std::vector<std::string> filter = args;
      filter.push_back("-");
      run_result filtered = host(filter, content);
      EXPECT_EQ(filtered.status, 0) << c.command << " - at " << offset << "\n" << filtered.err;
      EXPECT_TRUE(filtered.out == filler(offset) + c.made + tail) << c.command << " - at " << offset;
    }
    std::vector<std::string> in_place = args;
    in_place.insert(in_place.end(), paths.begin(), paths.end());
    run_result r = host(in_place);
    EXPECT_EQ(r.status, 0) << c.command << "\n" << r.err;
    for (size_t i = 0; i < paths.size(); i++) {
      const std::string now = read_file(paths[i]);
      const std::string want = filler(offsets[i]) + c.made + tail;
      EXPECT_TRUE(now == want) << c.command << " at " << offsets[i] << ": " << now.size() << " bytes, not "
                               << want.size();
    }
  }
}


TEST_F(Rekey, FilterAndCheck) {
  std::string input, expected;
  size_t total = 0, left = 0;
  for (const rekey_shape& shape : rekey_shapes(f)) {
    input += f.fill(shape.pattern, false) + "\n";
    expected += f.fill(shape.pattern, true) + "\n";
    total += shape.tokens;
    left += shape.reports.size();
  }
  const std::string counts = std::to_string(total) + " rekeyed, " + std::to_string(left) + " left";
  run_result r = host({"rekey", "--from", module_file(), "--to", other_module()}, input);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.out == expected) << hex(r.out);
  // The reports of a stream name "-" and the line within it.
  EXPECT_EQ(reports_of(r.err), "-:11:9: left as it is: -:15:6: left as it is: -:17:5: left as it is: "
                               "-:18:1: left as it is: -:19:14: left as it is: ")
      << r.err;
  EXPECT_NE(r.err.find("vorla-host: rekey: " + counts + "\n"), std::string::npos) << r.err;

  run_result clean = host({"rekey", "--from", module_file(), "--to", other_module(), "-"},
                          "a=" + f.old_tokens[0] + "\n");
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out, "a=" + f.new_tokens[0] + "\n");

  // --check changes nothing, in a stream or a file.
  run_result checked = host({"rekey", "--check", "--from", module_file(), "--to", other_module()}, input);
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out, "");
  EXPECT_NE(checked.err.find("vorla-host: rekey: " + std::to_string(total) + " to rekey, " +
                             std::to_string(left) + " left (--check: nothing changed)"),
            std::string::npos)
      << checked.err;
  const std::string file = temporary_path("check");
  removed_file removed{file};
  ASSERT_TRUE(write_file(file, input));
  run_result file_check = host({"rekey", "--check", "--from", module_file(), "--to", other_module(), file});
  EXPECT_EQ(file_check.status, 1);
  EXPECT_TRUE(read_file(file) == input);
  EXPECT_EQ(reports_of(file_check.err), file + ":11:9: left as it is: " + file + ":15:6: left as it is: " +
                                            file + ":17:5: left as it is: " + file + ":18:1: left as it is: " +
                                            file + ":19:14: left as it is: ");
}


TEST_F(Rekey, ErrorsNameTheFileAndTheOthersGoOn) {
  const std::string good = temporary_path("good");
  removed_file removed{good};
  ASSERT_TRUE(write_file(good, "t=" + f.old_tokens[1] + "\n"));
  const std::string missing = temporary_path("missing");
  run_result r = host({"rekey", "--from", module_file(), "--to", other_module(), missing, good});
  EXPECT_EQ(r.status, 2) << r.err;
  // Of a file that is not there nothing is "as it was".
  EXPECT_NE(r.err.find("vorla-host: rekey: " + missing + ": does not exist\n"), std::string::npos) << r.err;
  for (const char* command : {"seal", "edit", "view"}) {
    run_result gone = host({command, missing});
    EXPECT_EQ(gone.status, 2) << command;
    EXPECT_EQ(gone.err, "vorla-host: " + std::string(command) + ": " + missing + ": does not exist\n") << gone.err;
  }
  EXPECT_EQ(read_file(good), "t=" + f.new_tokens[1] + "\n");

  const struct {
    std::vector<std::string> args;
    std::string cause;
  } refused[] = {
      {{"rekey", "--to", other_module()}, "needs --from OLD and --to NEW"},
      {{"rekey", "--from", module_file(), "--to"}, "rekey: option --to needs NEW"},
      {{"rekey", "--from", fixture("no_bind"), "--to", other_module()}, "--from: "},
      {{"rekey", "--from", module_file(), "--to", fixture("null_table")}, "--to: "},
      {{"rekey", "--module", module_file(), "--from", module_file(), "--to", other_module()},
       "rekey: takes --from and --to, not --module"},
  };
  for (const auto& c : refused) {
    run_result e = host(c.args);
    EXPECT_EQ(e.status, 2) << describe(c.args);
    EXPECT_NE(e.err.find(c.cause), std::string::npos) << describe(c.args) << "\n" << e.err;
  }
}


// The summary, the exit status and the changed-file line for small counts,
// where a plural or a "> 1" goes wrong; and tokens across the 64 KiB
// pieces in which a file is read.
TEST_F(Rekey, CountsAndStatusOfEachOutcome) {
  const std::string padding(65536 - 25, '.');  // the first token straddles the first 64 KiB
  const struct {
    const char* name;
    std::string content;
    std::string expected;
    int status;
    std::string summary;
    std::string changed;  // the "(N token...)" of the changed line, or empty
  } cases[] = {
      {"one to rekey", "a=" + f.old_tokens[0] + "\n", "a=" + f.new_tokens[0] + "\n", 0,
       "1 rekeyed, 0 left; 1 file changed", "(1 token)"},
      {"two to rekey", f.old_tokens[0] + f.old_tokens[1], f.new_tokens[0] + f.new_tokens[1], 0,
       "2 rekeyed, 0 left; 1 file changed", "(2 tokens)"},
      {"exactly one left", "b=" + f.new_tokens[0] + "\n", "b=" + f.new_tokens[0] + "\n", 1,
       "0 rekeyed, 1 left; 0 files changed", ""},
      {"one of each", f.old_tokens[1] + " " + f.new_tokens[1], f.new_tokens[1] + " " + f.new_tokens[1], 1,
       "1 rekeyed, 1 left; 1 file changed", "(1 token)"},
      {"none at all", "nothing here\n", "nothing here\n", 0, "0 rekeyed, 0 left; 0 files changed", ""},
      {"across the first 64 KiB", padding + f.old_tokens[2] + padding + f.old_tokens[3],
       padding + f.new_tokens[2] + padding + f.new_tokens[3], 0, "2 rekeyed, 0 left; 1 file changed",
       "(2 tokens)"},
      {"ending the file after 64 KiB", padding + padding + f.old_tokens[1],
       padding + padding + f.new_tokens[1], 0, "1 rekeyed, 0 left; 1 file changed", "(1 token)"},
  };
  for (const auto& c : cases) {
    const std::string file = temporary_path("counts");
    removed_file removed{file};
    ASSERT_TRUE(write_file(file, c.content));
    run_result r = host({"rekey", "--from", module_file(), "--to", other_module(), file});
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_TRUE(read_file(file) == c.expected) << c.name;
    EXPECT_NE(r.err.find("vorla-host: rekey: " + c.summary + "\n"), std::string::npos) << c.name << "\n" << r.err;
    if (c.changed.empty()) {
      EXPECT_EQ(r.err.find("changed "), std::string::npos) << c.name << "\n" << r.err;
    } else {
      EXPECT_NE(r.err.find("vorla-host: rekey: changed " + file + " " + c.changed + "\n"), std::string::npos)
          << c.name << "\n" << r.err;
    }
    // The same through the filter.
    run_result filtered = host({"rekey", "--from", module_file(), "--to", other_module()}, c.content);
    EXPECT_EQ(filtered.status, c.status) << c.name;
    EXPECT_TRUE(filtered.out == c.expected) << c.name;
  }
}

// --report json: what a program reads in place of the words, one object a
// line, the last the exit status; a token NEW made already told apart from
// one neither module reads, by the reason OLD gives.
TEST_F(Rekey, ReportsAsJsonLines) {
  const std::string content = "a=" + f.old_tokens[0] + "\nb=" + f.new_tokens[1] + "\nc=" + foreign_token +
                              "\nd=" + damaged(f.old_tokens[1]) + "\ne=[sx01 cut\n";
  const std::string file = folder.add("app.ini", content);
  const std::string missing = folder.path + "/missing.ini";
  // As JSON writes a name: Windows' backslashes doubled.
  auto json_name = [](const std::string& name) {
    std::string q = "\"";
    for (char c : name) q += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return q + "\"";
  };
  const std::string quoted = json_name(file);
  const std::string token_line = "{\"report\":\"token\",\"file\":" + quoted + ",\"line\":";
  const std::string file_line = "{\"report\":\"file\",\"file\":" + quoted + ",\"outcome\":";
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> starts;  // the lines, each to the end or to its "why"
  } runs[] = {
      {{"rekey", "--check", "--from", module_file(), "--to", other_module(), file},
       1,
       {token_line + "2,\"column\":3,\"reason\":\"to\",\"why\":\"left as it is: the --to module's token already\"}",
        token_line + "3,\"column\":3,\"reason\":\"text\",\"why\":", token_line + "4,\"column\":3,\"reason\":\"text\",\"why\":",
        token_line + "5,\"column\":3,\"reason\":\"tag\",\"why\":",
        file_line + "\"checked\",\"rekeyed\":1,\"left\":4,\"under_to\":1}",
        "{\"report\":\"note\",\"text\":\"rekey: 1 to rekey, 4 left (--check: nothing changed)\"}",
        "{\"report\":\"end\",\"status\":1}"}},
      // Without --to, what OLD reads: NEW's token is one OLD does not.
      {{"rekey", "--check", "--from", module_file(), file},
       1,
       {token_line + "2,\"column\":3,\"reason\":\"text\",\"why\":", token_line + "3,\"column\":3,\"reason\":\"text\",\"why\":",
        token_line + "4,\"column\":3,\"reason\":\"text\",\"why\":", token_line + "5,\"column\":3,\"reason\":\"tag\",\"why\":",
        file_line + "\"checked\",\"rekeyed\":1,\"left\":4,\"under_to\":0}",
        "{\"report\":\"note\",\"text\":\"rekey: 1 to rekey, 4 left (--check: nothing changed)\"}",
        "{\"report\":\"end\",\"status\":1}"}},
      {{"rekey", "--from", module_file(), "--to", other_module(), missing},
       2,
       {"{\"report\":\"file\",\"file\":" + json_name(missing) + ",\"outcome\":\"missing\",\"rekeyed\":0,\"left\":0,\"under_to\":0}",
        "{\"report\":\"failure\",\"kind\":\"file\",\"file\":" + json_name(missing) + ",\"text\":\"rekey: " +
            json_name(missing).substr(1, json_name(missing).size() - 2) + ": does not exist\"}",
        "{\"report\":\"note\",\"text\":\"rekey: 0 rekeyed, 0 left; 0 files changed, 1 file does not exist\"}",
        "{\"report\":\"end\",\"status\":2}"}},
      {{"--module", other_module(), "view", file},
       1,
       {token_line + "1,\"column\":3,\"reason\":\"text\",\"why\":\"shown as it is: ",
        token_line + "3,\"column\":3,\"reason\":\"text\",\"why\":\"shown as it is: ",
        token_line + "4,\"column\":3,\"reason\":\"text\",\"why\":", token_line + "5,\"column\":3,\"reason\":\"tag\",\"why\":",
        file_line + "\"shown\",\"shown\":1,\"left\":4,\"under_to\":0}", "{\"report\":\"end\",\"status\":1}"}},
      {{"rekey", "--from", module_file()}, 2,
       {"{\"report\":\"failure\",\"kind\":\"usage\",\"text\":\"rekey: needs --from OLD and --to NEW (--to may be left "
        "out with --check); see 'vorla-host rekey --help'\"}",
        "{\"report\":\"end\",\"status\":2}"}},
  };
  for (const auto& c : runs) {
    std::vector<std::string> args = {"--report", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = host(args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    const std::vector<std::string> got = lines(r.err);
    ASSERT_EQ(got.size(), c.starts.size()) << r.err;
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].substr(0, c.starts[i].size()), c.starts[i]) << r.err;
    EXPECT_EQ(read_file(file), content);
  }
  // An audit reads the reports alone: view --check prints no text.
  run_result audit = host({"--report", "json", "--module", other_module(), "view", "--check", file});
  EXPECT_EQ(audit.status, 1) << audit.err;
  EXPECT_EQ(audit.out, "");
  EXPECT_EQ(lines(audit.err).size(), 6u) << audit.err;
}

#if !defined(_WIN32)

// Tokens in the forms text takes on its way are rekeyed in their form: JSON
// that writes "/" as "\/" (PHP's json_encode), UTF-16 with and without a
// byte-order mark (Windows PowerShell); nothing is left unreported.
TEST_F(Rekey, TokensInJsonAndUtf16Forms) {
  // Texts whose tokens, under both keys, hold a "/".
  std::vector<std::string> texts;
  for (int i = 0; texts.size() < 2 && i < 200; i++) {
    const std::string text = "secret " + std::to_string(i);
    if (encode_all({text})[0].find('/') != std::string::npos &&
        encode_with(other_module(), {text})[0].find('/') != std::string::npos) {
      texts.push_back(text);
    }
  }
  ASSERT_EQ(texts.size(), 2u);
  const std::vector<std::string> old_tokens = encode_all(texts), new_tokens = encode_with(other_module(), texts);
  const struct {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"PHP JSON", "{\"a\":\"" + json_escaped(old_tokens[0]) + "\",\"b\":\"" + old_tokens[1] + "\"}\n",
       "{\"a\":\"" + json_escaped(new_tokens[0]) + "\",\"b\":\"" + new_tokens[1] + "\"}\n"},
      {"UTF-16LE", "\xff\xfe" + utf16("a=" + old_tokens[0] + "\r\nb=" + old_tokens[1] + "\r\n", true),
       "\xff\xfe" + utf16("a=" + new_tokens[0] + "\r\nb=" + new_tokens[1] + "\r\n", true)},
      {"UTF-16BE", "\xfe\xff" + utf16("a=" + old_tokens[0] + "\n", false),
       "\xfe\xff" + utf16("a=" + new_tokens[0] + "\n", false)},
      {"UTF-16LE JSON, no mark", utf16("[\"" + json_escaped(old_tokens[1]) + "\"]", true),
       utf16("[\"" + json_escaped(new_tokens[1]) + "\"]", true)},
  };
  for (const auto& c : cases) {
    const std::string file = temporary_path("forms");
    removed_file removed{file};
    ASSERT_TRUE(write_file(file, c.before));
    run_result r = host({"rekey", "--from", module_file(), "--to", other_module(), file});
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_TRUE(read_file(file) == c.after) << c.name << ": " << hex(read_file(file));
    run_result back = host({"rekey", "--from", other_module(), "--to", module_file()}, c.after);
    EXPECT_TRUE(back.out == c.before) << c.name << ": and back";
  }
}


// OLD's own token of a text with control bytes is left without --bytes,
// with a message that says so, and rekeyed with it.
TEST_F(Rekey, TextsWithControlBytesNeedBytes) {
  const std::string text = "line one\nline two\x1b";
  run_result made = host({"encode", "--escaped", "--", "line one\\x0aline two\\x1b"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string token = lines(made.out)[0];
  run_result strict = host({"rekey", "--from", module_file(), "--to", other_module()}, "t=" + token + "\n");
  EXPECT_EQ(strict.status, 1) << strict.err;
  EXPECT_NE(strict.err.find("-:1:3: left as it is: decodes to a text of 18 bytes with control byte 0x0a at "
                            "byte 9, then 14 zero bytes: a token of a text with control bytes, which --bytes "
                            "takes"),
            std::string::npos)
      << strict.err;
  run_result bytes = host({"rekey", "--bytes", "--from", module_file(), "--to", other_module()}, "t=" + token + "\n");
  EXPECT_EQ(bytes.status, 0) << bytes.err;
  run_result back = host({"--module", other_module(), "decode", "--hex", lines(bytes.out).at(0).substr(2)});
  EXPECT_EQ(lines(back.out), std::vector<std::string>{hex(text + std::string(32 - text.size(), '\0'))});
}


// --from and --to naming one module, by one path, two paths or two names
// (hard links) of one file: nothing would be rekeyed, and files would be
// rewritten for nothing; refused before a file is read.
TEST_F(Rekey, OneModuleAsOldAndNewIsRefused) {
  const std::string second = folder.path + "/Second.so";
  ASSERT_EQ(link(module_file().c_str(), second.c_str()), 0) << strerror(errno);
  folder.files.push_back(second);
  const std::string file = folder.add("app.ini", "a=" + f.old_tokens[0] + "\n");
  const std::string dotted = beside(".") + "/Vorla.so";
  for (const std::string& to : {module_file(), dotted, second}) {
    run_result r = host({"rekey", "--from", module_file(), "--to", to, file});
    EXPECT_EQ(r.status, 2) << to << "\n" << r.err;
    EXPECT_NE(r.err.find("vorla-host: rekey: --from and --to name one module ("), std::string::npos)
        << to << "\n" << r.err;
    EXPECT_TRUE(read_file(file) == "a=" + f.old_tokens[0] + "\n") << to;
  }
}

// A name of any bytes comes back as it was: control bytes escaped, bytes
// that are no part of UTF-8 as \udcXX, as Python's surrogateescape reads.
TEST_F(Rekey, JsonNamesOfAnyBytes) {
  const std::string file = folder.add("tab\there \xff\xc3\xa9.ini", "a=" + f.old_tokens[0] + "\n");
  run_result r = host({"--report", "json", "rekey", "--check", "--from", module_file(), file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\"file\":\"" + folder.path + "/tab\\u0009here \\udcff\xc3\xa9.ini\",\"outcome\":\"checked\""),
            std::string::npos)
      << r.err;
}

#endif

}  // namespace
