// vorla-host view and seal end to end: a file shown with its texts marked,
// and sealed back byte for byte.
#include "host_support.h"

namespace {


// Files as an operator keeps them, viewed and sealed back: every byte the
// same, each token the module makes shown as its marked text.
TEST(ViewSeal, RealShapedFilesComeBackByteForByte) {
  std::vector<std::string> texts;
  for (int i = 0; texts.size() < 1 && i < 200; i++) {
    const std::string text = "slash " + std::to_string(i);
    if (encode_all({text})[0].find('/') != std::string::npos) texts.push_back(text);
  }
  ASSERT_EQ(texts.size(), 1u);
  // And one whose token has two, to write one "\/" and one "/".
  std::string two_slashes_text, two_slashes;
  for (int i = 0; two_slashes.empty() && i < 2000; i++) {
    const std::string text = "slashes " + std::to_string(i);
    const std::string token = encode_all({text})[0];
    if (std::count(token.begin(), token.end(), '/') == 2) {
      two_slashes_text = text;
      two_slashes = token;
    }
  }
  ASSERT_FALSE(two_slashes.empty());
  const size_t first_slash = two_slashes.find('/');
  const std::string mixed = two_slashes.substr(0, first_slash) + "\\" + two_slashes.substr(first_slash);
  texts.push_back("db secret");
  texts.push_back("back\\slash ]bracket caf\xc3\xa9");
  const std::vector<std::string> t = encode_all(texts);
  const std::string foreign = encode_with(other_module(), {"foreign"})[0];
  const std::string damaged = "[sx01" + std::string(43, 'A') + "=]";
  const std::string mark1 = "[sx01:db secret]", mark2 = "[sx01:back\\\\slash \\x5dbracket caf\xc3\xa9]";
  const struct {
    const char* name;
    std::string content;
    std::string viewed;  // empty: not checked beyond the round trip
  } files[] = {
      {"ini", "[db]\npassword = " + t[1] + "\nother=" + t[2] + "\n", "[db]\npassword = " + mark1 + "\nother=" + mark2 + "\n"},
      {"crlf", "a=" + t[1] + "\r\nb=" + foreign + "\r\n", "a=" + mark1 + "\r\nb=" + foreign + "\r\n"},
      {"json", "{\"a\": \"" + t[1] + "\", \"p\": \"" + json_escaped(t[0]) + "\"}",
       "{\"a\": \"" + mark1 + "\", \"p\": \"[sx01/:" + texts[0] + "]\"}"},
      {"yaml", "db:\n  password: '" + t[2] + "'\n  old: " + damaged + "\n", ""},
      {"utf-16", "\xff\xfe" + utf16("a=" + t[1] + "\r\n", true), "\xff\xfe" + utf16("a=" + mark1 + "\r\n", true)},
      {"utf-16be", "\xfe\xff" + utf16("a=" + t[1] + "\n", false), ""},
      {"half a tag", "x=[sx01 and " + t[1], "x=[sx01 and " + mark1},
      // Some slashes "\/", some not: the mark lists which, and seal follows.
      {"mixed slashes", "{\"p\": \"" + mixed + "\"}", "{\"p\": \"[sx01/10:" + two_slashes_text + "]\"}"},
      // The file's own openers of marks, shown with one more backslash, so
      // that seal gives them back and does not seal them.
      {"literal marks", "# write secrets as [sx01:TEXT]\nodd = [sx01:a\\sb] [sx01/:c]\na=" + t[1] + "\n",
       "# write secrets as [sx01\\:TEXT]\nodd = [sx01\\:a\\sb] [sx01\\/:c]\na=" + mark1 + "\n"},
      {"escaped literal marks", "[sx01\\:x] [sx01\\\\/:y]", "[sx01\\\\:x] [sx01\\\\\\/:y]"},
      {"utf-16 literal mark", "\xff\xfe" + utf16("# [sx01:TEXT]\n", true), "\xff\xfe" + utf16("# [sx01\\:TEXT]\n", true)},
  };
  for (const auto& f : files) {
    run_result viewed = host({"view"}, f.content);
    EXPECT_EQ(viewed.status, f.content.find(foreign) != std::string::npos ||
                                     f.content.find(damaged) != std::string::npos ||
                                     f.content.find("[sx01 ") != std::string::npos
                                 ? 1
                                 : 0)
        << f.name << "\n" << viewed.err;
    if (!f.viewed.empty()) {
      EXPECT_TRUE(viewed.out == f.viewed) << f.name << ": " << viewed.out;
    }
    run_result sealed = host({"seal"}, viewed.out);
    EXPECT_EQ(sealed.status, 0) << f.name << "\n" << sealed.err;
    EXPECT_TRUE(sealed.out == f.content) << f.name << ": " << hex(sealed.out);
    // And in place, the file sealed over itself.
    const std::string file = temporary_path("sealed");
    removed_file removed{file};
    ASSERT_TRUE(write_file(file, viewed.out));
    run_result in_place = host({"seal", file});
    EXPECT_EQ(in_place.status, 0) << f.name << "\n" << in_place.err;
    EXPECT_TRUE(read_file(file) == f.content) << f.name;
  }
}


// In UTF-16 text a mark is characters: a text's UTF-8 stands as UTF-16
// (a surrogate pair beyond U+FFFF), a byte that is no part of UTF-8 as
// \xNN, in either byte order, and seal reads it back as those bytes.
TEST(ViewSeal, Utf16MarksAreCharactersAndOtherBytesEscaped) {
  struct case_text {
    std::string bytes, escaped;
    bool needs_bytes;
  };
  std::vector<case_text> texts = {{"caf\xc3\xa9", "caf\xc3\xa9", false},
                                  // U+0080 and U+07FF, the least and most of two bytes; U+0800, of three
                                  {"\xc2\x80 \xdf\xbf \xe0\xa0\x80", "\xc2\x80 \xdf\xbf \xe0\xa0\x80", false},
                                  {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80", false}};
  for (int first = 0x80; first < 0x100; first += 32) {
    case_text t{"", "", true};
    for (int b = first; b < first + 32; b++) {
      char escape[12];
      snprintf(escape, sizeof escape, "\\x%02x", b);
      t.bytes += char(b);
      t.escaped += escape;
    }
    texts.push_back(t);
  }
  for (const case_text& t : texts) {
    run_result made = host({"encode", "--hex", hex(t.bytes)});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string token = lines(made.out).at(0);
    for (const bool little : {true, false}) {
      const std::string bom = little ? "\xff\xfe" : "\xfe\xff";
      const std::string content = bom + utf16("a=" + token + "\n", little);
      std::vector<std::string> view = {"view"};
      if (t.needs_bytes) view.push_back("--bytes");
      run_result viewed = host(view, content);
      EXPECT_EQ(viewed.status, 0) << t.escaped << "\n" << viewed.err;
      EXPECT_EQ(hex(viewed.out), hex(bom + utf16_of("a=[sx01:" + t.escaped + "]\n", little)))
          << t.escaped << (little ? " little-endian" : " big-endian");
      std::vector<std::string> seal = {"seal"};
      if (t.needs_bytes) seal.push_back("--bytes");
      run_result sealed = host(seal, viewed.out);
      EXPECT_EQ(sealed.status, 0) << sealed.err;
      EXPECT_EQ(hex(sealed.out), hex(content)) << t.escaped;
    }
  }
  // A mark typed in a UTF-16 file is sealed as the UTF-8 of its characters;
  // a lone surrogate is no character.
  for (const bool little : {true, false}) {
    const std::string bom = little ? "\xff\xfe" : "\xfe\xff";
    run_result typed = host({"seal"}, bom + utf16_of("a=[sx01:\xe2\x82\xac caf\xc3\xa9]\n", little));
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(hex(typed.out), hex(bom + utf16("a=" + encode_all({"\xe2\x82\xac caf\xc3\xa9"})[0] + "\n", little)));
    std::string lone = bom + utf16("a=[sx01:x", little);
    lone += little ? std::string("\x00\xd8", 2) : std::string("\xd8\x00", 2);
    lone += utf16("]\n", little);
    run_result refused = host({"seal"}, lone);
    EXPECT_EQ(refused.status, 2) << hex(lone);
    EXPECT_NE(refused.err.find("a lone UTF-16 surrogate in the marked text"), std::string::npos) << refused.err;
  }
}

#if !defined(_WIN32)
// A scan across files: one file that fails leaves the others to be done,
// an output that fails ends the run before any file is rewritten, a file
// view only reads is never said to be "as it was", and a failure is said
// once, with words after the tool's name.
TEST(ViewSeal, ScansAcrossFilesKeepEachFilesPromise) {
  scratch_folder folder{temporary_path("across"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string bad_content = "k = [sx01:bad \\q]\n";
  const std::string bad = folder.add("bad.txt", bad_content);
  const std::string good = folder.add("good.txt", "k = [sx01:ok]\n");
  const std::string sealed_good = "k = " + encode_all({"ok"})[0] + "\n";
  auto said_once = [](const run_result& r) {
    for (const std::string& line : lines(r.err)) {
      EXPECT_GT(line.size(), std::string("vorla-host: ").size()) << r.err;
    }
  };

  // The failing file first: the one after it is sealed still.
  run_result r = host({"seal", bad, good});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(read_file(bad) == bad_content);
  EXPECT_TRUE(read_file(good) == sealed_good) << read_file(good);
  said_once(r);

  // Standard output fails on the stream: the file after it stays as it was.
  ASSERT_TRUE(write_file(good, "k = [sx01:ok]\n"));
  spawn_options full;
  full.output_path = "/dev/full";
  r = host({"seal", "-", good}, "k = [sx01:in]\n", full);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(read_file(good) == "k = [sx01:ok]\n") << read_file(good);
  said_once(r);

  // view writes no file: a refusal of one says nothing of it being as it was.
  const std::string damaged_token = folder.add("damaged.txt", "k = " + damaged(encode_all({"x"})[0]) + "\n");
  for (const auto& c : {std::make_pair(folder.path, 2), std::make_pair(damaged_token, 1)}) {
    r = host({"view", c.first});
    EXPECT_EQ(r.status, c.second) << r.err;
    EXPECT_EQ(r.err.find("as it was"), std::string::npos) << r.err;
    said_once(r);
  }

  // verify's output failing: said once, after its summary.
  r = host({"verify", encode_all({"x"})[0]}, "", full);
  EXPECT_EQ(r.status, 2) << r.err;
  said_once(r);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
}

#endif


// A "]" after a mark on its line that closes no "[" is most likely part of
// the text, which the first "]" would cut, the rest left in the clear: seal
// refuses the line, naming the mark; and view refuses a file whose token it
// would show as a mark so followed, since seal would not take it back.
TEST(ViewSeal, BracketAfterAMarkIsRefused) {
  const std::string said = "a ']' follows the marked text on its line, with no '[' before it: the text would end at "
                           "its first ']' and the rest stay in the clear; if the ']' is part of the text, write it as "
                           "\\x5d";
  const struct {
    std::string line;
    std::string where;  // the mark's place, or empty: sealed
  } cases[] = {
      {"a=[sx01:pa]ss]\n", "-:1:3: "},
      {"x = [sx01:a] # note] [sx01:b]\n", "-:1:5: "},
      {"list = [[sx01:one], [sx01:two]]\n", ""},
      {"a=[sx01:pa\\x5dss]\n", ""},
      {"a=[sx01:x] b=[sx01\\:y]\n", ""},
      {"]\na=[sx01:x]\n]\n", ""},
  };
  for (const auto& c : cases) {
    run_result r = host({"seal"}, c.line);
    EXPECT_EQ(r.status, c.where.empty() ? 0 : 2) << c.line << r.err;
    if (c.where.empty()) {
      EXPECT_EQ(r.err, "") << c.line;
    } else {
      EXPECT_NE(r.err.find(c.where + said), std::string::npos) << c.line << r.err;
      EXPECT_EQ(r.out.find("[sx01:"), std::string::npos) << "half sealed: " << r.out;
    }
  }
  const std::string token = encode_all({"pa"})[0], other = encode_with(other_module(), {"x"})[0];
  const struct {
    std::string content;
    int status;
    std::string said;
  } viewed[] = {
      {"a=" + token + "ss]\n", 2, "view: -:1:3: a ']' follows the token on its line, with no '[' before it: seal "
                                   "would refuse the marked text view shows for it"},
      {"list = [" + token + "]\n", 0, ""},
      {"a=" + other + "]\n", 1, "shown as it is"},
  };
  for (const auto& v : viewed) {
    run_result r = host({"view"}, v.content);
    EXPECT_EQ(r.status, v.status) << v.content << r.err;
    EXPECT_NE(r.err.find(v.said), std::string::npos) << v.content << r.err;
    if (v.status != 2) {
      EXPECT_EQ(host({"seal"}, r.out).out, v.content);
    }
  }
}


#if !defined(_WIN32) && !defined(VORLA_EMULATOR)
// A person reads a UTF-16 file (Windows PowerShell's '>' writes them, with
// its mark) as text: to a screen view shows it in UTF-8; to a pipe or file
// it keeps the bytes, which seal takes back.
TEST(ViewSeal, Utf16FileOnAScreenIsShownAsText) {
  scratch_folder folder{temporary_path("view-screen"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string text = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";  // Привет
  const std::string content = "\xff\xfe" + utf16_of("a = " + encode_all({text})[0] + "\r\n", true);
  const std::string file = folder.add("ps.ini", content);
  std::string screen;
  EXPECT_EQ(run_on_terminal({beside("vorla-host"), "view", file}, {}, &screen), 0) << screen;
  EXPECT_NE(screen.find("a = [sx01:" + text + "]"), std::string::npos) << screen;
  const run_result piped = host({"view", file});
  EXPECT_EQ(piped.out, "\xff\xfe" + utf16_of("a = [sx01:" + text + "]\r\n", true));
  EXPECT_EQ(host({"seal"}, piped.out).out, content);
}
#endif

#if !defined(_WIN32)
// view reads a file another vorla-host holds locked, as a rekey or an edit
// at work on it does: a rewrite replaces the file by a rename, so what view
// reads is whole; it used to be refused ("is locked by another process").
TEST(ViewSeal, ViewReadsAFileARewriteHoldsLocked) {
  scratch_folder folder{temporary_path("view-locked"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string file = folder.add("app.ini", "a=" + encode_all({"held"})[0] + "\n");
  const int lock = open(file.c_str(), O_RDONLY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const run_result viewed = host({"view", file});
  const run_result rekeyed = host({"rekey", "--from", module_file(), "--to", other_module(), file});
  close(lock);
  EXPECT_EQ(viewed.status, 0) << viewed.err;
  EXPECT_EQ(viewed.out, "a=[sx01:held]\n");
  // A writer still waits its turn.
  EXPECT_EQ(rekeyed.status, 2) << rekeyed.err;
  EXPECT_NE(rekeyed.err.find("is locked by another process"), std::string::npos) << rekeyed.err;
}
#endif

// What follows a mark's "]" right after it tells a text cut there from a
// value that ends: a letter, a digit, a "." or another byte that can only go
// on with the text is refused at the mark, whatever brackets the line holds,
// in JSON, TOML, YAML and INI alike; what ends a value is taken. view refuses
// the token it would show as a mark so followed.
TEST(ViewSeal, TextGoingOnAfterItsBracketIsRefused) {
  const struct {
    std::string head, tail;  // the line around the mark
    char after;              // what follows the "]" that refuses it; 0: sealed
  } lines[] = {
      {"x = [\"", "bSECRETTAIL\", \"c\"]", 'b'},   // a TOML list
      {"keys = [ ", "ssZZTAIL ]", 's'},            // TOML, YAML flow list
      {"{\"k\": \"", "7tail\"}", '7'},              // JSON
      {"k: ", ".tail", '.'},                        // YAML
      {"k=", "\xc3\xa9", '\xc3'},                   // INI, a UTF-8 letter
      {"x = [\"", "\", \"c\"]", 0},
      {"{\"k\": [\"", "\"]}", 0},
      {"k: ", " # a comment", 0},
      {"k=", "", 0},
      {"k=", ";next", 0},
      {"list = [", "]", 0},
      {"<k>", "</k>", 0},
  };
  const std::string token = encode_all({"pa"})[0];
  for (const auto& l : lines) {
    const std::string content = l.head + "[sx01:pa]" + l.tail + "\n";
    const run_result sealed = host({"seal"}, content);
    const std::string column = std::to_string(l.head.size() + 1);
    if (l.after == 0) {
      EXPECT_EQ(sealed.status, 0) << content << sealed.err;
      EXPECT_TRUE(sealed.out == l.head + token + l.tail + "\n") << content << sealed.out;
    } else {
      char shown[16];
      snprintf(shown, sizeof shown, static_cast<unsigned char>(l.after) < 0x80 ? "'%c'" : "byte 0x%02x",
               static_cast<unsigned char>(l.after));
      EXPECT_EQ(sealed.status, 2) << content;
      EXPECT_NE(sealed.err.find("-:1:" + column + ": the marked text's ']' is followed by " + shown +
                                ", which can only go on with its text"),
                std::string::npos)
          << content << sealed.err;
      EXPECT_TRUE(sealed.out == l.head) << "nothing of the mark written: " << sealed.out;
    }
    const run_result viewed = host({"view"}, l.head + token + l.tail + "\n");
    EXPECT_EQ(viewed.status, l.after == 0 ? 0 : 2) << content << viewed.err;
    if (l.after != 0) {
      EXPECT_NE(viewed.err.find("-:1:" + column + ": the token's ']' is followed by"), std::string::npos)
          << viewed.err;
    }
  }
}


TEST(ViewSeal, MarksSealRefuses) {
  const std::string long_text(33, 'x');
  const std::string ok = "a=[sx01:fine]\n";
  const struct {
    std::string content;
    std::string cause;
  } cases[] = {
      {ok + "b=[sx01:" + long_text + "]\n", "2:3: 33 bytes, more than the 32 a token holds; --cut takes the first 32"},
      {ok + "b=[sx01:bad \\q escape]\n", "2:3: the marked text is not in the escaped form: character 5: \\q is no escape"},
      {ok + "b=[sx01:no end\n", "2:3: a marked text that does not end: a line ending breaks the marked text"},
      {ok + "b=[sx01:carriage\rreturn]\n", "2:3: a marked text that does not end: a line ending breaks the marked text"},
      {ok + "b=[sx01:no end", "2:3: a marked text that does not end: the input ends within the marked text"},
      // What view would not show as a text, it does not seal (--bytes does).
      {ok + "b=[sx01:\\xff]\n", "2:3: view would not show this text: bytes that are not UTF-8; with --bytes"},
      {ok + "b=[sx01:line\\x0a]\n", "2:3: view would not show this text: control byte 0x0a at byte 5; with --bytes"},
      {ok + "b=[sx01:\\x7f]\n", "2:3: view would not show this text: control byte 0x7f at byte 1; with --bytes"},
  };
  for (const auto& c : cases) {
    const std::string file = temporary_path("marks");
    removed_file removed{file};
    ASSERT_TRUE(write_file(file, c.content));
    run_result r = host({"seal", file});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("vorla-host: seal: " + file + ":" + c.cause), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; the file is as it was"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(file) == c.content);
    run_result filtered = host({"seal"}, c.content);
    EXPECT_EQ(filtered.status, 2);
    EXPECT_NE(filtered.err.find("vorla-host: seal: -:" + c.cause), std::string::npos) << filtered.err;
  }
  // With --bytes seal and view --bytes agree: what one makes, the other
  // shows; a text with a control byte and too few zero bytes after it for
  // view --bytes to tell it from another key's is refused even so.
  for (const std::string& text : {std::string("\\xff\\xfe"), std::string("line\\x0a"), std::string(25, 'c') + "\\x01"}) {
    run_result sealed = host({"seal", "--bytes"}, "b=[sx01:" + text + "]\n");
    if (text.size() > 24) {
      EXPECT_EQ(sealed.status, 2) << text;
      EXPECT_NE(sealed.err.find("control byte 0x01 at byte 26 in a text of more than 24 bytes"), std::string::npos)
          << sealed.err;
      continue;
    }
    EXPECT_EQ(sealed.status, 0) << text << "\n" << sealed.err;
    run_result shown = host({"view", "--bytes"}, sealed.out);
    EXPECT_EQ(shown.status, 0) << text << "\n" << shown.err;
    EXPECT_EQ(host({"seal", "--bytes"}, shown.out).out, sealed.out) << text;
  }
  run_result cut = host({"seal", "--cut"}, "b=[sx01:" + long_text + "]\n");
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_EQ(cut.out, "b=" + encode_all({long_text.substr(0, 32)})[0] + "\n");
  // The bound of 1024 characters is the mark's own: --cut shortens a text,
  // it does not lift the bound.
  run_result longest = host({"seal", "--cut"}, "b=[sx01:" + std::string(1024, 'x') + "]\n");
  EXPECT_EQ(longest.status, 0) << longest.err;
  EXPECT_EQ(longest.out, "b=" + encode_all({std::string(32, 'x')})[0] + "\n");
  run_result too_long = host({"seal", "--cut"}, "b=[sx01:" + std::string(1025, 'x') + "]\n");
  EXPECT_EQ(too_long.status, 2) << too_long.err;
  EXPECT_NE(too_long.err.find("-:1:3: a marked text that does not end: no ']' ends the marked text within 1024 characters"),
            std::string::npos)
      << too_long.err;
  const std::string file = temporary_path("check");
  removed_file removed{file};
  ASSERT_TRUE(write_file(file, ok + ok));
  run_result checked = host({"seal", "--check", file});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.err.find("vorla-host: seal: 2 to seal (--check: nothing changed)"), std::string::npos);
  EXPECT_TRUE(read_file(file) == ok + ok);
}

}  // namespace
