/*
 * Starts a program in a forked child, with standard input from /dev/null and standard output and
 * error sent to two files in a temporary directory owned by the StartedProgram, and with an
 * optional environment and file size limit. Wait reaps the child and reads both files back into a
 * ProgramResult. The waited_ flag links the methods: Signal and the destructor act only on a child
 * not yet reaped, and Wait calls waitpid at most once. RunProgram builds a StartedProgram and
 * calls Wait at once.
 */
#include "support/ProgramRun.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace tabshift::testing {
namespace {

// Runs in the forked child: only calls that are safe between fork and exec.
[[noreturn]] void ExecChild(const std::string& program, const std::vector<char*>& argv,
                            const std::string& output_path, const std::string& errors_path,
                            const std::string& working_directory, const ProgramOptions& options) {
  // O_TRUNC empties any capture left from before, so the files hold only this run's output.
  const int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int errors = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int input = open("/dev/null", O_RDONLY);
  if (output < 0 || errors < 0 || input < 0 || dup2(output, 1) < 0 || dup2(errors, 2) < 0 ||
      dup2(input, 0) < 0 || chdir(working_directory.c_str()) != 0) {
    // 126 marks a child that could not set itself up, and 127 marks one whose execv returned, so a
    // failed start never looks like an exit code of the program itself.
    _exit(126);
  }
  for (const std::string& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
  if (options.file_size_limit != 0) {
    // The soft and hard limits are both set, so the program cannot raise its own limit again.
    const rlimit limit{options.file_size_limit, options.file_size_limit};
    if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  execv(program.c_str(), argv.data());
  _exit(127);
}

}  // namespace

StartedProgram::StartedProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::string& working_directory,
                               const ProgramOptions& options) {
  // execv needs a null-terminated array whose first entry is the program path; its pointers point
  // into strings that outlive the fork.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const std::string output_path = capture_.File("stdout");
  const std::string errors_path = capture_.File("stderr");
  // If fork fails, pid_ stays negative, and Signal, Wait and the destructor then leave it alone.
  pid_ = fork();
  if (pid_ == 0) {
    ExecChild(program, argv, output_path, errors_path, working_directory, options);
  }
}

StartedProgram::~StartedProgram() {
  // The destructor reaps the child after killing it, so a test that never calls Wait leaves no
  // zombie process.
  if (pid_ <= 0 || waited_) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

void StartedProgram::Signal(int signal) {
  // Until it is waited for, the pid stays the program's, even after it ended.
  if (pid_ > 0 && !waited_) kill(pid_, signal);
}

std::string StartedProgram::OutputSoFar() const {
  return ReadWholeFile(capture_.File("stdout"));
}

ProgramResult StartedProgram::Wait() {
  ProgramResult result;
  result.pid = pid_;
  int status = 0;
  // If waitpid fails, exit_code stays -1 and signal stays 0, and the captured files are still
  // read.
  if (pid_ > 0 && !waited_ && waitpid(pid_, &status, 0) == pid_) {
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  // This is set even when nothing was reaped, so a second Wait or the destructor never waits on a
  // pid that may now belong to another process.
  waited_ = true;
  result.output = ReadWholeFile(capture_.File("stdout"));
  result.errors = ReadWholeFile(capture_.File("stderr"));
  return result;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& working_directory,
                         const std::vector<std::string>& environment) {
  return RunProgram(program, arguments, working_directory,
                    ProgramOptions{.environment = environment});
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& working_directory, const ProgramOptions& options) {
  // Wait sets waited_, so destroying the temporary afterwards kills nothing.
  return StartedProgram(program, arguments, working_directory, options).Wait();
}

}  // namespace tabshift::testing
