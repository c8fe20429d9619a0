// Replication in the file layer: capturing changes of replicated files, and the header settings
// and file services of the replication processes.

#include "file/open/replication.h"

#include <cerrno>
#include <cstring>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/str.h"
#include "file/file_latches.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "log/replication.h"
#include "os/file.h"
#include "platform/segments/system_segment.h"

namespace kestrune {
namespace {

ReplicationTransaction* transaction = nullptr;

// Directory files and views keep no header to hold the settings.
bool has_no_settings(const FDESC& file) { return is_directory_type(file.type) || file.type == DBTYPE::VIEW; }

constexpr int first_revision_with_settings = 267;
constexpr int header_write_attempts = 10;

std::string home_root() {
  if (!DBshmseg) return {};
  return std::string(DBshmseg->home.data(), ::strnlen(DBshmseg->home.data(), DBshmseg->home.size()));
}

/// Writes flags and id, the two words at the settings' place, in one write.
bool write_settings(FDESC& file, std::int32_t flags, std::int32_t id) {
  const std::optional<FieldPosition> at = field_position(file.layout, header_field::descriptor_flags);
  if (!at || file.handle.check() != 0) return false;
  char bytes[8];
  std::memcpy(bytes, &flags, 4);
  std::memcpy(bytes + 4, &id, 4);
  for (int attempt = 0; attempt < header_write_attempts; ++attempt) {
    const os::Result put = os::write_at(file.handle.fd(), bytes, at->offset);
    note_file_written(file);
    if (put.ok()) return put.value == 8;
    if (put.error != EINTR) return false;
  }
  return false;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

}  // namespace

void set_replication_transaction(ReplicationTransaction* plugged) { transaction = plugged; }

void replicate_change(const FDESC& file, std::string_view key, const std::string_view* record) {
  if (!(file.flags & replication_flag::replicated) || !zdr_queueing()) return;
  if (transaction && transaction->aborted()) return;
  const std::uint32_t id = transaction ? transaction->id() : 0;
  const auto file_id = static_cast<std::uint32_t>(file.hdr93);
  if (record)
    ZDRlog_write(file_id, id, ZdrOp::write, key, *record);
  else
    ZDRlog_update(file_id, id, ZdrOp::remove, key);
}

OwnedFile ZDRopen(const std::string& path, bool under_root, int& status) {
  std::string full = under_root ? home_root() + path : path;
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return OwnedFile::open(std::move(full), status, 0);
}

int ZDRget_header_info(const char* path, std::int32_t* flags, std::int32_t* id) {
  if (!path || !flags || !id) {
    warning(msg::zdr_argument_missing);
    return -1;
  }
  *flags = 0;
  *id = 0;
  int status = 0;
  const auto file = ZDRopen(path, false, status);
  if (!file) return 254;
  if (has_no_settings(*file)) return 253;
  if (file->revision < first_revision_with_settings) return 251;
  *flags = static_cast<std::int32_t>((file->flags >> 28) & 7);
  *id = file->hdr93;
  return 0;
}

int ZDRset_header_info(const char* path, std::int32_t flags, std::int32_t id) {
  if (!path) {
    warning(msg::zdr_argument_missing);
    return -1;
  }
  int status = 0;
  const auto file = ZDRopen(path, false, status);
  if (!file) return -2;
  if (has_no_settings(*file)) return -3;
  if (file->revision < first_revision_with_settings) return -5;
  const HeaderLatch latch(*file, {});
  if (!latch.held()) return -4;
  if (!write_settings(*file, flags, id)) return -4;
  const int secured = (flags & 2) ? DBmake_secure(*file, 1) : DBclear_secure(*file);
  return secured == 0 ? 0 : -4;
}

int ZDRread_config(std::string_view key, std::string& value) {
  value.clear();
  int status = 0;
  const auto home = ZDRopen("", true, status);
  if (!home) return -1;
  const std::string text = DBread(*home, "zedr.config", status);
  if (status != read_status::found) return -1;
  // The first line that names the key decides, even when it gives an empty value.
  const std::string_view all = text;
  for (std::size_t start = 0; start <= all.size();) {
    std::size_t end = all.find(mark::field, start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = skip_blanks(all.substr(start, end - start));
    start = end + 1;
    const std::size_t equals = line.find('=');
    if (line.substr(0, key.size()) != key || equals == std::string_view::npos) continue;
    const std::string_view after = skip_blanks(line.substr(equals + 1));
    std::size_t stop = 0;
    while (stop < after.size() && !is_blank(after[stop])) ++stop;
    value.assign(after.substr(0, stop));
    break;
  }
  return value.empty() ? -1 : 0;
}

}  // namespace kestrune
