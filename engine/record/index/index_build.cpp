// Creating, building and dropping secondary indexes.

#include "record/index/index_build.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/file_text.h"
#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/create.h"
#include "file/open/index_map.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/btree/btree.h"
#include "fileorg/btree/tree.h"
#include "os/file.h"
#include "record/files/clear.h"
#include "record/index/index_entry.h"
#include "record/index/index_update.h"
#include "record/scan.h"
#include "record/select/file_select.h"
#include "record/select/select.h"

namespace kestrune {

namespace {

IndexSort* index_sort = nullptr;

AKDESC* find_index(FDESC& file, STR name) {
  for (const std::unique_ptr<AKDESC>& index : file.indexes)
    if (index->name == name) return index.get();
  return nullptr;
}

/// The directory beside the data file (inside a dynamic file's) for its indexes, as header field
/// 85 names it, and the name it is known by.
std::string directory_field_for(const FDESC& file) {
  std::string path = file.path();
  if (file.type == DBTYPE::DYNAMIC) path = path.substr(0, path.rfind('/'));
  const std::size_t slash = path.rfind('/');
  return "./I_" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

bool write_text_field(FDESC& file, int field, STR text) {
  const std::optional<FieldPosition> at = field_position(file.layout, field);
  if (!at || text.size() >= static_cast<std::size_t>(at->size)) return false;
  std::vector<std::byte> bytes(static_cast<std::size_t>(at->size));
  std::memcpy(bytes.data(), text.data(), text.size());
  const HeaderLatch latch(file, {});
  return latch.held() && write_header_bytes(file, file.handle, field, bytes);
}

bool write_flags_field(FDESC& file, std::uint32_t flags) {
  const HeaderLatch latch(file, {});
  return latch.held() && write_header_field(file, file.handle, header_field::flags, flags);
}

std::vector<IndexMapRecord> map_records(const FDESC& file) {
  std::vector<IndexMapRecord> records;
  for (const std::unique_ptr<AKDESC>& index : file.indexes) {
    IndexMapRecord r;
    r.file_name = index->file_name;
    r.name = index->name;
    const char kinds[5] = {index->type, index->multi, index->update, index->empty, index->spare};
    std::memcpy(r.kinds, kinds, sizeof kinds);
    r.definition = index->definition;
    records.push_back(std::move(r));
  }
  return records;
}

/// Replaces the map in `directory` in one rename, so that an open never sees half a map, and
/// moves the file's change count, so that a descriptor kept open elsewhere loads the new map.
bool write_map(FDESC& file, const std::string& directory, const std::vector<IndexMapRecord>& records) {
  const std::optional<std::string> bytes = index_map_bytes(records);
  if (!bytes) {
    warning(msg::index_map_unwritable, file.path(), std::string("an index name or definition is too long"));
    return false;
  }
  const std::string target = directory + "/" + index_map_name;
  const std::string temporary = target + ".new";
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.truncate = true;
  options.mode = 0666;
  const os::Result opened = os::open_file(temporary, options);
  if (!opened.ok()) {
    warning(msg::index_map_unwritable, file.path(), os::error_text(opened.error));
    return false;
  }
  const int fd = static_cast<int>(opened.value);
  const os::Result put = os::write_all(fd, std::span<const char>(bytes->data(), bytes->size()));
  const os::Result closed = os::close_file(fd);
  const os::Result renamed = put.ok() && closed.ok() ? os::rename_file(temporary, target)
                                                     : os::Result{0, put.error ? put.error : closed.error};
  if (!renamed.ok()) {
    (void)os::remove_file(temporary);
    warning(msg::index_map_unwritable, file.path(), os::error_text(renamed.error));
    return false;
  }
  if (!count_structural_change(file)) {
    warning(msg::index_map_unwritable, file.path(), std::string("its header cannot be written"));
    return false;
  }
  return true;
}

/// Opens the file's indexes again from its map.
bool reload_indexes(FDESC& file) {
  close_indexes(file);
  if (file.index_directory.empty()) return true;
  return load_indexes(file, file.index_directory) == 0;
}

/// A file name for a new index in `directory`: at most 9 bytes, not yet used.
std::optional<std::string> new_index_file_name(const FDESC& file, const std::string& directory) {
  for (int n = 0; n < 10000; ++n) {
    std::string name = "INDEX" + std::to_string(n);
    const bool used = std::any_of(file.indexes.begin(), file.indexes.end(),
                                  [&](const std::unique_ptr<AKDESC>& i) { return i->file_name == name; });
    os::FileInfo info;
    if (!used && !os::path_info(directory + "/" + name, info).ok()) return name;
  }
  return std::nullopt;
}

/// The edit that writes a value's entry during a build: the sorted ids become the list, merged
/// with the ids of an entry already there.
class BulkEntry final : public EntryEdit {
 public:
  BulkEntry(STR key, const std::string& ids) : key_(key), ids_(ids) {}
  int need(const FDESC& file) const override { return plan_leaf_entry(file, key_.size(), ids_.size()).size; }
  EntryOutcome edit(Descent& descent, int slot, bool found, std::string& record) override {
    if (!found) {
      record = ids_;
      return EntryOutcome::store;
    }
    if (t25_read(descent.file(), descent.node().entry(slot), record) != 0) return EntryOutcome::failed;
    std::size_t from = 0;
    while (from <= ids_.size()) {
      const std::size_t mark = std::min(ids_.find('\xFE', from), ids_.size());
      record = id_list_with(record, STR(ids_).substr(from, mark - from));
      from = mark + 1;
    }
    return EntryOutcome::store;
  }
  bool keep_stored_key() const override { return true; }

 private:
  STR key_;
  const std::string& ids_;
};

/// Writes one value's entry with its ids, sorted by bytes.
int load_entry(AKDESC& index, STR key, std::vector<std::string>& ids) {
  std::sort(ids.begin(), ids.end());
  std::string list;
  for (const std::string& id : ids) {
    if (!list.empty() || &id != &ids.front()) list.push_back('\xFE');
    list += id;
  }
  BulkEntry edit(key, list);
  int status = 0;
  return t25_change(*index.file, key, edit, 0, status) == WriteResult::written ? 0 : -1;
}

/// Hands the (key, id) pairs of one record to the sort.
void feed_record(FDESC& file, AKDESC& index, IndexSort& sort, STR key, STR record, bool& missed) {
  thread_local std::vector<STR> heap;
  const std::optional<std::string> values = index_values(file, index, key, record);
  if (!values) {
    missed = true;
    return;
  }
  const int n = ak_value_heap_build(heap, *values, index.multi == 'M');
  for (int i = 0; i < n; ++i) {
    const STR value = heap[static_cast<std::size_t>(i)];
    if (value.empty() && index.empty == 'N') continue;
    const std::string normal = index_key_of(*index.file, value);
    if (normal.size() > static_cast<std::size_t>(index.file->max_key) ||
        normal.find('\xFF') != std::string::npos) {
      warning(msg::key_too_long, static_cast<int>(index.file->max_key), index.file->path(),
              static_cast<std::int64_t>(normal.size()));
      missed = true;
      continue;
    }
    sort.insert(normal, key);
  }
}

/// Hands every (key, id) pair of the file's records to the sort. False when the file cannot be
/// read whole.
bool feed_sort(FDESC& file, AKDESC& index, IndexSort& sort, bool& missed) {
  if (file.type == DBTYPE::BTREE) {
    // A B-tree file is read key by key, from the list of its keys.
    SELLIST keys;
    if (sselect(file, keys, false) != 0) return false;
    std::string id;
    while (readnext(keys, id) == 0) {
      int status = 0;
      const std::string record = DBread(file, id, status);
      if (status == read_status::not_found) continue;
      if (status != read_status::found) return false;
      feed_record(file, index, sort, id, record, missed);
    }
    return true;
  }
  ScanState state;
  STR key, record;
  std::int64_t count = 0;
  for (int mode = scan_mode::start;; mode = scan_mode::next) {
    const int result = DBscan(file, mode, key, record, scan_flag::as_stored, false, count, &state);
    if (result == scan_result::end || result == scan_result::empty) break;
    if (result != scan_result::key) {
      (void)DBscan(file, scan_mode::end, key, record, 0, false, count, &state);
      return false;
    }
    feed_record(file, index, sort, key, record, missed);
  }
  (void)DBscan(file, scan_mode::end, key, record, 0, false, count, &state);
  return true;
}

int build_one(FDESC& file, AKDESC& index) {
  if (!index_sort) {
    warning(msg::index_sort_missing, index.name);
    return index_result::failed;
  }
  if (DBclrfl(*index.file, true) != clear_result::cleared) {
    warning(msg::index_build_failed, index.name, file.path());
    return index_result::failed;
  }
  IndexSort& sort = *index_sort;
  if (!sort.start()) {
    warning(msg::index_sort_missing, index.name);
    return index_result::failed;
  }
  struct SortEnd {
    IndexSort& sort;
    ~SortEnd() { sort.end(); }
  } ending{sort};
  bool missed = false;
  if (!feed_sort(file, index, sort, missed)) {
    warning(msg::index_build_failed, index.name, file.path());
    return index_result::failed;
  }
  std::string value;
  std::vector<std::string> ids;
  bool have = false;
  int failures = 0;
  sort.finish([&](STR v, STR id) {
    if (have && v != value) {
      failures += load_entry(index, value, ids) != 0;
      ids.clear();
    }
    value.assign(v);
    have = true;
    ids.emplace_back(id);
  });
  if (have) failures += load_entry(index, value, ids) != 0;
  if (failures > 0 || missed) {
    mark_indexes_out_of_step(file);
    if (failures > 0) {
      warning(msg::index_build_failed, index.name, file.path());
      return index_result::failed;
    }
  }
  return index_result::done;
}

int create_on(FDESC& file, const IndexDefinition& wanted) {
  if (!file.in_use || !file.writable()) {
    warning(msg::index_file_not_writable, file.path());
    return index_result::failed;
  }
  if (file.type != DBTYPE::BTREE && file.type != DBTYPE::DYNAMIC && !is_static_hashed(file.type)) {
    warning(msg::index_file_kind, file.path());
    return index_result::failed;
  }
  if (find_index(file, wanted.name)) {
    warning(msg::index_exists, file.path(), wanted.name);
    return index_result::failed;
  }
  const bool had_directory = !file.index_directory.empty();
  const std::string field = directory_field_for(file);
  const std::string directory =
      had_directory ? file.index_directory : resolve_index_directory(field, file.path());
  if (!had_directory) {
    const os::Result made = os::make_directory(directory, 0777);
    os::FileInfo info;
    if (!made.ok() && !(os::path_info(directory, info).ok() && info.is_directory)) {
      warning(msg::index_map_unwritable, file.path(), os::error_text(made.error));
      return index_result::failed;
    }
  }
  const std::optional<std::string> name = new_index_file_name(file, directory);
  if (!name) {
    warning(msg::index_map_unwritable, file.path(), std::string("no index file name is left"));
    return index_result::failed;
  }
  const std::string index_path = directory + "/" + *name;
  NewFile shape;
  shape.type = DBTYPE::BTREE;
  shape.layout = static_cast<int>(file.layout);
  if (do_mkdb(index_path, shape) != 0) return index_result::failed;
  // The collation of the keys lives in the index file's own header.
  {
    int status = 0;
    OwnedFile index_file = OwnedFile::open(index_path, status, 0);
    if (!index_file) {
      remove_new_file(index_path);
      return index_result::failed;
    }
    const std::uint32_t order = (wanted.right ? index_order::right : 0) |
                                (wanted.numeric ? index_order::numeric : 0) |
                                (wanted.unique ? index_order::unique : 0);
    const bool ok = write_flags_field(*index_file, order);
    index_file.close();
    if (!ok) {
      remove_new_file(index_path);
      return index_result::failed;
    }
  }
  std::vector<IndexMapRecord> records = map_records(file);
  IndexMapRecord r;
  r.file_name = *name;
  r.name = wanted.name;
  const char kinds[5] = {wanted.type, wanted.multi ? 'M' : 'S', wanted.maintained ? 'Y' : 'N',
                         wanted.no_empty ? 'N' : 'Y', ' '};
  std::memcpy(r.kinds, kinds, sizeof kinds);
  r.definition = wanted.definition;
  records.push_back(r);
  if (!write_map(file, directory, records)) {
    remove_new_file(index_path);
    return index_result::failed;
  }
  if (!had_directory) {
    if (!write_text_field(file, header_field::index_directory, field)) {
      warning(msg::index_map_unwritable, file.path(), std::string("its header cannot be written"));
      return index_result::failed;
    }
    file.index_directory = directory;
  }
  if (!reload_indexes(file)) return index_result::failed;
  AKDESC* index = find_index(file, wanted.name);
  if (!index) return index_result::failed;
  return build_one(file, *index);
}

int drop_on(FDESC& file, STR name) {
  AKDESC* index = find_index(file, name);
  if (!index) {
    warning(msg::index_missing, name, file.path());
    return index_result::failed;
  }
  const std::string index_path = index->file->path();
  std::vector<IndexMapRecord> records = map_records(file);
  std::erase_if(records, [&](const IndexMapRecord& r) { return r.name == name; });
  if (!write_map(file, file.index_directory, records)) return index_result::failed;
  close_indexes(file);
  (void)os::remove_file(index_path);
  return reload_indexes(file) ? index_result::done : index_result::failed;
}

}  // namespace

void set_index_sort(IndexSort* sort) { index_sort = sort; }

std::string index_pair_part(STR value, STR id) {
  std::string part;
  const auto n = static_cast<std::uint32_t>(value.size());
  part.append(reinterpret_cast<const char*>(&n), sizeof n);
  part.append(value).append(id);
  return part;
}

bool split_index_pair(STR part, STR& value, STR& id) {
  std::uint32_t n = 0;
  if (part.size() < sizeof n) return false;
  std::memcpy(&n, part.data(), sizeof n);
  if (part.size() - sizeof n < n) return false;
  value = part.substr(sizeof n, n);
  id = part.substr(sizeof n + n);
  return true;
}

int create_index(FDESC& file, const IndexDefinition& definition) {
  if (definition.type == 'I' && !index_evaluator()) {
    warning(msg::index_itype_refused, definition.name);
    return index_result::failed;
  }
  if (definition.type == 'C') {
    warning(msg::index_correlative_refused, definition.name);
    return index_result::failed;
  }
  if (definition.name.empty() || definition.name.size() > 254) {
    warning(msg::index_name_bad, definition.name);
    return index_result::failed;
  }
  if (file.type == DBTYPE::DISTRIBUTED) {
    for (DistributedPart& part : file.parts)
      if (create_on(*part.file, definition) != index_result::done) return index_result::failed;
    return index_result::done;
  }
  return create_on(file, definition);
}

int build_index(FDESC& file, STR name) {
  if (file.type == DBTYPE::DISTRIBUTED) {
    for (DistributedPart& part : file.parts)
      if (build_index(*part.file, name) != index_result::done) return index_result::failed;
    return index_result::done;
  }
  AKDESC* index = find_index(file, name);
  if (!index) {
    warning(msg::index_missing, name, file.path());
    return index_result::failed;
  }
  const bool was_out_of_step = file.hdr_flags & index_flag::out_of_step;
  const int rc = build_one(file, *index);
  // A rebuild of the only index brings the file back in step.
  if (rc == index_result::done && was_out_of_step && file.indexes.size() == 1) {
    file.hdr_flags &= ~index_flag::out_of_step;
    (void)write_flags_field(file, file.hdr_flags);
  }
  return rc;
}

int drop_index(FDESC& file, STR name) {
  if (file.type == DBTYPE::DISTRIBUTED) {
    for (DistributedPart& part : file.parts)
      if (drop_index(*part.file, name) != index_result::done) return index_result::failed;
    return index_result::done;
  }
  return drop_on(file, name);
}

}  // namespace kestrune
