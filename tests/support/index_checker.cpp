// The index part of the structure checker: every index of a data file, read from its map and
// its B-tree file, against the data file's records.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "file/header.h"
#include "support/file_checker.h"

namespace kestrune::testing {

namespace {

std::string slurp_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<FileHeader> header_of(const std::string& path) {
  const std::string bytes = slurp_text(path);
  if (bytes.size() < file_header_size) return std::nullopt;
  std::vector<std::byte> head(file_header_size);
  std::memcpy(head.data(), bytes.data(), head.size());
  return FileHeader::decode(head);
}

struct MapRecord {
  std::string file, name, definition;
  char kinds[5];
};

/// The records of an index map: 10-byte name, counted dictionary name, five kind bytes, 16-bit
/// counted definition; each count includes a closing byte.
bool parse_map(const std::string& bytes, std::vector<MapRecord>& out) {
  std::size_t at = 0;
  while (bytes.size() - at >= 10) {
    MapRecord r;
    r.file.assign(bytes.c_str() + at, strnlen(bytes.c_str() + at, 10));
    at += 10;
    if (at >= bytes.size()) return false;
    const std::size_t n = static_cast<unsigned char>(bytes[at++]);
    if (n == 0 || at + n + 7 > bytes.size()) return false;
    r.name = bytes.substr(at, n - 1);
    at += n;
    std::memcpy(r.kinds, bytes.data() + at, 5);
    at += 5;
    const std::size_t m = static_cast<unsigned char>(bytes[at]) |
                          (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8);
    at += 2;
    if (m == 0 || at + m > bytes.size()) return false;
    r.definition = bytes.substr(at, m - 1);
    at += m;
    out.push_back(std::move(r));
  }
  return true;
}

std::vector<std::string> split(const std::string& text, const std::string& marks) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (marks.find(c) != std::string::npos) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

/// A number's key: rounded to 9 decimals, trailing zeros and point dropped.
std::string numeric_key(const std::string& value) {
  char* end = nullptr;
  const double d = std::strtod(value.c_str(), &end);
  if (value.empty() || end == value.c_str() || *end != '\0') return value;
  char text[64];
  std::snprintf(text, sizeof text, "%.9f", d);
  std::string out(text);
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  if (out == "-0") out = "0";
  return out;
}

void check_one(const MapRecord& index, const std::string& index_path, const FileCheck& data, FileCheck& out) {
  const std::string what = "index " + index.name + ": ";
  const FileCheck tree = check_file(index_path);
  for (const std::string& e : tree.errors) out.errors.push_back(what + e);
  if (index.kinds[2] == 'N' || index.kinds[0] == 'I' || index.kinds[0] == 'C') return;
  const std::optional<FileHeader> header = header_of(index_path);
  const bool numeric = header && (header->get(header_field::flags) & 0x20);
  const int field = std::atoi(index.definition.c_str());
  std::map<std::string, std::vector<std::string>> expected;
  for (const auto& [id, record] : data.records) {
    const std::vector<std::string> fields = split(record, "\xFE");
    const std::string source = field == 0                                 ? id
                               : field <= static_cast<int>(fields.size()) ? fields[field - 1]
                                                                          : "";
    const std::vector<std::string> values =
        index.kinds[1] == 'M' ? split(source, "\xFD\xFC") : std::vector<std::string>{source};
    for (const std::string& v : values) {
      if (v.empty() && index.kinds[3] == 'N') continue;
      expected[numeric ? numeric_key(v) : v].push_back(id);
    }
  }
  for (auto& [value, ids] : expected) {
    std::sort(ids.begin(), ids.end());
    std::string list;
    for (std::size_t i = 0; i < ids.size(); ++i) list += (i ? "\xFE" : "") + ids[i];
    const auto found = tree.records.find(value);
    if (found == tree.records.end()) {
      out.errors.push_back(what + "no entry for the value \"" + value + "\"");
    } else if (found->second != list) {
      out.errors.push_back(what + "the entry of \"" + value + "\" lists other ids");
    }
  }
  for (const auto& [value, ids] : tree.records)
    if (!expected.count(value))
      out.errors.push_back(what + "an entry for the value \"" + value + "\" that no record holds");
}

}  // namespace

void check_indexes(const std::string& path, FileCheck& out) {
  const bool dynamic = std::filesystem::is_directory(path);
  const std::optional<FileHeader> header = header_of(dynamic ? path + "/DATA.30" : path);
  if (!header) return;
  std::string directory(header->text(header_field::index_directory));
  if (directory.empty()) return;
  if (directory[0] == '.') {
    const std::string base = dynamic ? path : std::filesystem::path(path).parent_path().string();
    directory = base + directory.substr(1);
  }
  const std::string map = directory + "/INDEX.MAP";
  if (!std::filesystem::exists(map)) return;
  std::vector<MapRecord> records;
  if (!parse_map(slurp_text(map), records)) {
    out.errors.push_back("the index map is damaged");
    return;
  }
  // Indexes marked out of step need not match the data.
  if (header->get(header_field::flags) & 2) return;
  for (const MapRecord& r : records) check_one(r, directory + "/" + r.file, out, out);
}

}  // namespace kestrune::testing
