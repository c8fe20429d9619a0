#include "file/open/create.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/file_latches.h"
#include "file/hash.h"
#include "file/header.h"
#include "file/item.h"
#include "file/open/dynamic_table.h"
#include "file/suspend.h"
#include "nls/map.h"
#include "nls/session/session.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/files/directory.h"
#include "os/files/file_mode.h"
#include "os/process_ids.h"
#include "os/shared/shared.h"
#include "platform/config.h"
#include "platform/home.h"
#include "platform/segments/system_segment.h"
#include "platform/session/logon.h"

namespace kestrune {

namespace {

constexpr std::size_t longest_path = 255;
constexpr std::int64_t longest_32bit_modulus = 0x3FFFFE;
constexpr std::int64_t block_unit = 512;
constexpr int btree_separation = 16;  // 8192-byte pages
// Groups are written in runs of about this many bytes, to keep the calls few on a large file.
constexpr std::int64_t write_run_bytes = 1 << 20;

enum class Kind { directory, hashed, dynamic, btree, distributed };

/// A configuration text field up to its first NUL.
template <std::size_t N>
std::string config_text(const ConfigText<N>& text) {
  const char* begin = text.data();
  return std::string(begin, std::find(begin, begin + N, '\0'));
}

ConfigRecord current_config() { return DBshmseg ? DBshmseg->config : default_config(); }

std::optional<HeaderLayout> chosen_layout(int asked) {
  switch (asked) {
    case 0: break;
    case 1: return HeaderLayout::short32;
    case 3: return HeaderLayout::long32;
    case 5: return HeaderLayout::wide64;
    default: return std::nullopt;
  }
  const int configured = current_config().new_file_layout;
  if (configured < 0) return HeaderLayout::short32;
  return configured == 0 ? HeaderLayout::long32 : HeaderLayout::wide64;
}

std::uint32_t word0_of(HeaderLayout layout) {
  switch (layout) {
    case HeaderLayout::short32: return word0_short32;
    case HeaderLayout::long32: return word0_long32;
    case HeaderLayout::wide64: return word0_wide64;
  }
  return word0_long32;
}

/// A hashed or dynamic file's modulus, separation and hash type must give groups that exist and
/// a hash that can place records; a file with 32-bit offsets must stay below 2 GB.
bool geometry_fits(const NewFile& wanted, Kind kind, HeaderLayout layout) {
  if (wanted.modulus < 1 || wanted.separation < 1) return false;
  if (kind == Kind::dynamic && (wanted.hash_type < 1 || !phash(wanted.hash_type))) return false;
  const std::int64_t group_size = wanted.separation * block_unit;
  if (layout == HeaderLayout::wide64)
    return wanted.modulus <= std::numeric_limits<std::int64_t>::max() / group_size;
  return wanted.modulus <= longest_32bit_modulus &&
         wanted.modulus * group_size <= std::numeric_limits<std::int32_t>::max();
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_directory_kind(int type) { return type == 1 || type == 19; }

/// The map a new file records, with its checksum; nothing (after a warning) when it is unknown.
std::optional<MapPair> find_new_map(const std::string& name) {
  MapPair pair;
  if (NLSfindmap(name, pair) != 0) {
    warning(msg::map_unknown, name);
    return std::nullopt;
  }
  return pair;
}

/// An empty setting names no map.
std::string map_or_none(std::string name) { return name.empty() ? "NONE" : name; }

/// The header of a new hashed or dynamic file, or nothing when its map cannot be found.
std::optional<FileHeader> new_header(const NewFile& wanted, HeaderLayout layout, bool dynamic) {
  FileHeader header(layout);
  header.set(header_field::word0, static_cast<std::int32_t>(word0_of(layout)));
  header.set(header_field::modulus, wanted.modulus);
  header.set(header_field::separation, wanted.separation);
  header.set(header_field::type, wanted.type);
  header.set(header_field::free_head, 0);
  header.set(header_field::identity_stamp, static_cast<std::int32_t>(os::clock_seconds()));
  if (dynamic) {
    std::int64_t base = 1;
    while (base * 2 <= wanted.modulus) base *= 2;
    const std::int64_t data_area = wanted.separation * block_unit - item_header_size(layout);
    const auto control = header.control_block();
    set_control_value(control, layout, ControlValue::hash_type, wanted.hash_type);
    set_control_value(control, layout, ControlValue::split_load, wanted.split_load);
    set_control_value(control, layout, ControlValue::merge_load, wanted.merge_load);
    set_control_value(control, layout, ControlValue::current_modulus, wanted.modulus);
    set_control_value(control, layout, ControlValue::base_modulus, base);
    set_control_value(control, layout, ControlValue::next_split, wanted.modulus - base + 1);
    set_control_value(control, layout, ControlValue::large_record, std::min(wanted.large_record, data_area));
  }
  if (NLSon && wanted.type != DBTYPE::DISTRIBUTED) {
    const std::string name = map_or_none(config_text(current_config().nls_new_file_map));
    const std::optional<MapPair> map = find_new_map(name);
    if (!map) return std::nullopt;
    header.set(header_field::nls_map_on, map->checksum);
    header.set_text(header_field::nls_map_name, name);
    // Files are sorted by the locale only where a sort map is named, and none is.
    header.set_text(header_field::btree_locale, "NONE");
  }
  return header;
}

/// Opens a new file for writing; it must not exist. A removed file that had its device and inode
/// is not taken for it: the count of that identity moves.
os::Result create_new(const std::string& path, int mode) {
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.exclusive = true;
  options.mode = mode;
  const os::Result opened = os::open_file(path, options);
  if (opened.ok()) note_file_made(path);
  return opened;
}

std::span<const char> as_chars(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// Writes `head` at 0, then `groups` copies of `group`, then closes `fd`. The OS error, or 0.
int write_and_close(int fd, std::span<const std::byte> head, std::span<const std::byte> group,
                    std::int64_t groups) {
  int error = os::write_at(fd, as_chars(head), 0).error;
  const auto group_size = static_cast<std::int64_t>(group.size());
  std::vector<std::byte> run;
  std::int64_t at = static_cast<std::int64_t>(head.size());
  for (std::int64_t done = 0; group_size > 0 && done < groups && error == 0;) {
    const std::int64_t n = std::min(std::max<std::int64_t>(1, write_run_bytes / group_size), groups - done);
    if (std::ssize(run) != n * group_size) {
      run.resize(static_cast<std::size_t>(n * group_size));
      for (std::int64_t g = 0; g < n; ++g)
        std::copy(group.begin(), group.end(), run.begin() + g * group_size);
    }
    error = os::write_at(fd, as_chars(run), at).error;
    at += n * group_size;
    done += n;
  }
  const int close_error = os::close_file(fd).error;
  return error ? error : close_error;
}

/// Creates the new file `path` and writes it whole. The OS error, or 0.
int write_new_file(const std::string& path, int mode, std::span<const std::byte> head,
                   std::span<const std::byte> group = {}, std::int64_t groups = 0) {
  const os::Result opened = create_new(path, mode);
  if (!opened.ok()) return opened.error;
  return write_and_close(static_cast<int>(opened.value), head, group, groups);
}

/// The header block and the one group block that every group of the new file starts as.
struct Image {
  std::vector<std::byte> head;
  std::vector<std::byte> group;
};

std::optional<Image> new_image(const NewFile& wanted, HeaderLayout layout, bool dynamic) {
  const std::optional<FileHeader> header = new_header(wanted, layout, dynamic);
  if (!header) return std::nullopt;
  Image image;
  const std::int64_t group_size = wanted.separation * block_unit;
  image.head.resize(static_cast<std::size_t>(
      first_group_offset(revision_of(word0_of(layout)), wanted.separation, wanted.modulus)));
  std::copy(header->bytes().begin(), header->bytes().end(), image.head.begin());
  image.group.resize(static_cast<std::size_t>(group_size));
  std::uint32_t flags = *with_flag(0, item_flag::free, 1);
  if (dynamic) flags = *with_flag(flags, item_flag::forward_to_over, 1);
  ItemLayout(layout).write(image.group, 0, {0, group_size, flags});
  return image;
}

int fail_and_remove(const std::string& path, const std::string& what, int error) {
  warning(msg::mdb_cannot_write, what, os::error_text(error));
  remove_new_file(path);
  return -1;
}

/// Creates the new file `path` as `head` and `groups` copies of `group`, saying why where it
/// cannot: `cannot_open` where the file cannot be made, and removing what was made where it
/// cannot be written.
int make_from_image(const std::string& path, int mode, std::span<const std::byte> head,
                    std::span<const std::byte> group, std::int64_t groups,
                    const Message& cannot_open = msg::mdb_cannot_make) {
  const os::Result opened = create_new(path, mode);
  if (!opened.ok()) {
    if (opened.error == EEXIST)
      warning(msg::mdb_file_exists, path);
    else
      warning(cannot_open, path, os::error_text(opened.error));
    return -1;
  }
  if (const int error = write_and_close(static_cast<int>(opened.value), head, group, groups))
    return fail_and_remove(path, path, error);
  return 0;
}

int make_hashed(const std::string& path, const NewFile& wanted, HeaderLayout layout) {
  const std::optional<Image> image = new_image(wanted, layout, false);
  if (!image) return -1;
  return make_from_image(path, wanted.mode, image->head, image->group, wanted.modulus);
}

/// A B-tree file is its header page and the root, an empty leaf; modulus 1 and separation 16
/// whatever was asked.
int make_btree(const std::string& path, const NewFile& asked, HeaderLayout layout) {
  NewFile wanted = asked;
  wanted.modulus = 1;
  wanted.separation = btree_separation;
  const std::optional<Image> image = new_image(wanted, layout, false);
  if (!image) return -1;
  std::vector<std::byte> root(static_cast<std::size_t>(wanted.separation * block_unit));
  root[0] = std::byte{2};  // an empty leaf: no entries, no siblings
  return make_from_image(path, wanted.mode, image->head, root, 1);
}

/// A distributed file is its header and one block holding the mark of an empty part list; it
/// always has the short layout and modulus 1.
int make_distributed(const std::string& path, const NewFile& asked) {
  NewFile wanted = asked;
  wanted.modulus = 1;
  const std::optional<Image> image = new_image(wanted, HeaderLayout::short32, false);
  if (!image) return -1;
  std::vector<std::byte> parts(image->group.size());
  std::memcpy(parts.data(), &part_list_mark, sizeof part_list_mark);
  return make_from_image(path, wanted.mode, image->head, parts, 1, msg::mdb_cannot_write);
}

/// Makes `path` a new directory whose identity names no entry of the table of open dynamic
/// files. A directory that has such an identity is kept while another is made beside it, so
/// that the next one cannot get the same inode; the one that fits is then moved to `path`.
int make_fresh_directory(const std::string& path) {
  if (const os::Result made = os::make_directory(path, 0777); !made.ok()) {
    warning(made.error == EEXIST ? msg::mdb_file_exists : msg::mdb_cannot_make, path,
            os::error_text(made.error));
    return -1;
  }
  std::vector<std::string> spares;
  auto remove_spares = [&spares] {
    for (const std::string& spare : spares) (void)os::remove_directory(spare);
  };
  std::string current = path;
  for (int attempt = 0;; ++attempt) {
    os::FileInfo info;
    if (const os::Result examined = os::path_info(current, info); !examined.ok()) {
      warning(msg::mdb_cannot_examine, current, os::error_text(examined.error));
      remove_spares();
      (void)os::remove_directory(path);
      return -1;
    }
    if (!t30base_has(info.device, info.inode)) {
      note_file_made(current);
      break;
    }
    const std::string spare = fmt::format("{}/.mkdb{}_{}", parent_of(path), os::process_id(), attempt);
    if (const os::Result made = os::make_directory(spare, 0777); !made.ok()) {
      if (made.error == EEXIST) continue;
      warning(msg::mdb_cannot_make, spare, os::error_text(made.error));
      remove_spares();
      (void)os::remove_directory(path);
      return -1;
    }
    spares.push_back(spare);
    current = spare;
  }
  if (spares.empty()) return 0;
  spares.pop_back();
  if (const os::Result gone = os::remove_directory(path); !gone.ok()) {
    warning(msg::mdb_cannot_move, path, os::error_text(gone.error));
    remove_spares();
    (void)os::remove_directory(current);
    return -1;
  }
  if (const os::Result moved = os::rename_file(current, path); !moved.ok()) {
    warning(msg::mdb_cannot_move, path, os::error_text(moved.error));
    remove_spares();
    (void)os::remove_directory(current);
    return -1;
  }
  remove_spares();
  return 0;
}

bool parent_writable(const std::string& path) {
  if (os::check_access(parent_of(path), 2).ok()) return true;
  warning(msg::mdb_cannot_make, path, "its directory cannot be written");
  return false;
}

int make_dynamic(const std::string& path, const NewFile& wanted, HeaderLayout layout) {
  const std::optional<Image> image = new_image(wanted, layout, true);
  if (!image || !parent_writable(path) || make_fresh_directory(path) != 0) return -1;
  const std::string marker = path + "/.Type30";
  if (const int error = write_new_file(marker, wanted.mode, {})) return fail_and_remove(path, marker, error);
  const std::string data = path + "/DATA.30";
  if (const int error = write_new_file(data, wanted.mode, image->head, image->group, wanted.modulus))
    return fail_and_remove(path, data, error);
  const std::string over = path + "/OVER.30";
  const std::vector<std::byte> over_head(image->head.size());
  if (const int error = write_new_file(over, wanted.mode, over_head))
    return fail_and_remove(path, over, error);
  return 0;
}

int make_directory_file(const std::string& path, const NewFile& wanted) {
  if (!parent_writable(path)) return -1;
  if (const os::Result made = os::make_directory(path, 0777); !made.ok()) {
    warning(made.error == EEXIST ? msg::mdb_file_exists : msg::mdb_cannot_make, path,
            os::error_text(made.error));
    return -1;
  }
  if (wanted.type == 1) {
    const std::string marker = path + "/.Type1";
    if (const int error = write_new_file(marker, wanted.mode, {}))
      return fail_and_remove(path, marker, error);
  }
  if (!NLSon) return 0;
  const std::string name = base_name_of(path) == "&SAVEDLISTS&"
                               ? std::string("NONE")
                               : map_or_none(config_text(current_config().nls_new_dir_map));
  const std::string map_file = path + "/.zenlsmap";
  const std::optional<MapPair> map = find_new_map(name);
  if (!map) return fail_and_remove(path, map_file, ENOENT);
  const std::string line = fmt::format("{}\n{}", name, map->checksum);
  if (const int error = write_new_file(map_file, wanted.mode, std::as_bytes(std::span(line))))
    return fail_and_remove(path, map_file, error);
  return 0;
}

/// The user that root's files go to where the installation has an administrator.
constexpr const char* administrator_user = "zeadm";

/// Whether `path` lies in the installation's SQL catalog, whose files stay root's.
bool is_catalog_path(const std::string& path, const std::string& home) {
  return path.starts_with("sql/catalog") && os::check_access(home + "/.catzesql", 0).ok();
}

/// The user number a named owner stands for, or nothing when there is no such user.
std::optional<int> owner_number(const std::string& owner) {
  if (!owner.empty() &&
      std::all_of(owner.begin(), owner.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int number = 0;
    const auto [end, error] = std::from_chars(owner.data(), owner.data() + owner.size(), number);
    if (error != std::errc()) return std::nullopt;  // past the range of user numbers
    return number;
  }
  int uid = -1, gid = -1;
  (void)user_lookup(owner, uid, gid);
  if (uid < 0) return std::nullopt;
  return uid;
}

/// The user the new file is given to, or nothing when it stays the maker's.
std::optional<int> new_owner(const NewFile& wanted, const std::string& path) {
  if (!wanted.owner.empty() && wanted.owner != "0") return owner_number(wanted.owner);
  int uid = -1, gid = -1;
  if (user_lookup("", uid, gid) != std::optional<std::string>("root")) return std::nullopt;
  const std::optional<std::string_view> home = getzehome(0);
  if (!home || !is_admin_file(std::string(*home)) || is_catalog_path(path, std::string(*home)))
    return std::nullopt;
  const std::optional<int> administrator = owner_number(administrator_user);
  if (administrator) printmsg(msg::mdb_owner_substituted, administrator_user);
  return administrator;
}

/// Gives what `do_mkdb` made at `path` (the file, or the directory and what it holds) to `uid`.
/// Only root can give files away; for anyone else they stay the maker's.
void give_to(const std::string& path, int uid) {
  if (os::effective_user_id() != 0) return;
  (void)os::set_path_owner(path, uid);
  const os::PathOwner info = os::path_owner(path);
  if (!info.is_directory || info.is_link) return;
  std::vector<std::string> names;
  (void)os::list_directory(path, names);
  for (const std::string& name : names)
    if (name != "." && name != "..") (void)os::set_path_owner(path + "/" + name, uid);
}

int make_by_kind(const std::string& path, const NewFile& wanted, Kind kind, HeaderLayout layout) {
  switch (kind) {
    case Kind::directory: return make_directory_file(path, wanted);
    case Kind::hashed: return make_hashed(path, wanted, layout);
    case Kind::dynamic: return make_dynamic(path, wanted, layout);
    case Kind::btree: return make_btree(path, wanted, layout);
    case Kind::distributed: return make_distributed(path, wanted);
  }
  return -1;
}

std::optional<Kind> kind_of(int type) {
  if (is_directory_kind(type)) return Kind::directory;
  if (type >= 2 && type <= 18) return Kind::hashed;
  if (type == 30) return Kind::dynamic;
  if (type == 25) return Kind::btree;
  if (type == DBTYPE::DISTRIBUTED) return Kind::distributed;
  warning(msg::mdb_no_such_type, type);
  return std::nullopt;
}

}  // namespace

int do_mkdb(const std::string& path, const NewFile& wanted) {
  wait_while_updates_suspended();
  const std::optional<Kind> kind = kind_of(wanted.type);
  if (!kind) return -1;
  const std::optional<HeaderLayout> layout =
      *kind == Kind::distributed ? HeaderLayout::short32 : chosen_layout(wanted.layout);
  if (!layout ||
      (*kind != Kind::directory && *kind != Kind::btree && *kind != Kind::distributed &&
       !geometry_fits(wanted, *kind, *layout)) ||
      (*kind == Kind::distributed && wanted.separation < 1)) {
    warning(msg::mdb_bad_geometry, static_cast<long long>(wanted.modulus), wanted.separation,
            *kind == Kind::dynamic ? wanted.hash_type : wanted.type);
    return -1;
  }
  if (path.empty()) {
    warning(msg::mdb_cannot_make, path, os::error_text(ENOENT));
    return -1;
  }
  if (path.size() > longest_path) {
    warning(msg::mdb_path_too_long, static_cast<int>(longest_path));
    return -1;
  }
  const std::optional<int> owner = new_owner(wanted, path);
  const int made = make_by_kind(path, wanted, *kind, *layout);
  if (made == 0 && owner) give_to(path, *owner);
  return made;
}

void remove_new_file(const std::string& path) {
  // A symbolic link goes itself: what it names is not the file's to remove.
  const os::PathOwner info = os::path_owner(path);
  if (!info.exists) return;
  if (!info.is_directory || info.is_link) {
    (void)os::remove_file(path);
    return;
  }
  std::vector<std::string> names;
  (void)os::list_directory(path, names);
  for (const std::string& name : names)
    if (name != "." && name != "..") remove_new_file(path + "/" + name);
  (void)os::remove_directory(path);
}

}  // namespace kestrune
