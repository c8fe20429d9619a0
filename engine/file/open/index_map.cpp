// The index map of a data file and the hook that keeps its indexes in step.

#include "file/open/index_map.h"

#include <cerrno>
#include <cstring>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/file_text.h"
#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/header_io.h"
#include "file/open/open.h"
#include "os/file.h"

namespace kestrune {

namespace {

constexpr std::size_t name_head = 10;

IndexMaintenance* maintenance = nullptr;

// Each length counts a closing byte, which the map stores after the text.
void put_counted(std::string& out, STR text, int length_bytes) {
  const std::size_t n = text.size() + 1;
  out.push_back(static_cast<char>(n & 0xFF));
  if (length_bytes == 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
  out.append(text);
  out.push_back('\0');
}

}  // namespace

std::optional<std::string> index_map_bytes(const std::vector<IndexMapRecord>& records) {
  std::string out;
  for (const IndexMapRecord& r : records) {
    if (r.file_name.size() >= name_head || r.file_name.find('\0') != std::string::npos) return std::nullopt;
    if (r.name.size() > 254 || r.definition.size() > 65534) return std::nullopt;
    std::string head(name_head, '\0');
    std::memcpy(head.data(), r.file_name.data(), r.file_name.size());
    out += head;
    put_counted(out, r.name, 1);
    out.append(r.kinds, sizeof r.kinds);
    out.push_back(static_cast<char>((r.definition.size() + 1) & 0xFF));
    out.push_back(static_cast<char>(((r.definition.size() + 1) >> 8) & 0xFF));
    out += r.definition;
    out.push_back('\0');
  }
  return out;
}

std::optional<std::vector<IndexMapRecord>> parse_index_map(STR bytes) {
  std::vector<IndexMapRecord> records;
  std::size_t at = 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  while (bytes.size() - at >= name_head) {
    IndexMapRecord r;
    const STR head = bytes.substr(at, name_head);
    r.file_name.assign(head.substr(0, std::min(head.find('\0'), head.size())));
    at += name_head;
    if (at >= bytes.size()) return std::nullopt;
    const std::size_t n = byte(at++);
    if (n == 0 || bytes.size() - at < n + sizeof r.kinds + 2) return std::nullopt;
    r.name.assign(bytes.substr(at, n - 1));
    at += n;
    std::memcpy(r.kinds, bytes.data() + at, sizeof r.kinds);
    at += sizeof r.kinds;
    const std::size_t m = byte(at) | (static_cast<std::size_t>(byte(at + 1)) << 8);
    at += 2;
    if (m == 0 || bytes.size() - at < m) return std::nullopt;
    r.definition.assign(bytes.substr(at, m - 1));
    at += m;
    records.push_back(std::move(r));
  }
  return records;
}

std::string resolve_index_directory(STR field, const std::string& path) {
  std::string directory(field);
  // Beside the file also when the file was opened by a relative path: the directory is then
  // relative to the same place.
  if (const std::size_t slash = path.rfind('/');
      !directory.empty() && directory[0] == '.' && slash != std::string::npos)
    directory = path.substr(0, slash == 0 ? 1 : slash) + directory.substr(1);
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

int load_indexes(FDESC& file, const std::string& directory) {
  const std::string map_path = directory + "/" + index_map_name;
  os::FileInfo info;
  if (const os::Result stat = os::path_info(map_path, info); !stat.ok()) {
    if (stat.error == ENOENT) return 0;
    warning(msg::index_map_unusable, file.path(), os::error_text(stat.error));
    return open_status::indexes_unusable;
  }
  const std::optional<std::string> bytes = read_file_text(map_path);
  const std::optional<std::vector<IndexMapRecord>> records = bytes ? parse_index_map(*bytes) : std::nullopt;
  if (!records) {
    warning(msg::index_map_unusable, file.path(),
            std::string(bytes ? "its map is damaged" : "its map cannot be read"));
    return open_status::indexes_unusable;
  }
  file.index_directory = directory;
  for (const IndexMapRecord& r : *records) {
    auto index = std::make_unique<AKDESC>();
    index->file = std::make_unique<FDESC>();
    const std::string index_path = directory + "/" + r.file_name;
    int status = 0;
    const bool opened = DBopen(*index->file, index_path, status, open_flag::closable) == 1;
    if (!opened || index->file->type != DBTYPE::BTREE || (file.writable() && !index->file->writable())) {
      if (opened) DBclose(*index->file);
      warning(msg::index_open_failed, index_path, file.path());
      close_indexes(file);
      return open_status::indexes_unusable;
    }
    index->definition = r.definition;
    index->type = r.kinds[0];
    index->multi = r.kinds[1];
    index->update = r.kinds[2];
    index->empty = r.kinds[3];
    index->spare = r.kinds[4];
    index->file_name = r.file_name;
    index->name = r.name;
    file.indexes.push_back(std::move(index));
  }
  return 0;
}

void close_indexes(FDESC& file) {
  for (std::unique_ptr<AKDESC>& index : file.indexes)
    if (index->file) DBclose(*index->file);
  file.indexes.clear();
}

void set_index_maintenance(IndexMaintenance* m) { maintenance = m; }

bool indexes_enabled(const FDESC& file) {
  return !file.indexes.empty() && !(file.hdr_flags & index_flag::disabled);
}

void mark_indexes_out_of_step(FDESC& file) {
  if (file.hdr_flags & index_flag::out_of_step) return;
  file.hdr_flags |= index_flag::out_of_step;
  const HeaderLatch latch(file, {});
  if (latch.held()) (void)write_header_field(file, file.handle, header_field::flags, file.hdr_flags);
}

int index_after_change(FDESC& file, STR id, std::optional<STR> now, std::optional<STR> old) {
  if (file.hdr_flags & index_flag::disabled) {
    mark_indexes_out_of_step(file);
    return 0;
  }
  if (file.indexes.empty()) return 0;
  if (!maintenance) {
    mark_indexes_out_of_step(file);
    return 0;
  }
  return maintenance->update(file, id, now, old);
}

}  // namespace kestrune
