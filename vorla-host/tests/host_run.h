// What the end-to-end tests of vorla-host share first: the built tool,
// module and fixtures found beside the test program, running the tool, its
// output read, tokens and texts in their forms, scratch folders.
#ifndef VORLA_HOST_TESTS_HOST_RUN_H
#define VORLA_HOST_TESTS_HOST_RUN_H

#include <gtest/gtest.h>
#include <stdio.h>

#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "spawn.h"

#if defined(_WIN32)
const char program_suffix[] = ".exe";

const char module_suffix[] = ".dll";

#endif

#if !(defined(_WIN32))
const char program_suffix[] = "";

const char module_suffix[] = ".so";

#endif


// The tool, the module and the fixtures are all built beside this program.
inline std::string beside(const std::string& name) { return program_directory() + name; }

inline std::string module_file() { return beside(std::string("Vorla") + module_suffix); }

inline std::string fixture(const std::string& name) {
  return beside("vorla_fixture_" + name + module_suffix);
}


inline run_result host(const std::vector<std::string>& args, const std::string& input = "",
                const spawn_options& how = spawn_options()) {
  return run_program(beside(std::string("vorla-host") + program_suffix), args, input, how);
}


inline std::string describe(const std::vector<std::string>& args) {
  std::string s = "vorla-host";
  for (const std::string& a : args) s += " '" + a + "'";
  return s;
}


// lines splits output into its lines; every line must end in LF.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "output does not end in a line ending: " << text.substr(start);
      end = text.size();
    }
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}


// expect_error checks a refusal: no output, one line on standard error
// that names the cause, the status given.
inline void expect_error(const run_result& r, int status, const std::string& cause,
                  const std::string& what) {
  ASSERT_TRUE(r.exited) << what << ": ended by signal or exception " << r.status;
  EXPECT_EQ(r.status, status) << what << "\n" << r.err;
  EXPECT_EQ(r.out, "") << what;
  ASSERT_EQ(lines(r.err).size(), 1u) << what << "\n" << r.err;
  EXPECT_EQ(r.err.rfind("vorla-host: ", 0), 0u) << what << "\n" << r.err;
  EXPECT_NE(r.err.find(cause), std::string::npos) << what << ": wants \"" << cause << "\"\n" << r.err;
}


inline std::string hex(const std::string& bytes) {
  std::string h;
  char digits[3];
  for (unsigned char c : bytes) {
    snprintf(digits, sizeof digits, "%02x", c);
    h += digits;
  }
  return h;
}


// shown is how decode prints a text: its first 32 bytes, a backslash
// doubled, control bytes as \xNN.
inline std::string shown(const std::string& text) {
  std::string s;
  for (unsigned char c : text.substr(0, 32)) {
    char escape[5];
    snprintf(escape, sizeof escape, "\\x%02x", c);
    s += c == '\\' ? "\\\\" : c < 0x20 || c == 0x7f ? std::string(escape) : std::string(1, char(c));
  }
  return s;
}


// encode_with is the tokens of texts, made by one run of the tool with the
// module named (the default one where empty); a text past 32 bytes is cut.
inline std::vector<std::string> encode_with(const std::string& module, const std::vector<std::string>& texts) {
  std::vector<std::string> args = {"encode", "--cut", "--"};
  if (!module.empty()) args.insert(args.begin(), {"--module", module});
  args.insert(args.end(), texts.begin(), texts.end());
  run_result r = host(args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> tokens = lines(r.out);
  EXPECT_EQ(tokens.size(), texts.size()) << r.out;
  tokens.resize(texts.size());
  return tokens;
}


inline std::vector<std::string> encode_all(const std::vector<std::string>& texts) { return encode_with("", texts); }


inline std::string other_module();


// utf16_of is UTF-8 text in UTF-16, little- or big-endian.
inline std::string utf16_of(const std::string& utf8, bool little) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const size_t k = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    uint32_t v = k == 1 ? c : k == 2 ? c & 0x1f : k == 3 ? c & 0x0f : c & 0x07;
    for (size_t j = 1; j < k; j++) v = v << 6 | (static_cast<unsigned char>(utf8[i + j]) & 0x3f);
    i += k;
    std::vector<uint16_t> code_units;
    if (v >= 0x10000) {
      code_units = {uint16_t(0xd800 + ((v - 0x10000) >> 10)), uint16_t(0xdc00 + ((v - 0x10000) & 0x3ff))};
    } else {
      code_units = {uint16_t(v)};
    }
    for (uint16_t u : code_units) {
      const char low = char(u & 0xff), high = char(u >> 8);
      out += little ? std::string{low, high} : std::string{high, low};
    }
  }
  return out;
}


// utf16 is ASCII text in UTF-16, little- or big-endian.
inline std::string utf16(const std::string& ascii, bool little) {
  std::string out;
  for (char c : ascii) out += little ? std::string(1, c) + '\0' : std::string(1, '\0') + c;
  return out;
}


inline std::string json_escaped(std::string s) {
  for (size_t at = 0; (at = s.find('/', at)) != std::string::npos; at += 2) s.insert(at, "\\");
  return s;
}


// removed_file removes its file however the test ends.
struct removed_file {
  std::string path;
  ~removed_file() { remove(path.c_str()); }
};


inline std::string built_key_check() {
#if VORLA_DEVELOPMENT_PAIR
  return "UP5nzJlt";  // openssl enc -aes-128-cbc -nopad of 32 zero bytes, base64
#else
  return encode_all({""})[0].substr(5, 8);
#endif
}


// A line of the stream test: its text and what verify says of its token.
struct stream_line {
  std::string text;
  std::string verdict;
};


// Lines of every kind, with LF and CRLF endings, a CR just before each
// multiple of every power of two from 4 KiB to 1 MiB, so that a reader's
// buffer of any such size ends between CR and LF at least once.
inline std::string stream_input(std::vector<stream_line>* lines) {
  const std::string not_utf8 = "decodes to bytes that are not UTF-8 at byte 1 ";
  const std::vector<stream_line> kinds = {
      {"", "valid"},
      {"hello", "valid"},
      {"0123456789abcdef0123456789abcdef and more", "valid"},
      {"\xc3\xa9t\xc3\xa9", "valid"},
      {"\xe9t\xe9 \xff\x80", not_utf8},
      {"a\x01" "b", "decodes to a text of "},  // its length, its control byte and --bytes follow
      {"tab\there", "valid"},
      {"trailing space ", "valid"},
  };
  std::string input;
  size_t next_boundary = 4096;
  while (next_boundary <= (1u << 20)) {
    stream_line line = kinds[lines->size() % kinds.size()];
    line.text += std::to_string(lines->size());
    size_t gap = next_boundary - 1 - input.size();  // where a CR would land on the boundary
    bool crlf = lines->size() % 2 == 1;
    if (gap <= 60) {  // more than any other line takes, so none overshoots
      line = {std::string(gap, 'x'), "valid"};
      crlf = true;
      next_boundary *= 2;
    }
    lines->push_back(line);
    input += line.text + (crlf ? "\r\n" : "\n");
  }
  lines->push_back({std::string(100000, 'L'), "valid"});  // longer than any reader's piece
  input += lines->back().text + "\r\n";
  lines->push_back({"last line, no ending", "valid"});
  input += lines->back().text;
  return input;
}


// split cuts text at each separator; a last piece without one counts.
inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}


// A folder of its own, removed however the test ends.
struct scratch_folder {
  std::string path;
  std::vector<std::string> files;
  ~scratch_folder() {
    for (const std::string& f : files) remove_file(f);
    remove_folder(path);
  }
  std::string add(const std::string& name, const std::string& bytes) {
    std::string file = path + separator + name;
    files.push_back(file);
    EXPECT_TRUE(write_file(file, bytes)) << file;
    return file;
  }
#if defined(_WIN32)
  static constexpr const char* separator = "\\";
#else
  static constexpr const char* separator = "/";
#endif
};

#if !defined(_WIN32) && !defined(VORLA_EMULATOR) && !VORLA_SANITIZED
// left_temporaries_in lists the temporary files of rewrites in folder.
inline std::vector<std::string> left_temporaries_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strstr(e->d_name, ".vorla-") != nullptr) names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

#endif

#if !defined(_WIN32)
// left_in lists what is in folder.
inline std::vector<std::string> left_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

#endif

#endif
