#include "base/trace/protocol_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "base/trace/protocol_log_exports.h"

#include "os/clock.h"
#include "os/file.h"
#include "os/files/stream.h"
#include "os/shared/shared.h"

namespace kestrune {

namespace {

constexpr std::size_t longest_path = 255;

// The process's one log; the engine runs these calls on its one working thread.
struct ProtocolLog {
  std::string path;
  int level = 0;
  std::FILE* stream = nullptr;
  LogChangeHook hook = nullptr;
};

ProtocolLog& the_log() {
  static ProtocolLog log;
  return log;
}

void close_log(ProtocolLog& log) {
  if (log.stream != nullptr) (void)os::close_stream(log.stream);
  log.stream = nullptr;
  log.path.clear();
}

// Opened for appending, created private to the owner: it holds exchanged data.
std::FILE* open_log_file(const std::string& path) {
  const os::Result opened =
      os::open_file(path, {.access = os::Access::write, .create = true, .append = true, .mode = 0600});
  if (!opened.ok()) return nullptr;
  const int fd = static_cast<int>(opened.value);
  std::FILE* stream = os::stream_on(fd, "a");
  if (stream == nullptr) (void)os::close_file(fd);
  return stream;
}

std::string time_stamp() {
  const os::LocalTime t = os::local_time(os::clock_seconds());
  return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", t.month, t.day, t.year, t.hour, t.minute,
                     t.second);
}

}  // namespace

int Z_setupLogging(STR path, int on, int level) {
  ProtocolLog& log = the_log();
  std::string wanted(path.empty() ? STR("http.log") : path.substr(0, longest_path));
  if (log.hook != nullptr) log.hook(wanted, on, level);
  if (on == 0) {
    close_log(log);
    log.level = 0;
    return 0;
  }
  if (log.stream != nullptr) {
    if (log.path == wanted) {
      log.level = level;
      return 0;
    }
    close_log(log);
  }
  log.level = level;
  log.stream = open_log_file(wanted);
  if (log.stream == nullptr) return 1;
  log.path = std::move(wanted);
  return 0;
}

LogInfo getLogInfo() {
  const ProtocolLog& log = the_log();
  return {log.path, log.stream != nullptr ? 1 : 0, log.level};
}

void setLogChangeHook(LogChangeHook hook) { the_log().hook = hook; }

std::FILE* getLogFile() { return the_log().stream; }

void getLogState(int& open, int& level) {
  open = the_log().stream != nullptr ? 1 : 0;
  level = the_log().level;
}

std::string getLogPath() { return the_log().path; }

bool log_writes(int level) {
  const ProtocolLog& log = the_log();
  return log.stream != nullptr && level <= log.level;
}

void write_log_message(int style, STR text) {
  std::FILE* stream = the_log().stream;
  if (stream == nullptr) return;
  std::string line;
  switch (style) {
    case log_new_line: line = fmt::format("\n{} ", time_stamp()); break;
    case log_with_pid: line = fmt::format("\n{} [         z9  {:5} ]", time_stamp(), os::process_id()); break;
    default: line = fmt::format("{} ", time_stamp()); break;
  }
  line.append(text);
  // Write errors are not reported: a trace must never change what the traced call does.
  (void)std::fwrite(line.data(), 1, line.size(), stream);
  (void)std::fflush(stream);
}

}  // namespace kestrune

// The exported forms.

extern "C" int Z_setupLogging(const char* path, int on, int level) {
  return kestrune::Z_setupLogging(path == nullptr ? kestrune::STR() : kestrune::STR(path), on, level);
}

extern "C" int Z_logmsg(int style, int level, const char* format, ...) {
  if (format == nullptr || !kestrune::log_writes(level)) return 0;
  std::va_list args;
  va_start(args, format);
  std::va_list measuring;
  va_copy(measuring, args);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length) + 1);
    (void)std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(args);
  if (length >= 0) kestrune::write_log_message(style, text);
  return 0;
}

extern "C" void getLogInfo(char* path, int* open, int* level) {
  const kestrune::LogInfo info = kestrune::getLogInfo();
  if (path != nullptr) {
    const std::size_t length = std::min<std::size_t>(info.path.size(), 255);
    std::memcpy(path, info.path.data(), length);
    path[length] = '\0';
  }
  if (open != nullptr) *open = info.open;
  if (level != nullptr) *level = info.level;
}
