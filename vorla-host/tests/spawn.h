// Running a program as a user at a shell would: its own process, given
// arguments, standard input from a file, its output and exit status read
// back. On Windows (under Wine too) through CreateProcess, elsewhere
// posix_spawn.
#ifndef VORLA_HOST_TESTS_SPAWN_H
#define VORLA_HOST_TESTS_SPAWN_H

#include <string>
#include <vector>

struct run_result {
  bool exited;  // false when the program did not start or a signal ended it
  int status;   // exit status when exited, else the signal or error number
  std::string out;
  std::string err;
};

// How else a program is started: each empty member leaves that as it is.
struct spawn_options {
  std::string directory;    // its working folder
  std::string input_path;   // its standard input from this file, not from input
  std::string output_path;  // its standard output to this file (/dev/full), not read back
  bool output_reader_gone = false;  // Windows: its standard output a pipe no one reads any more
  // POSIX: its standard input a pipe written this many bytes at a time,
  // each piece once the program has read all before it, so that no read
  // gets more (0: a file, read as the program asks).
  size_t input_piece = 0;
};

// run_program runs program with args and input as its standard input, and
// waits for it.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input, const spawn_options& how = spawn_options());

// program_directory is the directory of the running program, with a
// trailing separator.
std::string program_directory();

// temporary_path is a fresh path for a file in the temporary directory.
std::string temporary_path(const std::string& name);

// memory_path is a fresh path on a memory file system where the system has
// one (/dev/shm), else as temporary_path.
std::string memory_path(const std::string& name);

// Files and folders by UTF-8 path, on Windows through the wide functions.
bool remove_file(const std::string& path);
bool make_folder(const std::string& path);
bool remove_folder(const std::string& path);

// read_file is the bytes of the file at path, empty when it cannot be read.
std::string read_file(const std::string& path);

// write_file writes bytes to path; false on failure.
bool write_file(const std::string& path, const std::string& bytes);

#if defined(_WIN32)
// wide is the UTF-16 form of UTF-8 text.
std::wstring wide(const std::string& text);
#endif

#endif
