#include "lock/trace.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace kestrune {
namespace {

// The file's path, or with TRACElock 2 the record id, as the record shows it: the path's last 23
// characters, the id's first 23.
std::string trace_name(const LockFile& file, STR id) {
  if (TRACElock == 2 && !id.empty()) return std::string(id.substr(0, 23));
  const STR path = file.path.empty() ? STR("no name") : file.path;
  return std::string(path.size() > 23 ? path.substr(path.size() - 23) : path);
}

std::string hex(std::uint64_t group) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(group));
  return text;
}

void overwrite(TraceRecord* record, const char* marker, STR with) {
  if (!record) return;
  char* at = std::strstr(record->text, marker);
  if (!at) return;
  at += std::strlen(marker);
  const std::size_t room = sizeof record->text - 1 - static_cast<std::size_t>(at - record->text);
  std::memcpy(at, with.data(), std::min(with.size(), room));
}

}  // namespace

LockTrace LockTrace::latch_record(const char* call, const LockFile& file, STR id, std::uint64_t group,
                                  LOCKREQ request) {
  LockTrace trace;
  char text[128];
  std::snprintf(text, sizeof text, "    %s %23.23s grp %15s latch %6d lock    %2d", call,
                trace_name(file, id).c_str(), hex(group).c_str(), static_cast<int>(request.latch),
                file_step_code);
  trace.record_ = &TRACEentry();
  trace.record_->set(text);
  switch (request.latch) {
    case Latch::read: overwrite(trace.record_, "latch ", " READ "); break;
    case Latch::shared: overwrite(trace.record_, "latch ", "SHARED"); break;
    case Latch::excl: overwrite(trace.record_, "latch ", " EXCL "); break;
    case Latch::write: overwrite(trace.record_, "latch ", " WRITE"); break;
    case Latch::none:
      if (std::strcmp(call, "DBrsemv") == 0) overwrite(trace.record_, "latch ", "BAD");
      break;
  }
  if (request.record == RecordLock::shared) overwrite(trace.record_, " lock", "RL");
  if (request.record == RecordLock::update) overwrite(trace.record_, " lock", "RU");
  return trace;
}

LockTrace LockTrace::write_record(const char* call, const LockFile& file, std::uint64_t group,
                                  bool with_lock) {
  LockTrace trace;
  char text[128];
  std::snprintf(text, sizeof text,
                with_lock ? "    %s %23.23s grp %15s latch  WRITE lock    %2d"
                          : "    %s %23.23s grp %15s latch  WRITE         %2d",
                call, trace_name(file, {}).c_str(), hex(group).c_str(), file_step_code);
  trace.record_ = &TRACEentry();
  trace.record_->set(text);
  return trace;
}

LockTrace LockTrace::file_call(const LockFile& file, FLOCKMODE mode, bool removed) {
  LockTrace trace;
  if (!TRACElock) return trace;
  char text[128];
  std::snprintf(text, sizeof text,
                removed ? "    DBfsemv %23.23s                          removed lock    %2d"
                        : "    DBfsemp %23.23s                                  lock F  %2d",
                trace_name(file, {}).c_str(), file_step_code);
  trace.record_ = &TRACEentry();
  trace.record_->set(text);
  trace.mode_letters(mode);
  return trace;
}

void LockTrace::mode_letters(FLOCKMODE mode) {
  const char* letters = "  ";
  switch (mode) {
    case FLOCKMODE::X: letters = "FX"; break;
    case FLOCKMODE::XU: letters = "XU"; break;
    case FLOCKMODE::CR: letters = "CR"; break;
    case FLOCKMODE::XR: letters = "XR"; break;
    case FLOCKMODE::SIX: letters = "FSIX"; break;  // runs over the step digits
    case FLOCKMODE::S: letters = "FS"; break;
    case FLOCKMODE::test: break;
  }
  overwrite(record_, " lock ", letters);
}

}  // namespace kestrune
