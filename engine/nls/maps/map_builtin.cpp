// The built-in map pairs and the look-up of maps by name.
#include <fmt/format.h>

#include <map>
#include <memory>

#include "nls/map.h"
#include "nls/segment/segment.h"

namespace kestrune {
namespace {

/// How a built-in pair writes the null byte and the delimiters outside the engine.
struct BuiltinSpec {
  STR name;
  std::int32_t kind;
  STR input_replacement, output_replacement;
  std::string (*external)(unsigned byte);  // the external form of 0x80 and 0xF8..0xFF
};

std::string big(unsigned byte) { return fmt::format("{:04X}", byte == 0x80 ? 0xF8F7u : 0xF800u + byte); }
std::string little(unsigned byte) {
  const unsigned code = byte == 0x80 ? 0xF8F7u : 0xF800u + byte;
  return fmt::format("{:02X}{:02X}", code & 0xFF, code >> 8);
}
std::string utf8(unsigned byte) {
  const unsigned code = byte == 0x80 ? 0xF8F7u : 0xF800u + byte;
  return fmt::format("{:02X}{:02X}{:02X}", 0xE0 | code >> 12, 0x80 | (code >> 6 & 0x3F),
                     0x80 | (code & 0x3F));
}

const BuiltinSpec builtins[] = {
    {"UNICODE", 2, "EFBFBD", "003F", big},
    {"CODEUNI", 4, "EFBFBD", "3F00", little},
    {"UTF8", 1, "EFBFBD", "EFBFBD", utf8},
};

struct BuiltinPair {
  MapBuffer input, output;
  MapPair pair;
};

std::unique_ptr<BuiltinPair> build(const BuiltinSpec& entry) {
  auto built = std::make_unique<BuiltinPair>();
  set_map_kind(built->input, entry.kind, 0);
  set_map_kind(built->output, entry.kind, 0);
  (void)NLSaddmap(built->input, "", entry.input_replacement, 0, EntryType::plain);
  (void)NLSaddmap(built->output, "", entry.output_replacement, 1, EntryType::plain);
  unsigned specials[9] = {0x80};
  for (unsigned b = 0xF8; b <= 0xFF; ++b) specials[b - 0xF7] = b;
  for (const unsigned b : specials) {
    const std::string internal = fmt::format("{:02X}", b);
    (void)NLSaddmap(built->input, entry.external(b), internal, 0, EntryType::plain);
    (void)NLSaddmap(built->output, internal, entry.external(b), 1, EntryType::plain);
  }
  // Their flags are fixed: multi-byte output for both, wide characters for the output map.
  built->input.map().flags = map_flag::multi_byte_output | entry.kind;
  built->output.map().flags = map_flag::multi_byte_output | map_flag::wide_characters | entry.kind;
  built->pair = {&built->input.map(), &built->output.map(),
                 map_checksum(built->input.map(), built->output.map())};
  return built;
}

std::map<STR, std::unique_ptr<BuiltinPair>>& builtin_cache() {
  static std::map<STR, std::unique_ptr<BuiltinPair>> cache;
  return cache;
}

}  // namespace

const MapPair* builtin_map(STR name) {
  for (const BuiltinSpec& entry : builtins) {
    if (entry.name != name) continue;
    std::unique_ptr<BuiltinPair>& slot = builtin_cache()[entry.name];
    if (!slot) slot = build(entry);
    return &slot->pair;
  }
  return nullptr;
}

bool map_is_fixed(const nls_map* map) {
  if (nls_segment().offset_of(map) > 0) return true;
  for (const auto& [name, pair] : builtin_cache()) {
    if (pair->pair.input == map || pair->pair.output == map) return true;
  }
  return false;
}

int NLSfindmap(STR name, MapPair& pair) {
  pair = MapPair{};
  if (name == "NONE") return 0;
  const NlsSegmentView& segment = nls_segment();
  for (int k = 0; k < segment.record_count(); ++k) {
    const MapRecordHeader* record = segment.record(k);
    if (!record || record->map_name() != name) continue;
    if (record->version != map_file_version) return -1;
    pair = {&record->input(), &record->output(), record->checksum};
    return 0;
  }
  if (const MapPair* builtin = builtin_map(name)) {
    pair = *builtin;
    return 0;
  }
  return -1;
}

const nls_map* shift_target(const ShiftEntry& entry) {
  const NlsSegmentView& segment = nls_segment();
  if (entry.target <= 0 || segment.empty()) return nullptr;
  const auto offset = static_cast<std::size_t>(entry.target);
  if (offset + sizeof(nls_map) > segment.size()) return nullptr;
  return reinterpret_cast<const nls_map*>(segment.base() + offset);
}

}  // namespace kestrune
