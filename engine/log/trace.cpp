// The log trace file.

#include "log/trace.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/process/message_source.h"
#include "base/str.h"
#include "log/log_file.h"

namespace kestrune {

int retain_lgterr = 1;

namespace {

std::FILE* trace = nullptr;

// The time as the C library's 24-character form: "Tue Dec 29 05:10:05 2026".
std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  (void)localtime_r(&now, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);
  return std::string(text, length);
}

}  // namespace

int LG_init_trace(const std::string& dir, std::string_view name) {
  if (trace) return 0;
  const std::string path = dir + "/" + std::string(name);
  trace = std::fopen(path.c_str(), retain_lgterr ? "a+" : "w+");
  if (!trace) return -1;
  // What the process prints from now on belongs with its trace.
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
  (void)std::freopen(path.c_str(), "a+", stderr);
  (void)std::freopen(path.c_str(), "a+", stdout);
  // A daemon that is killed leaves its trace whole.
  (void)std::setvbuf(stderr, nullptr, _IONBF, 0);
  (void)std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  return 0;
}

int LG_init_trace(std::string_view name) {
  if (trace) return 0;
  const std::optional<std::string> dir = lg_installation_log_dir();
  return dir ? LG_init_trace(*dir, name) : -1;
}

bool lg_trace_open() { return trace != nullptr; }

void lg_trace_message(const Message& message, std::span<const MessageArg> args) {
  const std::string text = message_source().read(message.number).value_or(std::string(message.text));
  std::string line = "\n" + local_time_text() + ": " + format_message(text, args);
  // Field marks end lines; the next report starts a line of its own.
  while (!line.empty() && line.back() == mark::field) line.pop_back();
  std::replace(line.begin(), line.end(), mark::field, '\n');
  (void)std::fputs(line.c_str(), trace);
  (void)std::fflush(trace);
}

}  // namespace kestrune
