// vorla-host rekey end to end: tokens turned from one key to the other, in
// files rewritten in place or a stream, and every file it refuses.
#include "host_support.h"

namespace {


TEST_F(Rekey, FilesOfEveryShapeInPlaceAndBack) {
  std::vector<rekey_shape> shapes = rekey_shapes(f);
  std::vector<std::string> paths;
  size_t total = 0, left = 0;
  for (size_t i = 0; i < shapes.size(); i++) {
    paths.push_back(folder.add("file" + std::to_string(i), f.fill(shapes[i].pattern, false)));
    total += shapes[i].tokens;
    left += shapes[i].reports.size();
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
                       std::to_string(left) + " left; 6 files changed\n"),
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
      {{"rekey", "--from", module_file(), "--to"}, "option --to needs a PATH"},
      {{"rekey", "--from", fixture("no_bind"), "--to", other_module()}, "--from: "},
      {{"rekey", "--from", module_file(), "--to", fixture("null_table")}, "--to: "},
      {{"rekey", "--module", module_file(), "--from", module_file(), "--to", other_module()},
       "rekey takes --from and --to, not --module"},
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

#if !defined(_WIN32)
#if !defined(VORLA_EMULATOR) && !VORLA_SANITIZED
// A crash leaves the old file or the new one: the new content reaches the
// disk before the rename, and the rename before rekey reports success.
TEST_F(Rekey, FlushesTheReplacementBeforeTheRenameAndTheFolderAfter) {
  char full[PATH_MAX];
  ASSERT_NE(realpath(folder.path.c_str(), full), nullptr);
  const std::string real_folder = full;
  const std::string file = folder.add("app.ini", "a=" + f.old_tokens[0] + "\n");
  const std::string log = temporary_path("calls");
  removed_file removed{log};
  run_result r = run_program("/bin/sh",
                             {"-c", "LD_PRELOAD=\"$1\" VORLA_CALL_LOG=\"$2\" exec \"$0\" rekey --from \"$3\" --to \"$4\" \"$5\"",
                              beside("vorla-host"), beside("vorla_call_log.so"), log, module_file(),
                              other_module(), file},
                             "");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> calls = lines(read_file(log));
  // "rename TEMPORARY TARGET", the one rename over the file.
  const std::string over = " " + real_folder + "/app.ini";
  size_t rename_at = calls.size();
  std::string temporary;
  for (size_t i = 0; i < calls.size(); i++) {
    const std::string& c = calls[i];
    if (c.rfind("rename ", 0) == 0 && c.size() > over.size() + 7 &&
        c.compare(c.size() - over.size(), over.size(), over) == 0) {
      rename_at = i;
      temporary = c.substr(7, c.size() - over.size() - 7);
    }
  }
  ASSERT_LT(rename_at, calls.size()) << read_file(log);
  bool content_first = false, folder_after = false;
  for (size_t i = 0; i < calls.size(); i++) {
    if (calls[i] == "fsync " + temporary) content_first = content_first || i < rename_at;
    if (calls[i] == "fsync " + real_folder) folder_after = folder_after || i > rename_at;
  }
  EXPECT_TRUE(content_first) << "the replacement is flushed before the rename\n" << read_file(log);
  EXPECT_TRUE(folder_after) << "the folder is flushed after it\n" << read_file(log);
}


// Files rewritten in one run reach the disk together: every temporary file
// written, one sync of their file system, then the renames, then each
// folder once; never a rename before the sync.
TEST_F(Rekey, SeveralFilesAreSyncedTogetherBeforeAnyRename) {
  scratch_folder one{temporary_path("together"), {}}, two{temporary_path("together"), {}};
  ASSERT_TRUE(make_folder(one.path));
  ASSERT_TRUE(make_folder(two.path));
  const std::vector<std::string> files = {one.add("a.ini", "a=" + f.old_tokens[0] + "\n"),
                                          one.add("b.ini", "b=" + f.old_tokens[1] + "\n"),
                                          two.add("c.ini", "c=" + f.old_tokens[2] + "\n")};
  const std::string log = temporary_path("calls");
  removed_file removed{log};
  run_result r = run_program(
      "/bin/sh",
      {"-c", "LD_PRELOAD=\"$1\" VORLA_CALL_LOG=\"$2\" exec \"$0\" rekey --from \"$3\" --to \"$4\" \"$5\" \"$6\" \"$7\"",
       beside("vorla-host"), beside("vorla_call_log.so"), log, module_file(), other_module(), files[0], files[1],
       files[2]},
      "");
  ASSERT_EQ(r.status, 0) << r.err;
  for (size_t i = 0; i < files.size(); i++) EXPECT_EQ(read_file(files[i]), std::string(1, char('a' + i)) + "=" + f.new_tokens[i] + "\n");
  const std::vector<std::string> calls = lines(read_file(log));
  size_t syncs = 0, first_rename = calls.size(), last_rename = 0, first_sync = calls.size();
  std::vector<std::string> folders_synced;
  for (size_t i = 0; i < calls.size(); i++) {
    const std::string& c = calls[i];
    if (c.rfind("syncfs ", 0) == 0 || (c.rfind("fsync ", 0) == 0 && c.find(".vorla-") != std::string::npos)) {
      syncs++;
      first_sync = std::min(first_sync, i);
    } else if (c.rfind("rename ", 0) == 0) {
      first_rename = std::min(first_rename, i);
      last_rename = i;
    } else if (c.rfind("fsync ", 0) == 0) {
      if (i > last_rename) folders_synced.push_back(c.substr(6));
    }
  }
  EXPECT_EQ(syncs, 1u) << "one sync for the three files\n" << read_file(log);
  EXPECT_LT(first_sync, first_rename) << read_file(log);
  EXPECT_EQ(folders_synced.size(), 2u) << "each folder once, after the renames\n" << read_file(log);
}

#endif
#endif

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


TEST_F(Rekey, KeepsModeLinkAndUntouchedFiles) {
  const std::string target = folder.add("target", "x=" + f.old_tokens[0] + "\n");
  const std::string untouched = folder.add("untouched", "nothing to do\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const std::string link = folder.path + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  folder.files.push_back(link);
  struct stat before;
  ASSERT_EQ(stat(untouched.c_str(), &before), 0);

  run_result r = host({"rekey", "--from", module_file(), "--to", other_module(), link, untouched});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat after, link_stat, target_stat;
  ASSERT_EQ(stat(untouched.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "a file with nothing to change is not rewritten";
  ASSERT_EQ(lstat(link.c_str(), &link_stat), 0);
  EXPECT_TRUE(S_ISLNK(link_stat.st_mode)) << "the link stays a link";
  ASSERT_EQ(stat(target.c_str(), &target_stat), 0);
  EXPECT_EQ(target_stat.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(target), "x=" + f.new_tokens[0] + "\n");
  EXPECT_EQ(read_file(folder.path + "/.target.vorla-"), "");
}


TEST_F(Rekey, FullOrReadOnlyFileSystemLeavesTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  if (system(("mount -t tmpfs -o size=64k vorla-test " + folder.path + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this machine does not allow mounting a tmpfs here";
  }
  struct unmount {
    std::string path;
    ~unmount() { (void)system(("umount " + path).c_str()); }
  } unmounted{folder.path};
  // Two copies do not fit in 64 KiB: the temporary file runs out of room.
  std::string content;
  for (size_t i = 0; content.size() < 40000; i++) content += "key=" + f.old_tokens[i % 4] + "\n";
  const std::string file = folder.path + "/big.ini";
  ASSERT_TRUE(write_file(file, content));
  const std::string small = folder.path + "/small.ini";
  run_result r = host({"rekey", "--from", module_file(), "--to", other_module(), file});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("vorla-host: rekey: " + file + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No space left on device; the file is as it was"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(file) == content);
  EXPECT_EQ(left_in(folder.path), std::vector<std::string>{"big.ini"}) << "no temporary file is left";

  ASSERT_TRUE(write_file(small, "a=" + f.old_tokens[0] + "\n"));
  ASSERT_EQ(system(("mount -o remount,ro " + folder.path).c_str()), 0);
  run_result ro = host({"rekey", "--from", module_file(), "--to", other_module(), small});
  EXPECT_EQ(ro.status, 2) << ro.err;
  EXPECT_NE(ro.err.find("cannot create a temporary file in " + folder.path + ": Read-only file system"),
            std::string::npos)
      << ro.err;
  EXPECT_EQ(read_file(small), "a=" + f.old_tokens[0] + "\n");

  // edit's copy in a memory file system that is full: the cause is said as
  // it is, the file stays as it was, no part of the copy is left.
  scratch_folder runtime{temporary_path("full-runtime"), {}};
  ASSERT_TRUE(make_folder(runtime.path));
  ASSERT_EQ(system(("mount -t tmpfs -o size=16k,mode=0700 vorla-test " + runtime.path).c_str()), 0);
  unmount runtime_unmounted{runtime.path};
  scratch_folder elsewhere{temporary_path("edited"), {}};
  ASSERT_TRUE(make_folder(elsewhere.path));
  std::string many;
  for (size_t i = 0; many.size() < 40000; i++) many += "key=" + f.old_tokens[i % 4] + "\n";
  const std::string edited = elsewhere.add("big.ini", many);
  const char* had = getenv("XDG_RUNTIME_DIR");
  const std::string was = had != nullptr ? had : "";
  setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  setenv("VISUAL", "true", 1);
  run_result full = host({"edit", edited});
  if (had != nullptr) {
    setenv("XDG_RUNTIME_DIR", was.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  unsetenv("VISUAL");
  EXPECT_EQ(full.status, 2) << full.err;
  EXPECT_NE(full.err.find(": No space left on device; the file is as it was"), std::string::npos) << full.err;
  EXPECT_TRUE(read_file(edited) == many);
  EXPECT_TRUE(left_in(runtime.path).empty());
}


// Files that rekey must not replace, or must replace keeping what they are:
// each refused with the cause named and left as it was, or rekeyed once.
TEST_F(Rekey, WhatIsReplacedAndWhatIsRefused) {
  const std::string old_content = "a=" + f.old_tokens[0] + "\n";
  const std::string new_content = "a=" + f.new_tokens[0] + "\n";
  const std::string fifo = folder.path + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  folder.files.push_back(fifo);
  const std::string linked = folder.add("linked.ini", old_content);
  const std::string second_name = folder.path + "/second-name.ini";
  ASSERT_EQ(link(linked.c_str(), second_name.c_str()), 0);
  folder.files.push_back(second_name);
  const std::string locked = folder.add("locked.ini", old_content);
  const std::string long_name = folder.add(std::string(245, 'n'), old_content);
  const std::string twice = folder.add("twice.ini", old_content);
  const std::string alias = folder.path + "/alias.ini";
  ASSERT_EQ(symlink(twice.c_str(), alias.c_str()), 0);
  folder.files.push_back(alias);
  const std::string left_over = folder.add("left.ini", old_content);
  const std::string temporary = folder.add(".left.ini.vorla-Ab12Cd", "part of an earlier run");

  int lock = open(locked.c_str(), O_RDONLY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_SH), 0);  // as another process's reader or rekey holds it

  const struct {
    std::vector<std::string> files;
    int status;
    std::string message;  // on standard error
    std::vector<std::pair<std::string, std::string>> contents;  // afterwards
  } cases[] = {
      {{fifo}, 2, fifo + ": is a FIFO, not a regular file", {}},
      {{"/dev/null"}, 2, "/dev/null: is a character device, not a regular file", {}},
      {{folder.path}, 2, folder.path + ": is a folder, not a regular file", {}},
      {{"/proc/self/environ"}, 2, "/proc/self/environ: is on proc, a file system the kernel makes up", {}},
      {{linked}, 2, linked + ": has 2 names (hard links)", {{linked, old_content}, {second_name, old_content}}},
      {{locked}, 2, locked + ": is locked by another process", {{locked, old_content}}},
      {{long_name}, 0, "changed " + long_name + " (1 token)", {{long_name, new_content}}},
      {{twice, alias, folder.path + "/./twice.ini"}, 0, alias + ": the same file as " + twice + ", rekeyed once",
       {{twice, new_content}}},
      {{left_over}, 0, left_over + ": " + temporary + " is a temporary file that an earlier run left",
       {{left_over, new_content}, {temporary, "part of an earlier run"}}},
      {{folder.path + "/missing.ini"}, 2, folder.path + "/missing.ini: does not exist\n", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"rekey", "--from", module_file(), "--to", other_module()};
    args.insert(args.end(), c.files.begin(), c.files.end());
    run_result r = host(args);
    EXPECT_EQ(r.status, c.status) << c.files[0] << "\n" << r.err;
    EXPECT_NE(r.err.find("vorla-host: rekey: " + c.message), std::string::npos) << r.err;
    // A file that is not there is said so in its line and the summary
    // alike, and nothing of it is "as it was".
    const bool missing = c.message.find(": does not exist") != std::string::npos;
    if (c.status == 2 && !missing) {
      EXPECT_NE(r.err.find("; the file is as it was\n"), std::string::npos) << r.err;
    }
    // A file that failed is said in the summary, with its tokens.
    EXPECT_NE(r.err.find(c.status == 0 ? "1 rekeyed, 0 left; 1 file changed\n"
                         : missing     ? "0 rekeyed, 0 left; 0 files changed, 1 file does not exist\n"
                                       : "0 rekeyed, 0 left; 0 files changed, 1 file failed and is as it was, "
                                         "every token in it\n"),
              std::string::npos)
        << r.err;
    if (missing) {
      EXPECT_EQ(r.err.find("as it was"), std::string::npos) << r.err;
      args.insert(args.begin() + 5, "--check");
      r = host(args);
      EXPECT_NE(r.err.find("0 to rekey, 0 left (--check: nothing changed); 1 file does not exist\n"),
                std::string::npos)
          << r.err;
    }
    for (const auto& content : c.contents) {
      EXPECT_TRUE(read_file(content.first) == content.second) << content.first;
    }
  }
  close(lock);
  // seal and edit refuse a /proc entry as rekey does, edit before its editor.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"seal", "/proc/self/environ"}, {"seal", "--check", "/proc/self/environ"},
        {"edit", "/proc/self/environ"}}) {
    setenv("VISUAL", "/nonexistent-editor", 1);
    run_result r = host(args);
    unsetenv("VISUAL");
    EXPECT_EQ(r.status, 2) << describe(args) << "\n" << r.err;
    EXPECT_EQ(r.err.find("vorla-host: " + args[0] + ": /proc/self/environ: is on proc, a file system the kernel makes up"),
              0u)
        << describe(args) << "\n" << r.err;
  }
  struct stat st;
  EXPECT_EQ(stat((folder.path + "/." + std::string(245, 'n') + ".vorla-").c_str(), &st), -1);
  EXPECT_EQ(lines(host({"rekey", "--from", module_file(), "--to", other_module(), locked}).err).back(),
            "vorla-host: rekey: 1 rekeyed, 0 left; 1 file changed")
      << "rekeyed once the lock is gone";
}


// Owner, group, set-id bits, extended attributes and ACLs stay with the file,
// as root rekeys a service's file.
TEST_F(Rekey, KeepsOwnerGroupAttributesAndAcls) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another owner";
  struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const std::string file = folder.add("service.ini", "a=" + f.old_tokens[0] + "\n");
  ASSERT_EQ(chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(file.c_str(), 04750), 0);
  const bool attributes = setxattr(file.c_str(), "user.vorla-test", "kept", 4, 0) == 0;
  const bool acls = attributes && system(("setfacl -m u:root:rw '" + file + "' 2>/dev/null").c_str()) == 0;
  char acl_before[256] = "";
  ssize_t acl_size = getxattr(file.c_str(), "system.posix_acl_access", acl_before, sizeof acl_before);

  run_result r = host({"rekey", "--from", module_file(), "--to", other_module(), file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file), "a=" + f.new_tokens[0] + "\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);
  EXPECT_EQ(st.st_mode & 07777, acls ? 04770u : 04750u) << "the mode, set-user-id bit and ACL mask";
  if (!attributes) {
    std::cout << "[ SKIPPED  ] extended attributes: the file system of " << folder.path << " has none\n";
  } else {
    char value[16] = "";
    EXPECT_EQ(getxattr(file.c_str(), "user.vorla-test", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
  if (acls && acl_size > 0) {
    char acl_after[256] = "";
    EXPECT_EQ(getxattr(file.c_str(), "system.posix_acl_access", acl_after, sizeof acl_after), acl_size);
    EXPECT_EQ(memcmp(acl_before, acl_after, size_t(acl_size)), 0) << "the ACL";
  } else {
    std::cout << "[ SKIPPED  ] ACLs: no setfacl, or none on " << folder.path << "\n";
  }
}

#endif

#if !defined(_WIN32)
#if !defined(VORLA_EMULATOR) && !VORLA_SANITIZED

// A user who may write a file of another owner, but not give a file away,
// cannot keep its owner: the file is not replaced.
TEST_F(Rekey, OwnerThatCannotBeKeptIsRefused) {
  if (geteuid() != 0 || getpwnam("nobody") == nullptr || system("command -v setpriv >/dev/null") != 0) {
    GTEST_SKIP() << "needs root, the user nobody and setpriv";
  }
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_EQ(chown(folder.path.c_str(), 0, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(folder.path.c_str(), 0775), 0);
  const std::string file = folder.add("shared.ini", "a=" + f.old_tokens[0] + "\n");
  ASSERT_EQ(chown(file.c_str(), 0, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(file.c_str(), 0664), 0);
  // The tool and both modules beside the file: the build folder may be one
  // that nobody cannot enter.
  const std::string tool = folder.add("vorla-host", read_file(beside("vorla-host")));
  const std::string from = folder.add("Vorla.so", read_file(module_file()));
  const std::string to = folder.add("Other.so", read_file(other_module()));
  for (const std::string& p : {tool, from, to}) ASSERT_EQ(chmod(p.c_str(), 0755), 0);
  run_result r = run_program("/bin/sh",
                             {"-c", "exec setpriv --reuid=nobody --regid=\"$5\" --clear-groups \"$0\" rekey --from \"$1\" --to \"$2\" \"$3\"",
                              tool, from, to, file, "", std::to_string(nobody->pw_gid)},
                             "");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(file + ": cannot keep the owner and group (uid 0, gid " + std::to_string(nobody->pw_gid) +
                       ") of the file: Operation not permitted; the file is as it was"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(file), "a=" + f.old_tokens[0] + "\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);

  // edit finds out what the rewrite cannot do before its editor runs, here
  // and in a folder nobody may not write: no edits are made to be lost.
  scratch_folder closed{temporary_path("closed"), {}};
  ASSERT_TRUE(make_folder(closed.path));
  const std::string in_closed = closed.add("closed.ini", "a=" + f.old_tokens[0] + "\n");
  ASSERT_EQ(chmod(in_closed.c_str(), 0666), 0);
  ASSERT_EQ(chmod(closed.path.c_str(), 0555), 0);
  const std::string ran = folder.path + "/editor-ran";
  folder.files.push_back(ran);
  const std::string editor = folder.add("editor.sh", "#!/bin/sh\necho x >> \"$1\"; touch " + ran + "\n");
  ASSERT_EQ(chmod(editor.c_str(), 0755), 0);
  // A file of nobody's that its mode keeps nobody from writing, though the
  // folder would take its replacement: refused as Windows refuses one.
  const std::string read_only = folder.add("read-only.ini", "a=" + f.old_tokens[0] + "\n");
  ASSERT_EQ(chown(read_only.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  const std::string read_only_why = "is read-only: make it writable (its mode is 0444) first";
  const struct {
    std::string file, why;
  } refusals[] = {
      {file, "cannot keep the owner and group (uid 0, gid " + std::to_string(nobody->pw_gid) + ") of the file"},
      {in_closed, "cannot create a temporary file in " + closed.path + ": Permission denied"},
      {read_only, read_only_why},
  };
  for (const auto& c : refusals) {
    run_result e = run_program(
        "/bin/sh",
        {"-c", "VISUAL=\"$3\" exec setpriv --reuid=nobody --regid=\"$2\" --clear-groups \"$0\" --module \"$4\" edit \"$1\"",
         tool, c.file, std::to_string(nobody->pw_gid), editor, from},
        "");
    EXPECT_EQ(e.status, 2) << e.err;
    EXPECT_EQ(e.err.find("vorla-host: edit: " + c.file + ": " + c.why), 0u) << e.err;
    EXPECT_NE(access(ran.c_str(), F_OK), 0) << "the editor ran: " << e.err;
    EXPECT_EQ(read_file(c.file), "a=" + f.old_tokens[0] + "\n");
  }
  for (const std::string command : {"rekey", "seal"}) {
    run_result e = run_program(
        "/bin/sh",
        {"-c", "exec setpriv --reuid=nobody --regid=\"$4\" --clear-groups \"$0\" $3 \"$1\"", tool, read_only,
         "", command == "rekey" ? "rekey --from " + from + " --to " + to : "--module " + from + " seal",
         std::to_string(nobody->pw_gid)},
        "");
    EXPECT_EQ(e.status, 2) << command << ": " << e.err;
    EXPECT_NE(e.err.find(read_only + ": " + read_only_why + "; the file is as it was"), std::string::npos)
        << command << ": " << e.err;
    EXPECT_EQ(read_file(read_only), "a=" + f.old_tokens[0] + "\n");
  }
  ASSERT_EQ(chmod(closed.path.c_str(), 0700), 0);
}


// File system flags (chattr) that a file's owner may set stay with it; a
// file that is immutable or append-only cannot be replaced and is refused,
// by edit before its editor runs.
TEST_F(Rekey, KeepsFileSystemFlagsAndRefusesImmutableFiles) {
  const std::string content = "a=" + f.old_tokens[0] + "\n";
  const std::string flagged = folder.add("no-dump.ini", content);
  const std::string marked = folder.add("marked.ini", "a=[sx01:text]\n");
  if (geteuid() != 0 || system(("chattr +dA '" + flagged + "' '" + marked + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "needs root and a file system with chattr flags";
  }
  auto flags_of = [](const std::string& path) {
    const run_result r = run_program("/usr/bin/lsattr", {path}, "");
    return r.out.substr(0, r.out.find(' '));
  };
  const std::string flags = flags_of(flagged);
  ASSERT_NE(flags.find('d'), std::string::npos) << flags;
  run_result r = host({"rekey", "--from", module_file(), "--to", other_module(), flagged});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(flags_of(flagged), flags) << "rekey";
  r = host({"seal", marked});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(flags_of(marked), flags) << "seal";

  const std::string ran = folder.path + "/editor-ran";
  folder.files.push_back(ran);
  const std::string editor = folder.add("editor.sh", "#!/bin/sh\ntouch " + ran + "\n");
  ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
  for (const char* flag : {"i", "a"}) {
    const std::string fixed = folder.add(std::string("fixed-") + flag + ".ini", content);
    ASSERT_EQ(system(("chattr +" + std::string(flag) + " '" + fixed + "'").c_str()), 0);
    const std::string why = std::string(flag) == "i" ? ": is immutable (chattr +i): it cannot be replaced"
                                                     : ": is append-only (chattr +a): it cannot be replaced";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"rekey", "--from", module_file(), "--to", other_module(), fixed},
          {"seal", fixed}, {"edit", fixed}}) {
      run_result refused = run_program("/usr/bin/env", [&] {
        std::vector<std::string> all = {"VISUAL=" + editor, beside("vorla-host")};
        all.insert(all.end(), args.begin(), args.end());
        return all;
      }(), "");
      EXPECT_EQ(refused.status, 2) << describe(args) << "\n" << refused.err;
      EXPECT_NE(refused.err.find(fixed + why + "; the file is as it was"), std::string::npos)
          << describe(args) << "\n" << refused.err;
    }
    EXPECT_NE(access(ran.c_str(), F_OK), 0) << "the editor ran";
    EXPECT_TRUE(read_file(fixed) == content);
    ASSERT_EQ(system(("chattr -" + std::string(flag) + " '" + fixed + "'").c_str()), 0);
  }
}


// Another program at the last moment, as the new content is flushed: an
// appended line, an editor's save, a removal, a stop. The new content is
// dropped and the file is what that program left; a stop ends the run with
// its summary and the status of the signal.
TEST_F(Rekey, WritersAndStopsAtTheLastMomentLoseNothing) {
  const std::string old_content = "a=" + f.old_tokens[0] + "\n";
  const struct {
    std::string action;  // for the shim; PATH stands for the file
    int status;
    std::string message;
    std::string content;  // afterwards; "-" for no file
  } cases[] = {
      {"append:PATH", 2, "changed while being rekeyed", old_content + "appended meanwhile\n"},
      {"replace:PATH", 2, "changed while being rekeyed", "saved by an editor\n"},
      {"remove:PATH", 2, "changed while being rekeyed", "-"},
      {"signal:15", 143, "0 rekeyed, 0 left; 0 files changed (stopped by SIGTERM: the file at hand is as it was)",
       old_content},
      {"signal:2", 130, "(stopped by SIGINT", old_content},
      {"signal:1", 129, "(stopped by SIGHUP", old_content},
  };
  for (const auto& c : cases) {
    scratch_folder case_folder{temporary_path("last-moment"), {}};
    ASSERT_TRUE(make_folder(case_folder.path));
    const std::string file = case_folder.add("app.ini", old_content);
    std::string action = c.action;
    if (action.find("PATH") != std::string::npos) action.replace(action.find("PATH"), 4, file);
    run_result r = run_program(
        "/bin/sh",
        {"-c", "LD_PRELOAD=\"$1\" VORLA_ON_FSYNC=\"$2\" exec \"$0\" rekey --from \"$3\" --to \"$4\" \"$5\"",
         beside("vorla-host"), beside("vorla_call_log.so"), action, module_file(), other_module(), file},
        "");
    EXPECT_EQ(r.status, c.status) << c.action << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.action << "\n" << r.err;
    if (c.content == "-") {
      struct stat st;
      EXPECT_NE(stat(file.c_str(), &st), 0) << "a file removed meanwhile does not come back";
    } else {
      EXPECT_TRUE(read_file(file) == c.content) << c.action << ": " << read_file(file);
    }
    EXPECT_TRUE(left_temporaries_in(case_folder.path).empty()) << c.action << ": no temporary file is left";
  }
}


// The same among files committed together: the one another program changed
// at the last moment is as it was, the others are rekeyed; a stop then
// leaves every one of them as it was.
TEST_F(Rekey, WritersAndStopsAmongFilesCommittedTogether) {
  const std::string first = "a=" + f.old_tokens[0] + "\n", second = "b=" + f.old_tokens[1] + "\n";
  const struct {
    std::string action;  // PATH stands for the first file
    int status;
    std::string message;
    std::string first_after, second_after;
  } cases[] = {
      {"append:PATH", 2, "a.ini: changed while being rekeyed", first + "appended meanwhile\n",
       "b=" + f.new_tokens[1] + "\n"},
      {"signal:15", 143, "0 rekeyed, 0 left; 0 files changed (stopped by SIGTERM", first, second},
  };
  for (const auto& c : cases) {
    scratch_folder case_folder{temporary_path("last-moment"), {}};
    ASSERT_TRUE(make_folder(case_folder.path));
    const std::string a = case_folder.add("a.ini", first), b = case_folder.add("b.ini", second);
    std::string action = c.action;
    if (action.find("PATH") != std::string::npos) action.replace(action.find("PATH"), 4, a);
    run_result r = run_program(
        "/bin/sh",
        {"-c", "LD_PRELOAD=\"$1\" VORLA_ON_FSYNC=\"$2\" exec \"$0\" rekey --from \"$3\" --to \"$4\" \"$5\" \"$6\"",
         beside("vorla-host"), beside("vorla_call_log.so"), action, module_file(), other_module(), a, b},
        "");
    EXPECT_EQ(r.status, c.status) << c.action << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.action << "\n" << r.err;
    EXPECT_TRUE(read_file(a) == c.first_after) << c.action << ": " << read_file(a);
    EXPECT_TRUE(read_file(b) == c.second_after) << c.action << ": " << read_file(b);
    EXPECT_TRUE(left_temporaries_in(case_folder.path).empty()) << c.action << ": no temporary file is left";
  }
}

#endif
#endif

}  // namespace
