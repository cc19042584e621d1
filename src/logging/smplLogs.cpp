/*
 * Each log line goes to stdout and, while a log file is open, also to that file with a CRLF
 * ending. The file stream and its name live in one function-local static. OpenLog empties or
 * creates the file before keeping it open, and CloseLog closes and then deletes it.
 */
#include "logging/smplLogs.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "framework/Exception.h"
#include "framework/Stream.h"
#include "framework/Text.h"
#include "platform/FileSystem.h"
#include "platform/System.h"

namespace tabshift {
namespace {

struct LogState {
  std::unique_ptr<TFileStream> stream;
  std::string file_name;
};

LogState& State() {
  static LogState state;
  return state;
}

constexpr const char* kTags[] = {" [DEBX] ", " [LOGX] ", " [PRGX] ",
                                 " [WRNX] ", " [ERRX] ", " [VERX] "};

std::string TimeStamp() {
  const platform::LocalTime now = platform::CurrentLocalTime();
  char text[16];
  // Each field is bounded to at most two digits, so "[hh:mm:ss]" fits the 16-byte buffer.
  std::snprintf(text, sizeof text, "[%02d:%02d:%02d]", now.hour % 100, now.minute % 100,
                now.second % 100);
  return text;
}

void WriteConsole(const std::string& line) {
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
      std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) {
    // errno is saved before clearerr, and clearerr clears stdout's error flag so that the next
    // write does not start out failed.
    const int error = errno;
    std::clearerr(stdout);
    // A console failure throws before the file is written, so that line never reaches the log
    // file.
    throw EInOutError(Format("I/O error %d", {error}));
  }
}

void WriteLine(const std::string& line) {
  WriteConsole(line);
  LogState& state = State();
  if (!state.stream) return;
  const std::string record = line + "\r\n";
  state.stream->Write(record.data(), record.size());
  // Flushing after every line puts each record in the file as soon as it is logged.
  state.stream->Flush();
}

}  // namespace

std::string TSimpleLogger::FormatLine(LogLevel level, std::string_view format,
                                      std::initializer_list<FormatArg> arguments) {
  // Messages carry names and texts read from files: no control character reaches the console
  // or breaks a line of the log.
  const std::string message =
      EscapeControls(arguments.size() == 0 ? std::string(format) : Format(format, arguments));
  // Levels above kLogVersion get neither a timestamp nor a tag. Only lower levels index kTags.
  if (level > kLogVersion) return message;
  return TimeStamp() + kTags[level] + message;
}

void TSimpleLogger::OpenLog(const std::string& file_name) {
  using platform::FileAccess;
  using platform::FileCreation;
  using platform::FileShare;
  LogState& state = State();
  // Any previous log stream is closed here, and its file is left on disk.
  state.stream.reset();
  state.file_name = file_name;
  {
    // This scoped stream only creates or empties the file. The lasting stream below reopens it and
    // lets other openers share it for reading only.
    TFileStream create(file_name, FileAccess::Write, FileShare::ReadWrite,
                       FileCreation::CreateAlways);
  }
  state.stream = std::make_unique<TFileStream>(file_name, FileAccess::Write, FileShare::Read,
                                               FileCreation::OpenExisting);
  Log(kLogInfo, "Log file '%S' opened...", {file_name});
}

void TSimpleLogger::CloseLog() {
  LogState& state = State();
  state.stream.reset();
  platform::DeleteFile(state.file_name);
  // The stream is already gone at this point, so this message reaches the console only.
  Log(kLogInfo, "Log file '%S' deleted", {state.file_name});
  state.file_name.clear();
}

const std::string& TSimpleLogger::FileName() {
  return State().file_name;
}

void Log(LogLevel level, std::string_view format, std::initializer_list<FormatArg> arguments) {
  WriteLine(TSimpleLogger::FormatLine(level, format, arguments));
}

}  // namespace tabshift
