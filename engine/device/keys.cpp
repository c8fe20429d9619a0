#include "device/keys.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "base/records/dynamic_array.h"
#include "device/console.h"
#include "device/terminfo.h"
#include "os/file.h"
#include "platform/home.h"

namespace kestrune {

KeyTable Key_control;
std::optional<KeyTrie> key_trie;

namespace {

TerminalRecords* records_source = nullptr;

// The home's SYS.TERMINALS directory: a record is a file, its lines the fields.
std::optional<std::string> read_home_record(STR id) {
  if (id.empty() || id.find('/') != STR::npos || id == "." || id == "..") return std::nullopt;
  const auto home = getzehome(0);
  if (!home) return std::nullopt;
  const std::string path = std::string(*home) + "/SYS.TERMINALS/" + std::string(id);
  const os::Result fd = os::open_file(path, os::OpenOptions{});
  if (!fd.ok()) return std::nullopt;
  os::FileInfo info;
  std::string bytes;
  if (os::file_info(static_cast<int>(fd.value), info).ok()) {
    bytes.resize(static_cast<std::size_t>(info.size));
    const os::Result n = os::read_at(static_cast<int>(fd.value), bytes, 0);
    bytes.resize(n.ok() ? static_cast<std::size_t>(n.value) : 0);
  }
  (void)os::close_file(static_cast<int>(fd.value));
  if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  std::replace(bytes.begin(), bytes.end(), '\n', mark::field);
  return bytes;
}

struct KeyList {
  int slot;
  int action;
};
constexpr KeyList engine_key_lists[] = {{296, 1}, {297, 5},  {298, 3}, {299, 4},  {300, 2},
                                        {301, 6}, {302, 7},  {303, 9}, {304, 10}, {305, 13},
                                        {306, 8}, {307, 11}, {308, 12}};

STR engine_list(int slot) { return Terminfo->string(slot); }

// The editor functions that programs can pack, with the engine list or standard capability
// that gives their keys and the argument bound.
struct PackedFunction {
  int code;
  int list_slot;   // 0: none
  int capability;  // 0: none
  int argument;
};
constexpr PackedFunction packed_functions[] = {
    {3, 299, cap::key_backspace, 4},
    {4, 300, cap::key_left, 2},
    {5, 301, cap::key_right, 6},
    {19, 302, cap::insert_space_key, 7},
    {21, 305, cap::toggle_insert_key, 13},
    {23, 306, cap::key_dc, 8},
    {24, 308, cap::key_clear, 12},
    {51, 307, cap::key_eol, 11},
    {2, 0, cap::key_help, 2},
    {6, 0, cap::key_up, 6},
    {7, 0, cap::key_down, 7},
    {10, 0, cap::key_ppage, 10},
    {11, 0, cap::key_npage, 11},
    {35, 0, cap::key_undo, 35},
    {60, 0, cap::key_refresh, 60},
};

void put32(std::string& out, std::int32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
}
std::int32_t get32(STR b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return static_cast<std::int32_t>(v);
}

// Fields of a binding record: leading comment fields skipped, "\*" comments and trailing
// spaces cut.
std::vector<std::string> ikbind_fields(STR record) {
  std::vector<std::string> fields;
  bool leading = true;
  std::size_t at = 0;
  while (at <= record.size()) {
    const std::size_t end = std::min(record.find(mark::field, at), record.size());
    std::string field(record.substr(at, end - at));
    at = end + 1;
    if (leading && !field.empty() && field[0] == '*') continue;
    leading = false;
    if (const std::size_t comment = field.find("\\*"); comment != std::string::npos) field.resize(comment);
    while (!field.empty() && field.back() == ' ') field.pop_back();
    fields.push_back(std::move(field));
    if (end == record.size()) break;
  }
  return fields;
}

struct Sequence {
  std::string bytes;
  int code;
};

// Adds the sequences of a record; false when there are too many.
bool add_sequences(STR record, std::vector<Sequence>& out, std::size_t checked_before) {
  const std::vector<std::string> fields = ikbind_fields(record);
  for (std::size_t n = 0; n < fields.size() && n < 384; ++n) {
    STR field = fields[n];
    std::size_t at = 0;
    while (at <= field.size()) {
      std::size_t end = at;
      while (end < field.size() && static_cast<unsigned char>(field[end]) <= 250) ++end;
      const STR value = field.substr(at, end - at);
      at = end + 1;
      if (!value.empty()) {
        std::string bytes = ikbind_decode(value);
        if (bytes.size() > 8) bytes.resize(8);
        const bool dropped = std::any_of(out.begin(), out.begin() + static_cast<long>(checked_before),
                                         [&bytes](const Sequence& s) { return s.bytes.starts_with(bytes); });
        if (!dropped) {
          if (out.size() >= 385) return false;
          out.push_back({std::move(bytes), static_cast<int>(n + 1)});
        }
      }
      if (end >= field.size()) break;
    }
  }
  return true;
}

std::optional<KeyTrie> build_trie(const std::vector<Sequence>& sequences) {
  KeyTrie trie;
  trie.nodes.emplace_back();
  for (const Sequence& s : sequences) {
    if (s.code == 0 || s.bytes.empty()) continue;
    int node = 0;
    bool skip = false;
    for (std::size_t i = 0; i + 1 < s.bytes.size() && !skip; ++i) {
      KeyTrie::Node& n = trie.nodes[node];
      const std::size_t k = n.bytes.find(s.bytes[i]);
      if (k == std::string::npos) {
        if (trie.nodes.size() >= 64) return std::nullopt;
        n.bytes += s.bytes[i];
        n.next.push_back(static_cast<int>(trie.nodes.size()));
        node = static_cast<int>(trie.nodes.size());
        trie.nodes.emplace_back();
      } else if (n.next[k] >= 0) {
        node = n.next[k];
      } else {
        skip = true;  // a shorter sequence ends here
      }
    }
    if (skip) continue;
    KeyTrie::Node& last = trie.nodes[node];
    if (last.bytes.find(s.bytes.back()) == std::string::npos) {
      last.bytes += s.bytes.back();
      last.next.push_back(-s.code);
    }
  }
  // The installed trie fits 256 halfwords of byte lists.
  std::size_t used = 0;
  for (std::size_t i = 0; i < trie.nodes.size(); ++i) {
    used += (trie.nodes[i].bytes.size() + 3) / 2;
    if (used > 256) {
      trie.nodes.resize(i);
      break;
    }
  }
  return trie;
}

}  // namespace

void set_terminal_records(TerminalRecords* records) { records_source = records; }

std::optional<std::string> terminal_record_read(STR id) {
  return records_source ? records_source->read(id) : read_home_record(id);
}

void keybind_set(int key, int kind, int argument, KeyTable& table) {
  if (key >= 160 && key <= 287) key += 2560;
  auto& e = table.entries;
  const auto found = std::find_if(e.begin(), e.end(), [key](const KeyBinding& b) { return b.key == key; });
  const bool remove = kind == 0 || argument == 0;
  const bool inactive = argument < 0 && kind != static_cast<int>(KeyKind::trap);
  const int stored_kind = inactive ? static_cast<int>(KeyKind::inactive) : kind;
  const int stored_argument = inactive ? -argument : argument;
  if (found != e.end()) {
    if (remove) {
      *found = e.back();
      e.pop_back();
    } else {
      found->kind = stored_kind;
      found->argument = stored_argument;
    }
    return;
  }
  if (remove || e.size() >= table.capacity) return;
  e.push_back({stored_kind, stored_argument, key});
}

void key_list_bind(STR list, int argument, int kind, KeyTable& table) {
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(';'), list.size());
    const std::string item(list.substr(0, end));
    keybind_set(std::atoi(item.c_str()), kind, argument, table);
    list.remove_prefix(std::min(end + 1, list.size()));
  }
}

void key_string_bind(STR capability, int argument, int kind, KeyTable& table) {
  const std::size_t n = capability.size();
  if (n < 1 || n > 5) return;
  int b[5] = {};
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(capability[i]) & 0x7F;
  if (n == 1) {
    if (b[0] < 32) keybind_set(b[0], kind, argument, table);
    return;
  }
  if (n == 2) {
    keybind_set(b[0], 1, 5, table);
    keybind_set(b[1] + 32, kind, argument, table);
    return;
  }
  keybind_set(b[0], 1, 1, table);
  keybind_set((b[1] + 160) + b[2] * 256 + b[3] * 65536 + b[4] * 16777216, kind, argument, table);
}

void key_in_null(int character) {
  auto& e = Key_control.entries;
  std::erase_if(e, [](const KeyBinding& b) { return b.kind == static_cast<int>(KeyKind::null_input); });
  if (character >= 32 && character <= 126)
    keybind_set(character + 256, static_cast<int>(KeyKind::null_input), 1);
}

void key_trap_chars(STR text) {
  auto& e = Key_control.entries;
  std::erase_if(e,
                [](const KeyBinding& b) { return b.kind == static_cast<int>(KeyKind::trap) && b.key > 287; });
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c > 32 && c < 128) keybind_set(c + 256, static_cast<int>(KeyKind::trap), -static_cast<int>(i + 1));
  }
}

void sinit() {
  for (const KeyList& list : engine_key_lists)
    key_list_bind(engine_list(list.slot), list.action, 1, Key_control);
}

int keymap_init(int code, KeyTable& table) {
  const STR accept = Terminfo->has(cap::accept_keys) ? engine_list(cap::accept_keys) : STR("10;13");
  if (table.entries.empty()) {
    key_list_bind(accept, 3, 1, table);
    key_list_bind(engine_list(296), 1, 1, table);
    key_list_bind(engine_list(297), 5, 1, table);
  }
  if (code == 1) {
    key_list_bind(accept, 3, 3, table);
    return 0;
  }
  for (const PackedFunction& f : packed_functions) {
    if (f.code != code) continue;
    if (f.list_slot && Terminfo->has(f.list_slot))
      key_list_bind(engine_list(f.list_slot), f.argument, 3, table);
    else
      key_string_bind(Terminfo->string(f.capability), f.argument, 3, table);
  }
  return 0;
}

std::string packfnkeys(STR codes) {
  KeyTable table;
  table.capacity = 85;
  while (true) {
    const std::size_t end = std::min(codes.find(mark::field), codes.size());
    const std::string item(codes.substr(0, end));
    char* stop = nullptr;
    const long code = std::strtol(item.c_str(), &stop, 10);
    if (item.empty() || *stop != '\0' || code < 1 || code > 82) return {};
    keymap_init(static_cast<int>(code), table);
    if (end == codes.size()) break;
    codes.remove_prefix(end + 1);
  }
  std::string out;
  put32(out, static_cast<std::int32_t>(table.entries.size()));
  for (const KeyBinding& b : table.entries) {
    put32(out, b.kind);
    put32(out, b.argument);
    put32(out, b.key);
    for (int i = 0; i < 4; ++i) put32(out, 0);
  }
  return out;
}

std::string pack_exit_functions(STR codes) {
  std::array<std::uint8_t, 16> set{};
  if (!parse_mark_list_bitset(codes, set)) return {};
  return std::string(set.begin(), set.end());
}

std::optional<KeyTable> unpack_key_table(STR packed) {
  if (packed.size() < 4) return std::nullopt;
  const std::int32_t count = get32(packed, 0);
  if (count < 0 || count > 85 || packed.size() != 4 + 28 * static_cast<std::size_t>(count))
    return std::nullopt;
  KeyTable table;
  table.capacity = 85;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::size_t at = 4 + 28 * static_cast<std::size_t>(i);
    table.entries.push_back({get32(packed, at), get32(packed, at + 4), get32(packed, at + 8)});
  }
  return table;
}

std::string ikbind_record_id(STR type) {
  std::string name(type);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  const bool digits = std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
  return (digits ? "TERMINAL_" + name : name) + ".IKBIND";
}

std::string ikbind_decode(STR v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '^' && i + 1 < v.size()) {
      out += static_cast<char>(v[++i] & 31);
      continue;
    }
    if (c == '\\' && i + 1 < v.size()) {
      static constexpr STR letters = "enrtbfds";
      static constexpr char bytes[] = {27, 10, 13, 9, 8, 12, 127, 32};
      const char lower = static_cast<char>(v[i + 1] | 0x20);
      if (const std::size_t k = letters.find(lower);
          k != STR::npos && std::isalpha(static_cast<unsigned char>(v[i + 1]))) {
        out += bytes[k];
        ++i;
        continue;
      }
      const auto octal = [&v](std::size_t k) { return k < v.size() && v[k] >= '0' && v[k] <= '7'; };
      if (octal(i + 1) && octal(i + 2) && octal(i + 3)) {
        out += static_cast<char>(((v[i + 1] - '0') << 6) | ((v[i + 2] - '0') << 3) | (v[i + 3] - '0'));
        i += 3;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string ikbind_show(STR sequence) {
  std::string out;
  for (const char ch : sequence) {
    const auto c = static_cast<unsigned char>(ch);
    static constexpr STR letters = "enrtbfd";
    static constexpr unsigned char bytes[] = {27, 10, 13, 9, 8, 12, 127};
    const auto k = std::find(std::begin(bytes), std::end(bytes), c) - std::begin(bytes);
    char buffer[8];
    if (k < 7)
      (out += '\\') += letters[static_cast<std::size_t>(k)];
    else if (c < 32)
      (out += '^') += static_cast<char>(c + 64);
    else if (c < 127)
      out += ch;
    else {
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    }
  }
  return out;
}

bool ikbind_load(STR type) {
  if (!(terminal_settings.echo & echo_bit::on) && terminal_settings.engine_mode) return false;
  std::vector<Sequence> sequences;
  const std::optional<std::string> own = terminal_record_read(ikbind_record_id(type));
  if (own && !add_sequences(*own, sequences, 0)) return false;
  const std::optional<std::string> common = terminal_record_read("FUNDAMENTAL.IKBIND");
  if (!common) return false;
  const std::size_t before = own ? sequences.size() : 0;
  if (!add_sequences(*common, sequences, before)) return false;
  key_trie = build_trie(sequences);
  return key_trie.has_value();
}

void term_reset_once() {
  static bool tried = false;
  if (tried) return;
  tried = true;
  ikbind_load(terminal_type());
}

}  // namespace kestrune
