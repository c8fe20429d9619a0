#include "platform/utility.h"

#include <ctime>
#include <string>

#include "os/file.h"
#include "os/shared/shared.h"

namespace kestrune {
namespace {

std::string& log_path() {
  static std::string path;
  return path;
}

void write_entry(std::string_view source, std::string_view kind, std::string_view text) {
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  if (const std::tm* local = std::localtime(&now))
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", local);
  std::string line = std::string(stamp) + " " + std::to_string(os::process_id()) + " " + std::string(source) +
                     " " + std::string(kind) + ": " + std::string(text);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  line += '\n';
  int fd = 2;
  if (!log_path().empty()) {
    const os::Result opened = os::open_file(
        log_path(),
        {.access = os::Access::write, .create = true, .append = true, .mode = shared_object_mode});
    if (opened.ok()) fd = static_cast<int>(opened.value);
  }
  (void)os::write_all(fd, line);
  if (fd != 2) (void)os::close_file(fd);
}

}  // namespace

void set_event_log(const std::string& path) { log_path() = path; }

void log_diagnostic(std::string_view source, std::string_view text) { write_entry(source, "note", text); }

void log_event(std::string_view source, EventKind kind, std::string_view text) {
  write_entry(source, kind == EventKind::error ? "error" : "information", text);
}

}  // namespace kestrune
