#include "nls/segment/segment.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "nls/files.h"
#include "os/files/directory.h"
#include "os/files/file_mode.h"
#include "os/shared/shared.h"
#include "platform/utility.h"

namespace kestrune {
namespace {

constexpr unsigned char probe_bytes[4] = {1, 2, 3, 4};
constexpr unsigned char swapped_probe[4] = {4, 3, 2, 1};

NlsSegmentView attached;
std::uint64_t attached_generation = 0;

std::size_t round4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

std::int32_t read_word(const std::string& bytes, std::size_t offset) {
  std::int32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

void write_word(std::string& bytes, std::size_t offset, std::int32_t value) {
  std::memcpy(bytes.data() + offset, &value, 4);
}

bool is_gb18030(STR name) { return name == "GB18030" || name == "GB18030+MARKS"; }

// Widens a map of an older version to the current header: `old_header` bytes, of which the first
// 8 (cell count and flags) stay in front of the new algorithmic word.
std::optional<std::string> widen_map(STR old_map, std::size_t old_header, bool gb) {
  if (old_map.size() < old_header) return std::nullopt;
  std::string map(sizeof(nls_map), '\0');
  std::memcpy(map.data(), old_map.data(), 8);
  write_word(map, 8, gb ? 1 : 0);
  std::memcpy(map.data() + 12, old_map.data() + 8, 12);  // replacement descriptor and bytes
  map.append(old_map.substr(old_header));
  return map;
}

void skip_notice(const char* format, const std::string& path, int extra = 0) {
  std::printf(format, path.c_str(), extra);
  std::fflush(stdout);
}

/// The record of a map file in the current version, or nothing after saying why it is skipped.
std::optional<std::string> accept_record(const std::string& path, std::string bytes) {
  if (bytes.size() < sizeof(MapRecordHeader)) {
    skip_notice("NLS Character Set Map %s, damaged, ignored\n", path);
    return std::nullopt;
  }
  if (std::memcmp(bytes.data(), probe_bytes, 4) != 0) {
    skip_notice(std::memcmp(bytes.data(), swapped_probe, 4) == 0
                    ? "NLS Character Set Map %s, byte-order invalid, ignored\n"
                    : "NLS Character Set Map %s, damaged, ignored\n",
                path);
    return std::nullopt;
  }
  const std::int32_t version = read_word(bytes, 4);
  const std::int32_t name_length = read_word(bytes, 8);
  const std::int64_t input_size = read_word(bytes, 44), output_size = read_word(bytes, 48);
  const bool sizes_fit = name_length >= 0 && name_length <= 32 && input_size > 0 && output_size > 0 &&
                         56 + input_size + output_size <= static_cast<std::int64_t>(bytes.size());
  if (version != 2 && version != 3 && version != map_file_version) {
    skip_notice("NLS Character Set Map %s, version %d, out of date, ignored\n", path, version);
    return std::nullopt;
  }
  if (!sizes_fit) {
    skip_notice("NLS Character Set Map %s, damaged, ignored\n", path);
    return std::nullopt;
  }
  std::string record = bytes.substr(0, 56);
  const STR input(bytes.data() + 56, static_cast<std::size_t>(input_size));
  const STR output(bytes.data() + 56 + input_size, static_cast<std::size_t>(output_size));
  if (version == map_file_version) {
    record.append(input).append(output);
  } else {
    const bool gb = is_gb18030(STR(bytes.data() + 12, static_cast<std::size_t>(name_length)));
    const std::size_t old_header = version == 2 ? 20 : 108;
    const auto in = widen_map(input, old_header, gb), out = widen_map(output, old_header, gb);
    if (!in || !out) {
      skip_notice("NLS Character Set Map %s, damaged, ignored\n", path);
      return std::nullopt;
    }
    write_word(record, 4, map_file_version);
    write_word(record, 44, static_cast<std::int32_t>(in->size()));
    write_word(record, 48, static_cast<std::int32_t>(out->size()));
    record.append(*in).append(*out);
  }
  // Each map must hold its root cells and no more cells than its bytes.
  const auto* header = reinterpret_cast<const MapRecordHeader*>(record.data());
  for (const nls_map* map : {&header->input(), &header->output()}) {
    const std::int32_t size = map == &header->input() ? header->input_size : header->output_size;
    if (map->cells < 256 ||
        static_cast<std::int64_t>(sizeof(nls_map)) + 2 * std::int64_t{map->cells} > size) {
      skip_notice("NLS Character Set Map %s, damaged, ignored\n", path);
      return std::nullopt;
    }
  }
  return record;
}

std::string builtin_record(STR name) {
  const MapPair& pair = *builtin_map(name);
  MapRecordHeader header{};
  std::memcpy(header.probe, probe_bytes, 4);
  header.version = map_file_version;
  header.name_length = static_cast<std::int32_t>(name.size());
  std::memcpy(header.name, name.data(), name.size());
  header.input_size = static_cast<std::int32_t>(round4(pair.input->byte_size()));
  header.output_size = static_cast<std::int32_t>(round4(pair.output->byte_size()));
  header.checksum = pair.checksum;
  std::string record(reinterpret_cast<const char*>(&header), sizeof header);
  record.append(reinterpret_cast<const char*>(pair.input), pair.input->byte_size());
  record.resize(sizeof header + static_cast<std::size_t>(header.input_size), '\0');
  record.append(reinterpret_cast<const char*>(pair.output), pair.output->byte_size());
  record.resize(round4(record.size()), '\0');
  return record;
}

class ImageWriter {
 public:
  explicit ImageWriter(std::vector<std::byte>& image) : image_(image) {
    image_.assign(nls_layout::first_record, std::byte{0});
    put(nls_layout::state, nls_layout::loading);
  }

  bool full() const { return count_ == static_cast<int>(nls_layout::max_records); }
  void add(const std::string& record) {
    const std::size_t at = image_.size();
    image_.resize(round4(at + record.size()), std::byte{0});
    std::memcpy(image_.data() + at, record.data(), record.size());
    put(nls_layout::offsets + 4 * static_cast<std::size_t>(count_), static_cast<std::int32_t>(at));
    put(nls_layout::count, ++count_);
  }
  int count() const { return count_; }
  void resolve_shifts();

 private:
  void put(std::size_t offset, std::int32_t value) { std::memcpy(image_.data() + offset, &value, 4); }
  MapRecordHeader* record(int k) {
    std::int32_t at;
    std::memcpy(&at, image_.data() + nls_layout::offsets + 4 * static_cast<std::size_t>(k), 4);
    return reinterpret_cast<MapRecordHeader*>(image_.data() + at);
  }

  std::vector<std::byte>& image_;
  int count_ = 0;
};

void ImageWriter::resolve_shifts() {
  for (int k = 0; k < count_; ++k) {
    MapRecordHeader* owner = record(k);
    for (const bool input : {true, false}) {
      auto& map = const_cast<nls_map&>(input ? owner->input() : owner->output());
      for (ShiftEntry& entry : map.shift) {
        if (entry.sequence[0] == 0) continue;
        entry.target = 0;
        const STR name(entry.name, static_cast<std::size_t>(std::clamp(entry.name_length, 0, 32)));
        for (int t = 0; t < count_; ++t) {
          const MapRecordHeader* target = record(t);
          if (target->map_name() != name) continue;
          const nls_map& found = input ? target->input() : target->output();
          entry.target =
              static_cast<std::int32_t>(reinterpret_cast<const std::byte*>(&found) - image_.data());
          break;
        }
      }
    }
  }
}

}  // namespace

STR MapRecordHeader::map_name() const {
  return STR(name, static_cast<std::size_t>(std::clamp(name_length, 0, 32)));
}

std::int32_t NlsSegmentView::word(std::size_t offset) const {
  if (offset + 4 > bytes_.size()) return 0;
  std::int32_t value;
  std::memcpy(&value, bytes_.data() + offset, 4);
  return value;
}

int NlsSegmentView::record_count() const {
  return std::clamp(word(nls_layout::count), 0, static_cast<int>(nls_layout::max_records));
}

const MapRecordHeader* NlsSegmentView::record(int k) const {
  const std::int32_t at = word(nls_layout::offsets + 4 * static_cast<std::size_t>(k));
  if (at < static_cast<std::int32_t>(nls_layout::first_record) || at + sizeof(MapRecordHeader) > size())
    return nullptr;
  return reinterpret_cast<const MapRecordHeader*>(base() + at);
}

bool NlsSegmentView::records_valid() const {
  std::vector<std::int32_t> maps;
  for (int k = 0; k < record_count(); ++k) {
    if (const MapRecordHeader* r = record(k)) {
      maps.push_back(offset_of(&r->input()));
      maps.push_back(offset_of(&r->output()));
    }
  }
  for (int k = 0; k < record_count(); ++k) {
    const MapRecordHeader* r = record(k);
    if (!r || r->input_size < static_cast<std::int32_t>(sizeof(nls_map)) ||
        r->output_size < static_cast<std::int32_t>(sizeof(nls_map))) {
      return false;
    }
    const std::size_t at = static_cast<std::size_t>(reinterpret_cast<const std::byte*>(r) - base());
    if (at + sizeof(MapRecordHeader) + std::size_t(r->input_size) + std::size_t(r->output_size) > size())
      return false;
    for (const auto& [map, bytes] :
         {std::pair{&r->input(), r->input_size}, std::pair{&r->output(), r->output_size}}) {
      if (map->cells < 256 || static_cast<std::int64_t>(map->byte_size()) > bytes) return false;
      for (const ShiftEntry& entry : map->shift) {
        if (entry.target != 0 && std::find(maps.begin(), maps.end(), entry.target) == maps.end())
          return false;
      }
    }
  }
  return true;
}

std::int32_t NlsSegmentView::offset_of(const nls_map* map) const {
  const auto* at = reinterpret_cast<const std::byte*>(map);
  if (empty() || at < base() || at >= base() + size()) return 0;
  return static_cast<std::int32_t>(at - base());
}

namespace {
constexpr char unread_mark[8] = {'N', 'L', 'S', 'U', 'N', 'R', 'D', '\0'};
}

std::vector<std::string> NlsSegmentView::unread_maps() const {
  std::vector<std::string> paths;
  const std::size_t tail = sizeof unread_mark + 4;
  if (size() < nls_layout::first_record + tail ||
      std::memcmp(base() + size() - sizeof unread_mark, unread_mark, sizeof unread_mark) != 0)
    return paths;
  const std::int32_t length = word(size() - tail);
  if (length <= 0 || static_cast<std::size_t>(length) > size() - nls_layout::first_record - tail)
    return paths;
  const STR list(reinterpret_cast<const char*>(base()) + size() - tail - static_cast<std::size_t>(length),
                 static_cast<std::size_t>(length));
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    if (end == STR::npos) break;
    paths.emplace_back(list.substr(at, end - at));
    at = end + 1;
  }
  return paths;
}

void add_unread_list(std::vector<std::byte>& image, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::string list;
  for (const std::string& path : paths) {
    list += path;
    list += '\0';
  }
  const auto length = static_cast<std::int32_t>(list.size());
  list.append(reinterpret_cast<const char*>(&length), 4);
  list.append(unread_mark, sizeof unread_mark);
  const auto* bytes = reinterpret_cast<const std::byte*>(list.data());
  image.insert(image.end(), bytes, bytes + list.size());
}

const NlsSegmentView& nls_segment() { return attached; }
void set_nls_segment(NlsSegmentView view) {
  attached = view;
  ++attached_generation;
}
std::uint64_t nls_segment_generation() { return attached_generation; }

std::int32_t map_checksum(const nls_map& input, const nls_map& output) {
  std::uint32_t sum = 0;
  for (const nls_map* map : {&input, &output}) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(map);
    for (std::size_t i = 0; i < map->byte_size(); ++i) sum += bytes[i];
  }
  return static_cast<std::int32_t>(sum);
}

// An entry of the installation's event log, worded as the start-up text `message` says.
template <class... A>
void log_nls_event(EventKind kind, const Message& message, const A&... args) {
  const MessageArg list[] = {MessageArg(args)..., MessageArg(0)};
  log_event("NLSshm", kind, format_message(message.text, std::span<const MessageArg>(list, sizeof...(A))));
}

int nls_shm_init(const std::string& maps_directory, std::size_t& size, std::vector<MapFileInfo>& files) {
  files.clear();
  size = nls_layout::first_record + builtin_record("UNICODE").size() + builtin_record("UTF8").size();
  if (!nls_files::exists(maps_directory)) {
    log_nls_event(EventKind::error, msg::nls_maps_unreadable);
    warning(msg::nls_directory_missing, maps_directory);
    return msg::nls_directory_missing.number;
  }
  if (!nls_files::is_directory(maps_directory)) {
    log_nls_event(EventKind::error, msg::nls_maps_not_directory);
    warning(msg::nls_directory_not_directory, maps_directory);
    return msg::nls_directory_not_directory.number;
  }
  std::vector<std::string> names;
  if (!os::list_directory(maps_directory, names).ok()) {
    log_nls_event(EventKind::error, msg::nls_maps_unreadable);
    warning(msg::nls_directory_missing, maps_directory);
    return msg::nls_directory_missing.number;
  }
  for (const std::string& name : names) {
    if (name.starts_with(".")) continue;
    MapFileInfo info{maps_directory + "/" + name, name, 0};
    os::FileInfo stat;
    if (!os::path_info(info.path, stat).ok() || stat.is_directory) continue;
    info.size = stat.size;
    // A record widened from version 2 grows by 184 bytes; reserve that for every file.
    size += round4(static_cast<std::size_t>(stat.size) + 184);
    files.push_back(std::move(info));
  }
  return 0;
}

MapLoad nls_load_map(std::vector<std::byte>& image, const std::vector<MapFileInfo>& files,
                     bool report_progress) {
  MapLoad load;
  ImageWriter writer(image);
  for (const STR name : {STR("UNICODE"), STR("UTF8")}) {
    if (report_progress) warning(msg::map_loading, name);
    writer.add(builtin_record(name));
  }
  for (const MapFileInfo& file : files) {
    if (writer.full()) {
      warning(msg::maps_too_many, file.path);
      break;
    }
    std::string bytes;
    if (const os::Result read = nls_files::read_all(file.path, bytes); !read.ok()) {
      std::printf("%s: %s\n", file.path.c_str(), os::error_text(read.error).c_str());
      load.unread.push_back(file.path);
      continue;
    }
    std::optional<std::string> record = accept_record(file.path, std::move(bytes));
    if (!record) continue;
    if (report_progress) warning(msg::map_loading, file.name);
    writer.add(*record);
  }
  writer.resolve_shifts();
  log_nls_event(EventKind::information, msg::nls_maps_loaded, writer.count(), image.size());
  if (report_progress) warning(msg::maps_loaded, writer.count(), image.size());
  load.end = image.size();
  return load;
}

int NLSsavemap(const nls_map& input, const nls_map& output, const std::string& path, STR name) {
  if (name.empty()) {
    const std::size_t slash = path.find_last_of("/\\");
    name = slash == std::string::npos ? STR(path) : STR(path).substr(slash + 1);
  }
  name = name.substr(0, 32);
  MapBuffer in(input), out(output);
  const std::int32_t algorithmic = is_gb18030(name) ? 1 : 0;
  in.map().algorithmic = algorithmic;
  out.map().algorithmic = algorithmic;
  if (input.has_shifts()) {
    out.map().flags |= map_flag::has_shifts;
    std::memcpy(out.map().shift, input.shift, sizeof input.shift);
  }
  MapRecordHeader header{};
  std::memcpy(header.probe, probe_bytes, 4);
  header.version = map_file_version;
  header.name_length = static_cast<std::int32_t>(name.size());
  std::memcpy(header.name, name.data(), name.size());
  header.input_size = static_cast<std::int32_t>(round4(in.size()));
  header.output_size = static_cast<std::int32_t>(round4(out.size()));
  header.checksum = map_checksum(in.map(), out.map());
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes.append(reinterpret_cast<const char*>(&in.map()), in.size());
  bytes.resize(sizeof header + static_cast<std::size_t>(header.input_size), '\0');
  bytes.append(reinterpret_cast<const char*>(&out.map()), out.size());
  bytes.resize(round4(bytes.size()), '\0');

  // The map is written beside the one it replaces and takes its name only when whole: a save that
  // fails leaves the old map, and nothing of the new one. Until then its name begins with a dot,
  // which the loader passes over, and names this process, so that two saves at once never write
  // into one file. It keeps the permissions of the map it replaces, as a save in place did. A map
  // that is a symbolic link, has several names or is another owner's is saved where it stands.
  const std::size_t base = path.find_last_of('/') + 1;
  const bool in_place = !nls_files::may_replace(path);
  const std::string fresh =
      in_place ? path
               : fmt::format("{}.{}.{}.new", path.substr(0, base), path.substr(base), os::process_id());
  const os::Result fd = os::open_file(fresh, {.access = os::Access::write, .create = true, .truncate = true});
  if (!fd.ok()) {
    std::fprintf(stderr, "Error opening map file(errno = %d).\n", fd.error);
    return -1;
  }
  if (os::FileInfo replaced; !in_place && os::path_info(path, replaced).ok())
    (void)os::set_file_mode(static_cast<int>(fd.value), replaced.mode & 07777);
  const os::Result written =
      os::write_at(static_cast<int>(fd.value), std::span<const char>(bytes.data(), bytes.size()), 0);
  const os::Result closed = os::close_file(static_cast<int>(fd.value));
  const os::Result renamed =
      written.ok() && closed.ok() && !in_place ? os::rename_file(fresh, path) : os::Result{};
  if (!written.ok() || !closed.ok() || !renamed.ok()) {
    if (!in_place) (void)os::remove_file(fresh);
    std::fprintf(stderr, "Error writing map file(errno = %d).\n",
                 !written.ok()  ? written.error
                 : !closed.ok() ? closed.error
                                : renamed.error);
    return -1;
  }
  return 0;
}

int NLSlistmaps(std::string& out) {
  out.clear();
  const NlsSegmentView& segment = nls_segment();
  if (segment.empty()) return -1;
  std::vector<const MapRecordHeader*> records;
  for (int k = 0; k < segment.record_count(); ++k) {
    if (const MapRecordHeader* r = segment.record(k)) records.push_back(r);
  }
  std::sort(records.begin(), records.end(),
            [](const MapRecordHeader* a, const MapRecordHeader* b) { return a->map_name() < b->map_name(); });
  for (const MapRecordHeader* r : records) {
    if (!out.empty()) out += mark::field;
    const std::int32_t flags = r->output().flags;
    out += fmt::format("{}{}{}{}{}{}{}{}{}", r->map_name(), mark::value, r->input_size, mark::value,
                       r->output_size, mark::value, (flags >> 8) & 1, mark::value, (flags >> 9) & 1);
  }
  return 0;
}

}  // namespace kestrune
