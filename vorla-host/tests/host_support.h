// What the end-to-end tests of vorla-host share: the built tool, module and
// fixtures found beside the test program, scratch folders, tokens of both
// keys, and running the tool as a user runs it.
#ifndef VORLA_HOST_TESTS_HOST_SUPPORT_H
#define VORLA_HOST_TESTS_HOST_SUPPORT_H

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

#if !defined(_WIN32) && !defined(VORLA_EMULATOR)

// run_on_terminal runs args on a pseudo-terminal of its own, typing each
// answer once the program has asked (its prompt ends in ": "), and gives its
// exit status (128 + N for a signal N) and all the terminal showed; where
// echo is given, whether the terminal echoes once the program has ended.
// An answer that stops the program and continues it, as a shell's Ctrl-Z
// and fg do, in place of typing a line.
const char stop_and_continue[] = "\x1a";


inline int run_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& answers, std::string* screen,
                    bool* echo = nullptr) {
  int master;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return -1;
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  size_t answered = 0, asked = 0, stops = 0;
  char piece[4096];
  for (;;) {
    // A program that waits for more than it was given is ended.
    pollfd wait_for{master, POLLIN, 0};
    if (poll(&wait_for, 1, 10000) <= 0) {
      kill(child, SIGKILL);
      screen->append("\n[no answer within 10 s: killed]");
      break;
    }
    ssize_t n = read(master, piece, sizeof piece);
    if (n <= 0) break;
    screen->append(piece, size_t(n));
    // Each new prompt gets the next answer.
    size_t at = 0;
    asked = 0;
    while ((at = screen->find(": ", at)) != std::string::npos) {
      asked++;
      at += 2;
    }
    while (answered - stops < asked && answered < answers.size()) {
      if (answers[answered] == stop_and_continue) {
        // As Ctrl-Z and fg do: the program stopped, the shell's echo on
        // meanwhile, then continued; the next answer once it has settled.
        answered++;
        stops++;
        int stopped = 0;
        kill(child, SIGSTOP);
        waitpid(child, &stopped, WUNTRACED);
        termios shell{};
        tcgetattr(master, &shell);
        shell.c_lflag |= ECHO;
        tcsetattr(master, TCSANOW, &shell);
        kill(child, SIGCONT);
        for (int i = 0; i < 100 && tcgetattr(master, &shell) == 0 && (shell.c_lflag & ECHO); i++) usleep(20000);
        continue;
      }
      std::string line = answers[answered++] + "\n";
      if (write(master, line.data(), line.size()) < 0) break;
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  termios after{};
  if (echo != nullptr) *echo = tcgetattr(master, &after) == 0 && (after.c_lflag & ECHO) != 0;
  close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

#endif

#if !defined(_WIN32)
#if !defined(VORLA_EMULATOR)
// waiting_on_input starts the tool with args, its standard input a pipe that
// stays open and silent, and gives its process once it waits in a read of
// that pipe (and the pipe's end to write, and its standard error's to read;
// its standard output's too where output is given).
inline pid_t waiting_on_input(const std::vector<std::string>& args, int* input, int* errors, int* output = nullptr) {
  int in[2], err[2], out[2] = {-1, -1};
  if (pipe(in) != 0 || pipe(err) != 0 || (output != nullptr && pipe(out) != 0)) return -1;
  pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(err[1], 2);
    if (output != nullptr) dup2(out[1], 1);
    for (int fd : {in[0], in[1], err[0], err[1], out[0], out[1]}) {
      if (fd >= 0) close(fd);
    }
    std::vector<char*> argv;
    const std::string tool = beside("vorla-host");
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(err[1]);
  *input = in[1];
  *errors = err[0];
  if (output != nullptr) {
    close(out[1]);
    *output = out[0];
  }
  const std::string wchan = "/proc/" + std::to_string(child) + "/wchan";
  for (int i = 0; i < 500 && read_file(wchan).find("pipe_read") == std::string::npos; i++) usleep(10000);
  return child;
}

#endif
#endif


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

#if defined(_WIN32)
// entries_of lists the names in folder.
inline std::vector<std::string> entries_of(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (strcmp(entry.cFileName, ".") != 0 && strcmp(entry.cFileName, "..") != 0) names.push_back(entry.cFileName);
  } while (FindNextFileA(h, &entry));
  FindClose(h);
  return names;
}

// access_of is the DACL of path as SDDL, or "" when it cannot be read.
inline std::string access_of(const std::string& path) {
  PSECURITY_DESCRIPTOR held = nullptr;
  char* text = nullptr;
  std::string sddl;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &held) == ERROR_SUCCESS &&
      ConvertSecurityDescriptorToStringSecurityDescriptorA(held, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                           nullptr)) {
    sddl = text;
  }
  LocalFree(text);
  LocalFree(held);
  return sddl;
}


// seen_folder is the folder of the copy that the access editor logged.
inline std::string seen_folder(const std::string& log) {
  const std::string copy = log.substr(0, log.find('\n'));
  return copy.substr(0, copy.find_last_of("\\/"));
}

// logged is what the access editor wrote to log, its lines ended by "\n"
// alone.
inline std::string logged(const std::string& log) {
  std::string text = read_file(log);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}


// variables_set sets environment variables for the programs a test starts,
// as UTF-16, and clears them after.
struct variables_set {
  std::vector<std::string> names;
  explicit variables_set(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& v : values) {
      EXPECT_TRUE(SetEnvironmentVariableW(wide(v.first).c_str(), wide(v.second).c_str())) << v.first;
      names.push_back(v.first);
    }
  }
  ~variables_set() {
    for (const std::string& n : names) SetEnvironmentVariableW(wide(n).c_str(), nullptr);
  }
};


// unix_name is the Unix path Wine gives a Windows path; empty where there
// is no Wine.
inline std::string unix_name(const std::string& path) {
  typedef char*(__cdecl * to_unix)(const wchar_t*);
  auto convert = reinterpret_cast<to_unix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = convert != nullptr ? convert(wide(path).c_str()) : nullptr;
  if (name == nullptr) return "";
  const std::string unix_path = name;
  HeapFree(GetProcessHeap(), 0, name);
  return unix_path;
}


// leads_elsewhere says whether the file at path resolves to a file of
// another name: a link, though Wine shows a Unix one as a file.
inline bool leads_elsewhere(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring name(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(h, &name[0], DWORD(name.size()), 0);
  CloseHandle(h);
  if (n == 0 || n >= name.size()) return false;
  name.resize(n);
  const std::wstring given = wide(path);
  const std::wstring a = given.substr(given.find_last_of(L'\\') + 1), b = name.substr(name.find_last_of(L'\\') + 1);
  return _wcsicmp(a.c_str(), b.c_str()) != 0;
}


// unix_link makes link a Unix symbolic link to target, through Wine, which
// shows it to Windows programs as a file (a Unix program's exit code says
// nothing there); false where it cannot.
// Wine's handle of a Unix program it starts may signal its end before the
// program is done: what it does is waited for, up to five seconds.
inline bool unix_link(const std::string& target, const std::string& link) {
  const std::string to = unix_name(target), from = unix_name(link);
  if (to.empty() || from.empty()) return false;
  run_program("Z:\\bin\\ln", {"-s", to, from}, "");
  for (int i = 0; i < 50 && !leads_elsewhere(link); i++) Sleep(100);
  return leads_elsewhere(link);
}


// unix_unlink removes the Unix link at path: Wine, asked to remove it,
// removes the file it leads to.
inline void unix_unlink(const std::string& path) {
  const std::string name = unix_name(path);
  if (!name.empty()) run_program("Z:\\bin\\rm", {"-f", name}, "");
  for (int i = 0; i < 50 && leads_elsewhere(path); i++) Sleep(100);
}



inline bool exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// remove_folder_waiting removes folder, waiting up to five seconds for what
// a Unix program removes from it.
inline void remove_folder_waiting(const std::string& folder) {
  for (int i = 0; i < 50 && !remove_folder(folder) && exists(folder); i++) Sleep(100);
}


// wait_until_free waits, up to ten seconds, until no program holds path
// open against its removal.
inline void wait_until_free(const std::string& path) {
  for (int i = 0; i < 100; i++) {
    HANDLE h = CreateFileW(wide(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return;
    }
    Sleep(100);
  }
}

#endif

#if !defined(_WIN32) && !defined(VORLA_EMULATOR)

// process_state is the state letter of /proc/PID/stat ('T' for stopped),
// or 0 when the process is gone.
inline char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}


// prompt_terminal runs encode --prompt on a pseudo-terminal as a shell with
// job control runs it: in a process group of its own in the foreground, the
// shell waiting. When the prompt stops, the shell takes the terminal back
// and waits to be told: 'f' is fg (the terminal given back, then SIGCONT),
// 'k' is kill %1 (SIGTERM and SIGCONT to the stopped job, which stays in the
// background). After the prompt, the shell reads the next line as it would
// read its next command, and shows it with the prompt's status.
struct prompt_terminal {
  int master = -1;
  int told = -1;   // what the shell is told to do
  pid_t shell = -1;
  pid_t job = -1;  // the prompt's process and group
  std::string screen;

  // start runs the tool with args as the shell's foreground job; with
  // tostop set, a process of the background that writes to the terminal is
  // stopped, as stty tostop makes it.
  bool start(const std::vector<std::string>& args = {"encode", "--prompt"}, bool tostop = false) {
    int ends[2], orders[2];
    if (pipe(ends) != 0 || pipe(orders) != 0) return false;
    shell = forkpty(&master, nullptr, nullptr, nullptr);
    if (shell < 0) return false;
    if (shell == 0) {
      close(ends[0]);
      close(orders[1]);
      termios settings{};
      if (tostop && tcgetattr(0, &settings) == 0) {
        settings.c_lflag |= TOSTOP;
        tcsetattr(0, TCSANOW, &settings);
      }
      for (int s : {SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU}) signal(s, SIG_IGN);
      const pid_t prompt = fork();
      if (prompt == 0) {
        setpgid(0, 0);
        tcsetpgrp(0, getpid());
        for (int s : {SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU}) signal(s, SIG_DFL);
        const std::string tool = beside("vorla-host");
        std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
      }
      setpgid(prompt, prompt);
      if (write(ends[1], &prompt, sizeof prompt) != ssize_t(sizeof prompt)) _exit(127);
      int status = 0;
      for (;;) {
        if (waitpid(prompt, &status, WUNTRACED) < 0) {
          if (errno == EINTR) continue;
          _exit(127);
        }
        if (!WIFSTOPPED(status)) break;
        tcsetpgrp(0, getpgrp());
        printf("[stopped]\n");
        fflush(stdout);
        char order = 0;
        if (read(orders[0], &order, 1) != 1) _exit(127);
        if (order == 'f') tcsetpgrp(0, prompt);
        if (order == 'k') kill(-prompt, SIGTERM);
        kill(-prompt, SIGCONT);
      }
      tcsetpgrp(0, getpgrp());
      char rest[256] = "";
      if (fgets(rest, sizeof rest, stdin) != nullptr) rest[strcspn(rest, "\n")] = '\0';
      printf("status:%d left:[%s]\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), rest);
      fflush(stdout);
      _exit(0);
    }
    close(ends[1]);
    close(orders[0]);
    told = orders[1];
    const bool known = read(ends[0], &job, sizeof job) == ssize_t(sizeof job);
    close(ends[0]);
    return known;
  }
  void tell(char order) { ASSERT_EQ(write(told, &order, 1), 1); }
  // read takes what the terminal shows until it holds text (or 10 s pass).
  bool read_until(const std::string& text) {
    char piece[4096];
    for (int i = 0; i < 200 && screen.find(text) == std::string::npos; i++) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        ssize_t n = read(master, piece, sizeof piece);
        if (n <= 0) break;
        screen.append(piece, size_t(n));
      }
    }
    return screen.find(text) != std::string::npos;
  }
  void type(const std::string& keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }
  bool echoes() {
    termios t{};
    return tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  ~prompt_terminal() {
    if (told >= 0) close(told);
    if (job > 0) kill(job, SIGKILL);
    if (shell > 0) {
      kill(shell, SIGKILL);
      waitpid(shell, nullptr, 0);
    }
    if (master >= 0) close(master);
  }
};

#endif

#endif
