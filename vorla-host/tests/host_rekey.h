// What the end-to-end tests of rekey and the rewrite share: the module of
// the other key, tokens of both keys in files of every shape, and the Rekey
// fixture.
#ifndef VORLA_HOST_TESTS_HOST_REKEY_H
#define VORLA_HOST_TESTS_HOST_REKEY_H

#include "host_run.h"

// Key rotation between the built module and one of the same name, built
// with another key, in a folder of its own.
inline std::string other_module() {
  return beside("other_key") + scratch_folder::separator + "Vorla" + module_suffix;
}


// A token in the right form that neither module made, and one of the
// built module's with a digit changed.
const std::string foreign_token = "[sx01AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=]";


inline std::string damaged(std::string token) {
  token[20] = token[20] == 'A' ? 'B' : 'A';
  return token;
}


// rekey_case is a file's content made of pieces, each a token under one of
// the two modules or other bytes.
struct rekey_files {
  std::vector<std::string> texts = {"hello", "db password", "", "0123456789abcdef0123456789abcdef"};
  std::vector<std::string> old_tokens = encode_all(texts);
  std::vector<std::string> new_tokens = encode_with(other_module(), texts);

  // content with "{N}" for token N, under the old or new module.
  std::string fill(const std::string& pattern, bool under_new) const {
    std::string out;
    for (size_t i = 0; i < pattern.size(); i++) {
      if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
        size_t k = size_t(pattern[i + 1] - '0');
        out += under_new ? new_tokens[k] : old_tokens[k];
        i += 2;
      } else {
        out.push_back(pattern[i]);
      }
    }
    return out;
  }
};


// Rekey's tests each start from texts with tokens under both modules and a
// scratch folder of their own, made before and removed after.
class Rekey : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(make_folder(folder.path)); }
  rekey_files f;
  scratch_folder folder{temporary_path("rekey"), {}};
};

// The rewrite's own suites, over the same files: a file's shapes and its
// identity kept (test_host_rewrite.cpp), other programs at work beside it
// (test_host_rewrite_others.cpp), Windows' files (test_host_windows.cpp).
class Rewrite : public Rekey {};
class RewriteAmongOthers : public Rekey {};
class WindowsRewrite : public Rekey {};

struct rekey_shape {
  const char* name;
  std::string pattern;
  size_t tokens;                      // to rekey
  std::vector<std::string> reports;   // LINE:COLUMN of each token left
};


inline std::vector<rekey_shape> rekey_shapes(const rekey_files& f) {
  return {
      {"ini", "[db]\nuser = app\npassword = {1}\ntoken={0} ; two on a line: {2}\n", 3, {}},
      {"json", "{\"a\": \"{0}\", \"list\": [\"{3}\",\"{1}\"],\n \"n\": 1}", 3, {}},
      {"crlf", "k1={0}\r\nk2={1}\r\n\r\nforeign=" + foreign_token + "\r\n", 2, {"4:9"}},
      {"binary", std::string("\0\x01{0}\0\xff\xfe", 6) + "{2}" + std::string("\0", 1), 2, {}},
      {"no trailing newline", "last={0}", 1, {}},
      {"damaged and half", "half [sx01abc\nok {1}\nbad " + damaged(f.old_tokens[0]) + " end\n[sx01", 1,
       {"1:6", "3:5", "4:1"}},
      {"none to change", "nothing here " + foreign_token + "\n", 0, {"1:14"}},
      // A ']' after a token is the line's, never the token's: rekeyed, not left.
      {"brackets after", "x = {0}]\ny = [{1}]] z\n", 2, {}},
  };
}


inline std::string expected_reports(const std::string& name, const rekey_shape& shape) {
  std::string r;
  for (const std::string& at : shape.reports) r += name + ":" + at + ": left as it is: ";
  return r;
}


// reports_of is each report line of err, up to "left as it is: ".
inline std::string reports_of(const std::string& err) {
  std::string r;
  for (const std::string& line : lines(err)) {
    size_t cut = line.find("left as it is: ");
    if (cut != std::string::npos && line.rfind("vorla-host", 0) != 0) r += line.substr(0, cut + 15);
  }
  return r;
}

#endif
