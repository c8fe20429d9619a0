// Damaged files under read, write and scan. The first byte picks the kind of file:
//   0 dynamic, 1 static hashed, 2 B-tree, 3 dynamic with a secondary index: a small file of that
//     kind, made once, is copied and damaged by the rest of the input, then opened, scanned,
//     read, written and deleted from;
//   4 the SQL catalog area: the rest is the stored bytes of an area;
//   5 a log: a fresh log's header exclusive-ored with the first 512 bytes of the rest, then the
//     bytes after those; the log is read and scanned as recovery reads it.
// A change is four bytes: a 24-bit offset into the file's bytes (all its OS files in name order,
// one after the other) and a value they are exclusive-ored with.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fuzz_support.h"
#include "log/log_file.h"
#include "log/roll_forward.h"
#include "record/index/index_build.h"
#include "record/index/index_info.h"
#include "record/scan.h"
#include "record/select/select.h"
#include "sqlcat/stored.h"

using namespace kestrune;
namespace fs = std::filesystem;
using fuzzing::voc;

namespace {

constexpr int file_kinds = 4;
const int kind_types[file_kinds] = {30, 18, 25, 30};

std::string template_dir(int kind) { return fuzzing::account_dir() + "/template" + std::to_string(kind); }
std::string work_dir() { return fuzzing::account_dir() + "/work"; }

const fuzzing::Records sample = {{"1", voc({"ACME",
                                            "3\xFD"
                                            "4",
                                            "red"})},
                                 {"2", voc({"ZED", "7", "green"})},
                                 {"10", voc({"", "", ""})},
                                 {"KEY WITH SPACES", std::string(700, 'x')},
                                 {"5", voc({"five", "5", "red"})},
                                 {"6", voc({"six", std::string(3000, 'y'), "blue"})}};

void make_template(int kind) {
  fs::create_directories(template_dir(kind));
  NewFile shape;
  shape.type = kind_types[kind];
  shape.modulus = kind_types[kind] == 18 ? 3 : 1;
  const std::string path = template_dir(kind) + "/F";
  if (do_mkdb(path, shape) != 0) return;
  FDESC file;
  int status = 0;
  if (DBopen(file, path, status, 0) != 1) return;
  for (const auto& [id, record] : sample) (void)DBwrite(file, id, record, 0, status);
  if (kind == 3) {
    IndexDefinition definition;
    definition.name = "COLOUR";
    definition.definition = "3";
    definition.multi = true;
    (void)create_index(file, definition);
  }
  DBclose(file);
}

void set_up() {
  fuzzing::start_account({});
  for (int kind = 0; kind < file_kinds; ++kind) fuzzing::guarded([&] { make_template(kind); });
}

std::vector<fs::path> files_under(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir, error))
    if (entry.is_regular_file()) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

void damage(const fs::path& dir, const std::string& changes) {
  const std::vector<fs::path> names = files_under(dir);
  std::vector<std::string> contents;
  std::size_t total = 0;
  for (const fs::path& name : names) {
    std::ifstream in(name, std::ios::binary);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    total += contents.back().size();
  }
  if (total == 0) return;
  for (std::size_t at = 0; at + 4 <= changes.size(); at += 4) {
    std::size_t offset =
        (static_cast<unsigned char>(changes[at]) | static_cast<unsigned char>(changes[at + 1]) << 8 |
         static_cast<unsigned char>(changes[at + 2]) << 16) %
        total;
    for (std::string& content : contents) {
      if (offset < content.size()) {
        content[offset] = static_cast<char>(content[offset] ^ changes[at + 3]);
        break;
      }
      offset -= content.size();
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    std::ofstream(names[i], std::ios::binary | std::ios::trunc) << contents[i];
}

void exercise(const std::string& path, bool indexed) {
  FDESC file;
  int status = 0;
  if (DBopen(file, path, status, 0) != 1) return;
  struct Closer {
    FDESC& file;
    ~Closer() { DBclose(file); }
  } closer{file};
  {
    ScanState state;
    STR key, record;
    std::int64_t count = 0;
    int result = DBscan(file, scan_mode::start, key, record, 0, false, count, &state);
    for (int visited = 0; result == scan_result::key && visited < 1000; ++visited)
      result = DBscan(file, scan_mode::next, key, record, 0, false, count, &state);
    state.end();
  }
  for (const auto& [id, record] : sample) {
    (void)DBread(file, id, status);
    DBprobe(file, id, status);
  }
  if (indexed) {
    SELLIST list;
    std::string ignored;
    (void)index_info_select(file, ignored, "red", "COLOUR", &list, index_request::ids);
  }
  (void)DBwrite(file, "1", voc({"NEW", "1", "green"}), 0, status);
  (void)DBwrite(file, "NEW", std::string(2500, 'z'), 0, status);
  (void)DBdelete(file, "2", 0);
  (void)DBdelete(file, "KEY WITH SPACES", 0);
  (void)DBread(file, "NEW", status);
}

void damaged_file(int kind, const std::string& changes) {
  std::error_code error;
  fs::remove_all(work_dir(), error);
  fs::copy(template_dir(kind), work_dir(), fs::copy_options::recursive, error);
  if (error) return;
  damage(work_dir(), changes);
  fuzzing::guarded([&] { exercise(work_dir() + "/F", kind == 3); });
}

void catalog_area(const std::string& bytes) {
  fuzzing::guarded([&] {
    const std::optional<SICA> area = DBdecodeSICA(bytes);
    if (area) (void)DBencodeSICA(*area);
  });
}

void damaged_log(const std::string& records) {
  const std::string dir = work_dir() + "_log";
  std::error_code error;
  fs::remove_all(dir, error);
  fs::create_directories(dir);
  fuzzing::guarded([&] {
    if (lg_create_log_file(dir, 1, log_header_size) != 0) return;
    const std::string path = lg_log_file_path(dir, 1);
    std::string bytes;
    {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (std::size_t at = 0; at < records.size(); ++at) {
      if (at < bytes.size() && at < log_header_size)
        bytes[at] = static_cast<char>(bytes[at] ^ records[at]);
      else if (at >= log_header_size)
        bytes += records[at];
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    (void)parse_log_record(records);
    LGFILE log;
    if (lg_open_file(dir, 1, log) == 0) {
      std::string record;
      for (int read = 0; read < 10000 && LG_read(log, record, 0xFF) == 0; ++read)
        (void)parse_log_record(record);
      (void)LG_close(log);
    }
    const LogScan scan = scan_logs(dir);
    (void)plan_redo(scan);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (set_up(), true);
  (void)ready;
  if (size < 1 || size > 8192) return -1;
  const int kind = data[0] % 6;
  const std::string rest = fuzzing::text_of(data + 1, size - 1);
  if (kind < file_kinds)
    damaged_file(kind, rest);
  else if (kind == 4)
    catalog_area(rest);
  else
    damaged_log(rest);
  return 0;
}
