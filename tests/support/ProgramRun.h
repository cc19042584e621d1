// Runs a program of this project as a separate process in a chosen working directory and
// collects what it printed and how it ended; a started program can also be stopped by a signal
// at a moment the test chooses.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/TempDirectory.h"

namespace tabshift::testing {

struct ProgramResult {
  int exit_code = -1;  // -1 when the program did not exit normally (signal, failed start)
  int signal = 0;      // the signal that ended the program; 0 when it exited
  int pid = 0;
  std::string output;  // standard output
  std::string errors;  // standard error
};

struct ProgramOptions {
  // Entries "NAME=value" added to (or replacing in) the inherited environment.
  std::vector<std::string> environment{};
  // The largest file the program may write, in bytes (RLIMIT_FSIZE); 0 for no limit. SIGXFSZ
  // is ignored, so a write past the limit fails with EFBIG instead of ending the program: the
  // way a full disk shows itself to a program that cannot be given a small file system.
  uint64_t file_size_limit = 0;
};

// A program running in a child process. Destroying it kills and reaps a program still running.
class StartedProgram {
 public:
  StartedProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& working_directory, const ProgramOptions& options = {});
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Sends `signal` unless the program was already waited for.
  void Signal(int signal);
  // What the program printed on standard output so far.
  std::string OutputSoFar() const;
  // Waits for the program to end; callable once.
  ProgramResult Wait();

 private:
  TempDirectory capture_;
  pid_t pid_ = -1;
  bool waited_ = false;
};

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& working_directory,
                         const std::vector<std::string>& environment = {});
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& working_directory, const ProgramOptions& options);

}  // namespace tabshift::testing
