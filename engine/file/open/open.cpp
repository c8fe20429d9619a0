#include "file/open/open.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "file/file_latches.h"
#include "file/groups/space.h"
#include "file/hash.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/dynamic_table.h"
#include "file/open/index_map.h"
#include "file/open/records.h"
#include "file/open_switches.h"
#include "file/remote/layer_files.h"
#include "file/remote/net_file.h"
#include "file/suspend.h"
#include "lock/latch.h"
#include "log/control.h"
#include "nls/map.h"
#include "nls/maps/dirmap.h"
#include "nls/session/locale.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "os/files/path_access.h"
#include "platform/segments/system_segment.h"

namespace kestrune {

int DFswitch = 0;
int PFswitch = 0;

namespace {

PartLoader* part_loader = nullptr;
SqlTableOpener* sql_table_opener = nullptr;

std::vector<FDESC*>& descriptor_list() {
  static std::vector<FDESC*> list;
  return list;
}

void forget_descriptor(FDESC* file) {
  std::vector<FDESC*>& list = descriptor_list();
  if (const auto at = std::find(list.begin(), list.end(), file); at != list.end()) list.erase(at);
}  // counter 14 of the block doubles as it

int configured_max_key() {
  const int configured = DBshmseg ? DBshmseg->config.max_key : default_config().max_key;
  return configured > 0 ? configured : 255;
}

/// Whether `path` exists: 1 yes, 0 no, -1 it cannot be told.
int exists(const std::string& path) {
  os::FileInfo info;
  const os::Result r = os::path_info(path, info);
  if (r.ok()) return 1;
  return r.error == ENOENT || r.error == ENOTDIR ? 0 : -1;
}

bool known_type(int type) {
  return is_static_hashed(type) || type == DBTYPE::BTREE || type == DBTYPE::DISTRIBUTED ||
         type == DBTYPE::DYNAMIC || type == DBTYPE::VIEW;
}

/// What is wrong with a header whose word 0 is sound, or nothing. A damaged geometry would
/// otherwise divide by zero or call a hash function that does not exist.
// The largest separation a file is made with; a damaged header may hold any number.
constexpr std::int64_t largest_separation = 0x7FFF;

std::optional<std::string> header_fault(const FileHeader& header, bool dynamic_directory) {
  const auto type = static_cast<int>(header.get(header_field::type));
  if (!known_type(type)) return "its file type is not known";
  if (dynamic_directory && type != DBTYPE::DYNAMIC) return "a dynamic file's header names another type";
  if (header.get(header_field::separation) < 1) return "its group size is 0";
  if (header.get(header_field::separation) > largest_separation) return "its group size is too large";
  if (is_grouped_type(type) && header.get(header_field::modulus) < 1) return "its modulus is below 1";
  if (type == DBTYPE::DYNAMIC) {
    const auto control = header.control_block();
    const auto hash_type =
        static_cast<int>(get_control_value(control, header.layout(), ControlValue::hash_type));
    if (!phash(hash_type)) return "its hash type is not known";
    if (get_control_value(control, header.layout(), ControlValue::base_modulus) < 1 ||
        get_control_value(control, header.layout(), ControlValue::current_modulus) < 1 ||
        get_control_value(control, header.layout(), ControlValue::next_split) < 1)
      return "its control block is damaged";
  }
  return std::nullopt;
}

bool fits_geometry(const FDESC& file, std::int64_t size, const std::string& path) {
  if (file.group_size > 0 && size >= file.first_group && (size - file.first_group) % file.group_size == 0)
    return true;
  warning(msg::file_size_geometry, path, size, file.group_size, file.first_group);
  return false;
}

int fail(FDESC& file, int& status, int code) {
  close_indexes(file);
  for (DistributedPart& part : file.parts)
    if (part.file) DBclose(*part.file);
  file.parts.clear();
  if (file.t30) DBupdinfo30_locked(file);
  file.handle.close();
  file.over_handle.reset();
  status = code;
  return 0;
}

/// Finds the character-set maps of the file's records; false when the map is missing and
/// missing maps are errors.
bool load_maps(FDESC& file, const FileHeader& header) {
  file.nls_map_id = static_cast<std::int32_t>(header.get(header_field::nls_map_on));
  std::string name(header.text(header_field::nls_map_name));
  if (name.empty()) {
    const ConfigRecord& config = DBshmseg ? DBshmseg->config : default_config();
    name = std::string(config.nls_file_map.data());
  }
  file.nls_map_name = name;
  if (name.empty()) return true;
  MapPair pair;
  if (NLSfindmap(name, pair) != 0) return !NLSopenelse;
  file.rec_map = pair.input;
  file.key_map = pair.output;
  if (NLSopenelse && file.nls_map_id != 0 && file.nls_map_id != pair.checksum)
    warning(msg::map_checksum_differs, name);
  return true;
}

/// The header READ latch of a file being opened, held while its header is read and, for a
/// dynamic file, until the file has joined the table of open dynamic files. The last close of
/// the file elsewhere writes the shared control block into the header and frees its entry under
/// the header WRITE latch; with the READ latch held to the end, the open either reads the header
/// that close wrote or joins the entry before it is freed. Joining later could make a new entry
/// from a header read before another process's split, and records that the split placed in the
/// new group would no longer be found.
class HeaderReadLatch {
 public:
  explicit HeaderReadLatch(FDESC& file)
      : file_(file), held_(group_request(file, 0, {}, latch_request::read, false) == lock_status::granted) {}
  ~HeaderReadLatch() {
    if (held_) (void)DBrsemv(file_, 0, {}, latch_request::read);
  }
  HeaderReadLatch(const HeaderReadLatch&) = delete;
  HeaderReadLatch& operator=(const HeaderReadLatch&) = delete;
  bool held() const { return held_; }

 private:
  FDESC& file_;
  bool held_;
};

/// Reads the 1024-byte header; the caller holds the header READ latch.
std::optional<FileHeader> read_header(FDESC& file, int& status) {
  std::vector<std::byte> bytes(file_header_size);
  const os::Result got =
      os::read_at(file.handle.fd(), {reinterpret_cast<char*>(bytes.data()), bytes.size()}, 0);
  if (!got.ok() || got.value < static_cast<std::int64_t>(file_header_size)) {
    // A short header is as unusable as none: its fields would be read from zeros.
    warning(msg::header_read_failed, file.path(),
            got.ok() ? std::string("the file is shorter than a header") : os::error_text(got.error));
    status = open_status::header_unreadable;
    return std::nullopt;
  }
  std::uint32_t word0;
  std::memcpy(&word0, bytes.data(), 4);
  if (word0 >> 16 != header_magic) {
    const std::uint32_t low = word0 & 0xFFFF;
    if (low == header_magic || low == 0xEFAC)
      warning(msg::header_other_byte_order, file.path());
    else
      warning(msg::header_damaged, file.path(), std::string("it is not a file header"));
    status = open_status::bad_header;
    return std::nullopt;
  }
  if ((word0 & 0xFF) > 12) {
    warning(msg::header_revision_new, file.path(), revision_of(word0));
    status = open_status::bad_header;
    return std::nullopt;
  }
  return FileHeader::decode(bytes);
}

}  // namespace

namespace {

// What a path names: a file with a header, a dynamic file's directory, or a directory file, which
// needs nothing more to be open.
enum class Found { header_file, dynamic_directory, directory_file, failed };

// A directory file needs no handle: its records are opened one by one. It takes its access from
// the directory and, with NLS on, its maps from the directory's map file.
Found open_directory_file(FDESC& file, const std::string& path, bool type1, int& status) {
  file.type = type1 ? DBTYPE::DIR1 : DBTYPE::DIR;
  if (NLSon) {
    const DirectoryMap map = NLSgetdirmap(path);
    if (map.status < 0 && NLSopenelse) {
      status = open_status::restricted;
      return Found::failed;
    }
    // Only a map the directory names itself is the file's own.
    file.nls_map_name = map.name.value_or("");
    file.rec_map = map.input;
    file.key_map = map.maps.output;
    file.nls_map_id = map.maps.checksum;
  }
  file.handle.set_access(os::can_write(path));
  file.in_use = true;
  file.max_key = 255;
  status = file.type;
  return Found::directory_file;
}

// Finds the file at `path`, and for a dynamic file turns `path` into its DATA.30.
Found locate(FDESC& file, std::string& path, int& status) {
  os::FileInfo info;
  if (!os::path_info(path, info).ok()) {
    status = open_status::no_path;
    return Found::failed;
  }
  file.file_size = info.size;
  file.inode = info.inode;
  file.device = info.device;
  if (!info.is_directory) return Found::header_file;

  const int type1 = exists(path + "/.Type1");
  const int type30 = type1 == 1 ? 0 : exists(path + "/.Type30");
  if (type1 < 0 || type30 < 0) {
    status = open_status::marker_unusable;
    return Found::failed;
  }
  if (type30 != 1) return open_directory_file(file, path, type1 == 1, status);
  os::FileInfo data, over;
  if (!os::path_info(path + "/DATA.30", data).ok() || !os::path_info(path + "/OVER.30", over).ok()) {
    status = open_status::no_path;
    return Found::failed;
  }
  file.file_size = data.size;
  file.over_size = over.size;
  path += "/DATA.30";
  file.over_handle = std::make_unique<FileHandle>();
  return Found::dynamic_directory;
}

// Takes the file's shape from its header and checks it against the file. Returns 0, or the open
// status that refuses the file (after its warning).
int take_geometry(FDESC& file, const FileHeader& header, bool dynamic_directory, const std::string& path) {
  file.magic = static_cast<std::uint32_t>(header.get(header_field::word0));
  file.revision = revision_of(file.magic);
  file.layout = header.layout();
  file.item_hdr = item_header_size(file.layout);
  if (!dynamic_directory && header.get(header_field::type) == DBTYPE::DYNAMIC) {
    warning(msg::header_damaged, path, std::string("a dynamic file's header lies outside its directory"));
    return open_status::not_dynamic;
  }
  if (const std::optional<std::string> fault = header_fault(header, dynamic_directory)) {
    warning(msg::header_damaged, path, *fault);
    return open_status::bad_header;
  }
  file.modulus = header.get(header_field::modulus);
  file.separation = static_cast<std::int32_t>(header.get(header_field::separation));
  file.type = static_cast<std::int32_t>(header.get(header_field::type));
  file.free_head = header.get(header_field::free_head);
  file.group_size = file.separation * 512;
  file.max_key = static_cast<std::int16_t>(std::min(configured_max_key(), file.group_size / 2));

  if ((file.revision < 258 && file.type == 7) || (file.revision < 262 && file.type == DBTYPE::DYNAMIC)) {
    warning(msg::header_revision_old, path, file.revision);
    return open_status::bad_header;
  }
  file.first_group = first_group_offset(file.revision, file.separation, file.modulus);
  if (file.revision >= 262) file.part_info = header.get(header_field::partition_block);
  if (file.type != DBTYPE::DISTRIBUTED) {
    if (!fits_geometry(file, file.file_size, path)) return open_status::geometry;
    if (file.over_handle && !fits_geometry(file, file.over_size, file.over_handle->path()))
      return open_status::geometry;
  }
  return 0;
}

// A file whose header records an SQL catalog area is an SQL table.
bool has_sql_area(const FDESC& file, const FileHeader& header) {
  return file.revision >= 261 && header.get(header_field::sql_area) != 0;
}

// The header's rules about who may open the file. Returns 0, or the refusing open status.
int check_open_rules(const FDESC& file, const FileHeader& header, int flags, const std::string& path) {
  const std::int64_t restrictions = header.get(header_field::open_restrictions);
  if ((restrictions & 1) && !(flags & open_flag::restricted_ok)) {
    warning(msg::file_open_restricted, path);
    return open_status::restricted;
  }
  if ((restrictions & 2) && !(flags & open_flag::sql_restricted_ok)) {
    warning(msg::file_open_sql_restricted, path);
    return open_status::sql_restricted;
  }
  if (file.type == DBTYPE::VIEW && !(flags & open_flag::view)) {
    warning(msg::view_needs_flag, path);
    return open_status::view;
  }
  // Without the SQL catalog layer an SQL table opens only when its state is not needed.
  if (!sql_table_opener && has_sql_area(file, header) && !(flags & open_flag::sql_optional))
    return open_status::sql_restricted;
  return 0;
}

// The locale a B-tree file is sorted by: it needs national language support with locales, and
// the locale loaded; otherwise the file is searched in byte order, after a warning.
void take_btree_locale(FDESC& file, const FileHeader& header) {
  file.locale_on = static_cast<std::int32_t>(header.get(header_field::btree_locale_on));
  file.locale_name = std::string(header.text(header_field::btree_locale));
  if (file.locale_name.empty()) file.locale_on = 0;
  if (file.locale_on == 0 || file.locale_name == "NONE") return;
  int entry = 0;
  if (!NLSon) {
    warning(msg::btree_locale_needs_nls, file.path(), file.locale_name);
    file.locale_on = 0;
  } else if (NLSLCFindLocale(file.locale_name, entry) != 0) {
    warning(msg::btree_locale_missing, file.path(), file.locale_name);
    file.locale_on = 0;
  }
}

// The header fields that the descriptor carries for the layers above.
void copy_header_fields(FDESC& file, const FileHeader& header) {
  file.log_id = static_cast<std::int32_t>(header.get(header_field::log_id));
  if (file.writable() && header.get(header_field::statistics_switch) != 0)
    file.stats = std::make_unique<FileStatistics>();
  if (file.revision >= 262)
    file.handle.set_identity_stamp(static_cast<std::uint32_t>(header.get(header_field::identity_stamp)));
  file.sql_stamp = static_cast<std::uint32_t>(header.get(header_field::sql_stamp));
  file.sql_time = static_cast<std::uint32_t>(header.get(header_field::sql_time));
  file.sql_value = header.get(header_field::sql_value);
  file.sql_flags = static_cast<std::uint32_t>(header.get(header_field::sql_flags));
  if (header.get(header_field::read_only) != 0) file.handle.make_read_only();
  file.read_mode = latch_request::read;
  file.hdr_flags = static_cast<std::uint32_t>(header.get(header_field::flags));
  if (file.type == DBTYPE::BTREE && file.revision >= 267) take_btree_locale(file, header);
  if (file.type == DBTYPE::BTREE && (file.hdr_flags & 0x40)) {
    file.bt_value1 = static_cast<std::int32_t>(header.get(header_field::btree_value1));
    file.bt_value2 = static_cast<std::int32_t>(header.get(header_field::btree_value2));
  }
  if (file.revision >= 267) {
    file.hdr93 = static_cast<std::int32_t>(header.get(header_field::descriptor_value));
    file.flags = (file.flags & ~0x70000000u) |
                 (static_cast<std::uint32_t>(header.get(header_field::descriptor_flags) & 7) << 28);
  }
}

}  // namespace

void set_part_loader(PartLoader* loader) { part_loader = loader; }

PartLoader* loaded_part_loader() { return part_loader; }
void set_sql_table_opener(SqlTableOpener* opener) { sql_table_opener = opener; }

namespace {

constexpr std::string_view xml_data_prefix = "XMLDATA:";
XmlDataSource* xml_data_source = nullptr;

// "XMLDATA:" name "," mapping: the name ends at the first comma.
int open_xml_data(FDESC& file, const std::string& path, int& status) {
  file = FDESC{};
  file.handle.set_path(path);
  const STR rest = STR(path).substr(xml_data_prefix.size());
  const std::size_t comma = rest.find(',');
  std::shared_ptr<XmlDataReader> reader =
      xml_data_source
          ? xml_data_source->open(rest.substr(0, comma), comma == STR::npos ? STR() : rest.substr(comma + 1))
          : nullptr;
  if (!reader) {
    status = open_status::no_path;
    return 0;
  }
  file.xml_data = std::move(reader);
  file.type = DBTYPE::XMLDATA;
  file.in_use = true;
  file.open_count = 1;
  status = file.type;
  return 1;
}

}  // namespace

void set_xml_data_source(XmlDataSource* source) { xml_data_source = source; }

namespace {

// A descriptor the transaction gave back (`PendingChanges::reclaim`) opens as a new one would:
// the SQL table's state is made again from its catalog area for the user opening it now, unless
// the opener finds the state it holds still right, and what the descriptor cached of its records
// goes.
int reopened(FDESC& file, int& status, int flags) {
  file.read_cache.clear();
  file.cache_used = 0;
  file.sql_rights = 0;
  file.sql_events = 0;
  const std::optional<std::int64_t> area = read_header_field(file, file.handle, header_field::sql_area);
  const bool sql_area = area && file.revision >= 261 && *area != 0;
  if (!sql_area || !sql_table_opener) {
    file.sql.reset();
    file.sql_unrestricted.reset();
  }
  auto refuse = [&](int why) {
    status = why;
    return 0;
  };
  if (!area) return refuse(open_status::cannot_open);
  if (sql_area && !(flags & open_flag::sql_optional) &&
      (!sql_table_opener || !sql_table_opener->open(file, flags)))
    return refuse(open_status::sql_restricted);
  if (sql_area && (flags & open_flag::sql_optional) && sql_table_opener)
    (void)sql_table_opener->open(file, flags);
  if (file.stats) count_file_activity(file, file_counter::opens);
  status = file.type;
  return 1;
}

}  // namespace

int DBopen(FDESC& file, std::string path, int& status, int flags) {
  const bool as_plain_file = std::exchange(PFswitch, 0) != 0;
  if (path.empty()) {
    status = open_status::no_path;
    return 0;
  }
  if (path.starts_with(xml_data_prefix)) return open_xml_data(file, path, status);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  file = FDESC{};
  // A file of another host is opened by its own server.
  if (net_remote_name(path)) {
    if (net_refused(path)) {
      status = open_status::cannot_open;
      return 0;
    }
    return netDBopen(file, path, status, flags);
  }
  file.handle.set_path(path);
  file.open_count = 1;
  file.opened_path = path;
  file.open_flags = flags;

  const Found found = locate(file, path, status);
  if (found == Found::failed) return 0;
  if (found == Found::directory_file) return 1;
  // Half of an unfinished change of its structure would show.
  const FileRefusal refusal = lg_refusal(file.device, file.inode);
  if (refusal == FileRefusal::unrepaired) {
    warning(msg::recovery_file_refused, path);
    return fail(file, status, open_status::unrepaired);
  }
  const bool dynamic_directory = found == Found::dynamic_directory;

  const bool closable = flags & open_flag::closable;
  if (file.handle.open(path, true, closable) != 0) return fail(file, status, open_status::cannot_open);
  if (file.over_handle && file.over_handle->open(path.substr(0, path.size() - 8) + "/OVER.30",
                                                 file.handle.writable(), closable) != 0)
    return fail(file, status, open_status::cannot_open);

  std::optional<HeaderReadLatch> latch(std::in_place, file);
  if (!latch->held()) {
    warning(msg::header_latch_failed, file.path());
    return fail(file, status, open_status::header_latch);
  }
  const std::optional<FileHeader> read = read_header(file, status);
  if (!read) return fail(file, status, status);
  const FileHeader& header = *read;
  if (const int refused = take_geometry(file, header, dynamic_directory, path))
    return fail(file, status, refused);
  if (const int refused = check_open_rules(file, header, flags, path)) return fail(file, status, refused);
  if (NLSon && !load_maps(file, header)) {
    warning(msg::map_unknown, file.nls_map_name);
    return fail(file, status, open_status::restricted);
  }
  copy_header_fields(file, header);
  // So would what a process left that died changing the file, until the log is rolled forward
  // into it; an unlogged file has no log to wait for.
  if (refusal == FileRefusal::dead_writer && file.log_id != 0) {
    warning(msg::recovery_dead_writer, path);
    return fail(file, status, open_status::unrepaired);
  }
  if (dynamic_directory) {
    file.t30 = t30base_attach(file, header);
    if (!file.t30) return fail(file, status, open_status::table_full);
  }
  latch.reset();
  if (part_loader && file.part_info != 0 && file.type != DBTYPE::DISTRIBUTED && !as_plain_file)
    if (const int refused = part_loader->load_part(file)) return fail(file, status, refused);
  const bool without_parts = file.type == DBTYPE::DISTRIBUTED && std::exchange(DFswitch, 0) != 0;
  if (part_loader && file.type == DBTYPE::DISTRIBUTED && !without_parts) {
    const int loaded = part_loader->load_parts(file);
    if (loaded == 1) return fail(file, status, status);
    if (loaded != 0) return fail(file, status, loaded);
  }
  if (!(flags & open_flag::no_indexes) && !header.text(header_field::index_directory).empty()) {
    const std::string directory = resolve_index_directory(header.text(header_field::index_directory), path);
    if (const int refused = load_indexes(file, directory)) return fail(file, status, refused);
  }
  if (sql_table_opener && has_sql_area(file, header) && !sql_table_opener->open(file, flags) &&
      !(flags & open_flag::sql_optional))
    return fail(file, status, open_status::sql_restricted);
  if (file.stats) count_file_activity(file, file_counter::opens);
  file.buffer.assign(static_cast<std::size_t>(std::max(file.group_size, 1024)), std::byte{0});
  file.in_use = true;
  forget_descriptor(&file);
  descriptor_list().insert(descriptor_list().begin(), &file);
  status = file.type;
  return 1;
}

std::unique_ptr<FDESC> DBopen_stored(std::string path, int& status) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || net_remote_name(path)) {
    status = path.empty() ? open_status::no_path : open_status::cannot_open;
    return nullptr;
  }
  auto file = std::make_unique<FDESC>();
  file->handle.set_path(path);
  const Found found = locate(*file, path, status);
  if (found == Found::failed) return nullptr;
  if (found == Found::directory_file) {
    status = open_status::cannot_open;
    return nullptr;
  }
  if (file->handle.open(path, false, false) != 0 ||
      (file->over_handle &&
       file->over_handle->open(path.substr(0, path.size() - 8) + "/OVER.30", false, false) != 0)) {
    status = open_status::cannot_open;
    return nullptr;
  }
  const std::optional<FileHeader> header = read_header(*file, status);
  if (!header) return nullptr;
  file->magic = static_cast<std::uint32_t>(header->get(header_field::word0));
  file->revision = revision_of(file->magic);
  file->layout = header->layout();
  file->type = static_cast<std::int32_t>(header->get(header_field::type));
  file->log_id = static_cast<std::int32_t>(header->get(header_field::log_id));
  status = file->type;
  return file;
}

namespace {

/// Adds this open's statistics into header field 29.namespace {

/// Adds this open's statistics into header field 29.
void store_statistics(FDESC& file) {
  if (!file.stats || !file.writable()) return;
  if (file.handle.check() != 0) {
    warning(msg::file_reopen_failed, file.path(), std::string("its statistics are not saved"));
    return;
  }
  const HeaderLatch latch(file, {});
  if (!latch.held()) return;
  std::array<std::byte, sizeof(FileStatistics)> bytes{};
  if (!read_header_bytes(file, file.handle, header_field::statistics, bytes)) return;
  FileStatistics stored;
  std::memcpy(stored.data(), bytes.data(), bytes.size());
  for (std::size_t k = 0; k < stored.size(); ++k) stored[k] += (*file.stats)[k];
  std::memcpy(bytes.data(), stored.data(), bytes.size());
  (void)write_header_bytes(file, file.handle, header_field::statistics, bytes);
}

}  // namespace

namespace {

CloseListener btree_close_listener = nullptr;
CloseListener scan_close_listener = nullptr;

/// Keeps in header field 63 the log daemon's checkpoint as this logged file last saw it, so
/// that recovery knows from which log on the file may need its changes again.
void store_checkpoint(FDESC& file) {
  if (file.log_id == 0) return;
  const std::int32_t mark = lg_state_value();
  if (mark == 0) return;
  if (file.handle.check() != 0) {
    warning(msg::file_reopen_failed, file.path(), std::string("its checkpoint cannot be kept"));
    return;
  }
  int status = 0;
  if (DBget_fil_chkp(file, status) == mark && status == 0) return;
  CriticalSection critical;
  const HeaderLatch latch(file, {});
  if (latch.held()) (void)write_header_field(file, file.handle, header_field::checkpoint, mark);
}

}  // namespace

void set_btree_close_listener(CloseListener listener) { btree_close_listener = listener; }
void set_scan_close_listener(CloseListener listener) { scan_close_listener = listener; }

namespace {

// The start of a close: true when it goes on to end the open (the last open of a local file).
bool close_starts(FDESC& file) {
  if (!file.in_use) return false;
  if (file.remote) {
    netDBclose(file);
    return false;
  }
  if (file.type == DBTYPE::XMLDATA) {
    if (--file.open_count > 0) return false;
    if (scan_close_listener) scan_close_listener(file);
    file.xml_data.reset();
    file.in_use = false;
    return false;
  }
  // A close that writes to the file (a checkpoint, statistics, a dynamic file's counts) waits
  // for updates to be resumed, as every other update does.
  if (file.log_id != 0 || file.stats || file.type == DBTYPE::DYNAMIC) wait_while_updates_suspended();
  if (--file.open_count > 0) return false;
  if (scan_close_listener) scan_close_listener(file);
  return true;
}

void close_ends(FDESC& file);

}  // namespace

void DBclose(FDESC& file) {
  const QuietRefusals closing;
  if (!close_starts(file)) return;
  if (PendingChanges* changes = pending_changes(file); changes && changes->adopt(file)) return;
  close_ends(file);
}

std::unique_ptr<FDESC> DBopen_owned(std::string path, int& status, int flags) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // A file closed inside a transaction that still needs it is open there yet.
  if (PendingChanges* changes = pending_changes(); changes && !path.empty()) {
    if (std::unique_ptr<FDESC> back = changes->reclaim(path, flags)) {
      if (reopened(*back, status, flags)) return back;
      DBclose_owned(std::move(back));
      return nullptr;
    }
  }
  auto file = std::make_unique<FDESC>();
  if (!DBopen(*file, path, status, flags)) return nullptr;
  return file;
}

void DBset_write(FDESC& file) {
  if (file.in_use && os::can_write(file.handle.path())) file.handle.make_writable();
}

void DBclose_owned(std::unique_ptr<FDESC> file) {
  if (!file) return;
  // No other open can outlive the object: a close that left one would free a listed descriptor.
  if (file->in_use) file->open_count = 1;
  const QuietRefusals closing;
  if (!close_starts(*file)) return;
  if (PendingChanges* changes = pending_changes(*file); changes && changes->adopt_owned(file)) return;
  close_ends(*file);
}

OwnedFile OwnedFile::open(std::string path, int& status, int flags) {
  return OwnedFile(DBopen_owned(std::move(path), status, flags));
}

OwnedFile::~OwnedFile() {
  if (!file_) return;
  const CriticalSection deliver_later;
  DBclose_owned(std::move(file_));
}

OwnedFile& OwnedFile::operator=(OwnedFile&& other) noexcept {
  if (this != &other) {
    OwnedFile gone(std::move(*this));
    file_ = std::move(other.file_);
  }
  return *this;
}

void OwnedFile::close() { DBclose_owned(std::move(file_)); }

namespace {

void close_ends(FDESC& file) {
  if (btree_close_listener && file.type == DBTYPE::BTREE) btree_close_listener(file);
  Post_DBgetover(file);
  Post_DBrelover(file);
  if (file.linked) {
    DBclose(*file.linked);
    file.linked.reset();
  }
  close_indexes(file);
  for (DistributedPart& part : file.parts)
    if (part.file) DBclose(*part.file);
  file.parts.clear();
  file.parts_loaded = false;
  store_checkpoint(file);
  if (release_file_latches(file.lock) && file.type == DBTYPE::DYNAMIC) T30zero_is_locked = false;
  if (PendingLocks* locks = pending_locks(); locks && file.type != DBTYPE::DISTRIBUTED)
    locks->release_file(file);
  store_statistics(file);
  file.stats.reset();
  if (file.t30) DBupdinfo30_locked(file);
  file.over_handle.reset();
  file.handle.close();
  file.buffer.clear();
  file.sql_refs.reset();
  file.sql_triggers.reset();
  file.sql.reset();
  file.sql_unrestricted.reset();
  DBfree_fdlist(file);
  file.work_file = false;
  file.in_use = false;
  forget_descriptor(&file);
}

}  // namespace

void DBend_use(FDESC& file) {
  if (!file.in_use) return;
  const QuietRefusals closing;
  if (scan_close_listener) scan_close_listener(file);
  if (btree_close_listener && file.type == DBTYPE::BTREE) btree_close_listener(file);
  Post_DBgetover(file);
  Post_DBrelover(file);
  for (const std::unique_ptr<AKDESC>& index : file.indexes)
    if (index->file) DBend_use(*index->file);
  if (release_file_latches(file.lock) && file.type == DBTYPE::DYNAMIC) T30zero_is_locked = false;
  if (PendingLocks* locks = pending_locks(); locks && file.type != DBTYPE::DISTRIBUTED)
    locks->release_file(file);
  DBfree_fdlist(file);
}

const std::vector<FDESC*>& open_descriptors() { return descriptor_list(); }

void fdlist_rebind(FDESC* old, FDESC* now) {
  std::vector<FDESC*>& list = descriptor_list();
  if (const auto at = std::find(list.begin(), list.end(), old); at != list.end()) *at = now;
}

}  // namespace kestrune
