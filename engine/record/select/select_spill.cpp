#include "record/select/select_spill.h"

#include <memory>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "os/file.h"
#include "platform/session/managed_file.h"
#include "platform/session/temp_files.h"

namespace kestrune {
namespace {

constexpr std::size_t chunk_size = 8192;
/// Written bytes gathered before they go to the file in one call.
constexpr std::size_t pending_limit = 64 * 1024;

/// Passes the gathered bytes to the file: false when that failed (they stay gathered).
bool write_pending(SELLIST& list) {
  if (list.spill_pending.empty()) return true;
  if (MFcheck(*list.spill) != 0) return false;
  const std::int64_t at = list.spill_end - static_cast<std::int64_t>(list.spill_pending.size());
  if (!os::write_at(list.spill->fd, list.spill_pending, at).ok()) return false;
  list.spill_pending.clear();
  return true;
}

int open_spill(SELLIST& list, bool read_write, bool for_reading) {
  const int access = read_write ? mf_flag::read_write : for_reading ? mf_flag::read : mf_flag::write;
  return MFopen(*list.spill, list.spill_path, access | mf_flag::inheritable);
}

}  // namespace

int spill_create(SELLIST& list, bool read_write) {
  const std::optional<std::string> path = sel_tempname();
  list.spill_path = path.value_or(temp_directory() + "/selectXXXXXXX");
  list.spill = std::make_unique<MFILE>();
  const int error = path ? open_spill(list, read_write, false) : 0;
  if (!path || error != 0) {
    mwarning(msg::list_spill_not_created, error, list.spill_path);
    if (path) (void)os::remove_file(*path);
    list.spill.reset();
    list.spill_path.clear();
    return -1;
  }
  list.spill_read = list.spill_end = 0;
  list.spill_pending.clear();
  list.read_buffer.clear();
  list.read_buffer_position = 0;
  return 0;
}

int spill_open_for_reading(SELLIST& list) {
  spill_flush(list);
  list.spill_read = 0;
  list.read_buffer.clear();
  list.read_buffer_position = 0;
  return open_spill(list, list.spill_read_write, true);
}

bool spill_put(SELLIST& list, STR bytes) {
  if (bytes.empty()) return true;
  if (list.spill_pending.size() + bytes.size() > pending_limit && !write_pending(list)) return false;
  if (bytes.size() >= pending_limit) {
    if (MFcheck(*list.spill) != 0 || !os::write_at(list.spill->fd, bytes, list.spill_end).ok()) return false;
  } else {
    list.spill_pending.append(bytes);
  }
  list.spill_end += static_cast<std::int64_t>(bytes.size());
  return true;
}

void spill_write(SELLIST& list, STR bytes) {
  if (!spill_put(list, bytes)) fatal(msg::work_file_write_failed, list.spill_path);
}

void spill_flush(SELLIST& list) {
  if (list.spill && !write_pending(list)) fatal(msg::work_file_write_failed, list.spill_path);
}

bool spill_usable(SELLIST& list) { return list.spill && MFcheck(*list.spill) == 0; }

void spill_check(SELLIST& list) {
  if (!list.spill) return;
  if (const int error = MFcheck(*list.spill); error != 0)
    fatal(msg::file_reopen_failed, list.spill_path, os::error_text(error));
}

namespace {

/// Reads the next chunk of the spill file into the read buffer: false at its end.
bool fill(SELLIST& list) {
  spill_check(list);
  spill_flush(list);
  list.read_buffer.resize(chunk_size);
  const os::Result got = os::read_at(list.spill->fd, list.read_buffer, list.spill_read);
  if (!got.ok()) fatal(msg::file_reopen_failed, list.spill_path, os::error_text(got.error));
  list.read_buffer.resize(static_cast<std::size_t>(got.value));
  list.read_buffer_position = 0;
  list.spill_read += got.value;
  return got.value > 0;
}

}  // namespace

void spill_copy(SELLIST& source, SELLIST& dest) {
  if (source.read_buffer_position < source.read_buffer.size())
    spill_write(dest, std::string_view(source.read_buffer).substr(source.read_buffer_position));
  source.read_buffer.clear();
  source.read_buffer_position = 0;
  while (fill(source)) {
    spill_check(dest);
    spill_write(dest, source.read_buffer);
  }
  source.read_buffer.clear();
}

int spill_get(SELLIST& list) {
  if (list.read_buffer_position >= list.read_buffer.size() && !fill(list)) return -1;
  return static_cast<unsigned char>(list.read_buffer[list.read_buffer_position++]);
}

void spill_unget(SELLIST& list) {
  if (list.read_buffer_position > 0) --list.read_buffer_position;
}

void spill_close(SELLIST& list, bool remove) {
  if (!list.spill) return;
  // A kept file must hold every byte; this runs while lists are destroyed, so it only warns.
  if (!remove && !write_pending(list)) warning(msg::work_file_write_failed, list.spill_path);
  list.spill_pending.clear();
  MFclose(*list.spill);
  if (remove && !list.spill_path.empty()) (void)os::remove_file(list.spill_path);
  list.spill.reset();
  list.spill_path.clear();
  list.read_buffer.clear();
  list.read_buffer_position = 0;
}

}  // namespace kestrune
