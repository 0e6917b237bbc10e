// What the prompt and edit leave on the stack they ran on: no piece of the
// line typed, of the text edit showed from a token or of the one it read
// back from the editor's copy. Each runs in a child of its own (a terminal
// of its own for the prompt, edit's signal handlers and editor its own too),
// on a stack the test owns, searched before the child ends.
#if !defined(_WIN32)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "commands.h"
#include "options.h"
#include "plugin/bind.h"
#include "system/terminal.h"
#include "reports.h"
#include "streams.h"
#include "tests/stack_check.h"

namespace {

// left_on is how many 8-byte pieces of text stack holds.
size_t left_on(const uint8_t* stack, const std::string& text) {
  size_t found = 0;
  for (size_t from = 0; from + 8 <= text.size(); from += 8) {
    found += memmem(stack, stack_size, text.data() + from, 8) != nullptr;
  }
  return found;
}

// in_child starts body in a child process; ended is its exit status: 0
// where all was as it should be, else the step that was not (said on
// stderr).
template <typename Body>
pid_t in_child(Body body) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) _exit(body());
  return child;
}

int ended(pid_t child) {
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const char typed[] = "Prompt-Geheimnis 0123456789abcde";  // 32 bytes

struct prompt_run {
  clear_text text;
  failure f;
};

TEST(Stacks, PromptLeavesNoTypedLineOnTheStack) {
  SKIP_UNLESS_OPTIMISED();
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string side = ptsname(terminal);
  const pid_t child = in_child([&] {
    close(terminal);
    // A session of its own, whose controlling terminal the pty is.
    if (setsid() < 0 || open(side.c_str(), O_RDWR) < 0) return 3;
    owned_stack stack;
    // Static: what the child holds at its end is all reachable, and a leak
    // check of the child finds nothing.
    static prompt_run* run = new prompt_run;
    run_on_stack(stack.bytes, [](void* p) {
      prompt_run* on = static_cast<prompt_run*>(p);
      on->f = read_secret("Text: ", &on->text);
    }, run);
    if (failed(run->f) || strcmp(run->text.c_str(), typed) != 0) return 4;
    const size_t left = left_on(stack.bytes, typed);
    if (left != 0) fprintf(stderr, "%zu pieces of the typed line left on the stack\n", left);
    return left == 0 ? 0 : 5;
  });
  // The child asks, then reads the line typed.
  std::string shown;
  char c;
  while (shown.find("Text: ") == std::string::npos && read(terminal, &c, 1) == 1) shown += c;
  const std::string line = std::string(typed) + "\n";
  EXPECT_EQ(write(terminal, line.data(), line.size()), ssize_t(line.size()));
  const int status = ended(child);
  close(terminal);
  EXPECT_EQ(status, 0) << "3: no terminal, 4: the line not read, 5: left on the stack; shown " << shown;
}

void note_nothing(void*, const std::string&) {}
void at_nothing(void*, const std::string&, const token_place&, const char*, const std::string&) {}
void failed_nothing(void*, const failure&) {}
void tally_nothing(void*, const std::string&, const file_tally&) {}

struct edit_run {
  std::vector<std::string> arguments;
  failure f;
};

std::string program_folder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  path[n] = '\0';
  return std::string(path, strrchr(path, '/') + 1);
}

TEST(Stacks, EditLeavesNoTextOnTheStack) {
  SKIP_UNLESS_OPTIMISED();
  char folder[] = "/tmp/vorla-stacks-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string here = folder;
  const std::string before = "Alt-Geheimnis 0123456789abcdefgh";  // 32 bytes each
  const std::string after = "Neu-Geheimnis 0123456789ABCDEFGH";
  const std::string file = here + "/app.ini";
  const std::string editor = here + "/editor";
  // The module's own codec, linked in, makes and reads the tokens.
  char* token = encode(before.c_str());
  ASSERT_NE(token, nullptr);
  FILE* settings = fopen(file.c_str(), "w");
  ASSERT_NE(settings, nullptr);
  fprintf(settings, "pw = %s\n", token);
  fclose(settings);
  vorla_free(token);
  FILE* script = fopen(editor.c_str(), "w");
  ASSERT_NE(script, nullptr);
  fprintf(script, "#!/bin/sh\nsed -i 's/%s/%s/' \"$1\"\n", before.c_str(), after.c_str());
  fclose(script);
  ASSERT_EQ(chmod(editor.c_str(), 0700), 0);

  const pid_t child = in_child([&] {
    setenv("VISUAL", editor.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", here.c_str(), 1);
    owned_stack stack;
    static edit_run* run = new edit_run;
    run->arguments = {"vorla-host", "edit", file};
    run_on_stack(stack.bytes, [](void* p) {
      edit_run* on = static_cast<edit_run*>(p);
      std::vector<char*> argv;
      for (std::string& a : on->arguments) argv.push_back(&a[0]);
      command_args args{};
      args.argc = int(argv.size());
      args.argv = argv.data();
      args.next = 2;
      args.name = "edit";
      args.options = edit_command.options;
      args.module_path = program_folder() + "Vorla.so";
      output out{};
      const report_sink quiet{nullptr, note_nothing, at_nothing, failed_nothing, note_nothing, tally_nothing};
      on->f = edit_command.run(args, &out, quiet);
    }, run);
    if (failed(run->f)) {
      fprintf(stderr, "edit failed: %s\n", what_of(run->f).c_str());
      return 4;
    }
    size_t left = 0;
    for (const std::string& text : {before, after}) left += left_on(stack.bytes, text);
    if (left != 0) fprintf(stderr, "%zu pieces of the texts left on the stack\n", left);
    return left == 0 ? 0 : 5;
  });
  EXPECT_EQ(ended(child), 0) << "4: the edit failed, 5: left on the stack";
  char sealed[128] = {0};
  settings = fopen(file.c_str(), "r");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(fscanf(settings, "pw = %127s", sealed), 1);
  fclose(settings);
  char* text = decode(sealed);
  EXPECT_TRUE(text != nullptr && after == text) << "the edit is sealed: " << sealed;
  vorla_free(text);
  const std::string remove = "rm -rf '" + here + "'";
  EXPECT_EQ(system(remove.c_str()), 0);
}

}  // namespace
#endif
