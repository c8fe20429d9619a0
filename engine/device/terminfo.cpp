#include "device/terminfo.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>

#include "base/process/critical.h"
#include "device/console.h"
#include "device/keys.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "platform/home.h"

namespace kestrune {

TerminalRecord term;
std::string NLSdeftermmap;
std::string NLSdefptrmap;
std::unique_ptr<TerminalDescription> Terminfo = std::make_unique<TerminalDescription>();

namespace {

std::string loaded_type;

constexpr std::size_t read_limit = 8192;
constexpr int magic_16 = 0x11A;  // numbers of 16 bits
constexpr int magic_32 = 0x21E;  // numbers of 32 bits

int u16(STR b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
int s16(STR b, std::size_t at) { return static_cast<std::int16_t>(u16(b, at)); }
std::int32_t s32(STR b, std::size_t at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(u16(b, at)) |
                                   static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

// Entries of the older layout (25 booleans, 9 numbers, 263 strings) keep the engine's slots
// lower down: these moves put them where they are now.
struct Move {
  int from, to, count;
};
constexpr Move old_string_moves[] = {{145, 273, 41}, {186, 269, 1}, {187, 314, 27}, {220, 375, 6},
                                     {214, 216, 6},  {226, 341, 9}, {235, 148, 1},  {236, 428, 1},
                                     {237, 177, 1},  {238, 350, 25}};

void move_old_layout(TerminalDescription& d) {
  const TerminalDescription old = d;
  for (int i = 0; i < 3; ++i) d.booleans[26 + i] = old.booleans[21 + i];
  for (int i = 21; i < 24; ++i) d.booleans[i] = false;
  d.numbers[11] = old.numbers[8];
  d.numbers[8] = -1;
  std::array<bool, terminfo_strings> target{};
  for (const Move& m : old_string_moves)
    for (int i = 0; i < m.count; ++i) target[m.to + i] = true;
  for (const Move& m : old_string_moves)
    for (int i = 0; i < m.count; ++i)
      if (!target[m.from + i]) d.strings[m.from + i].reset();
  for (const Move& m : old_string_moves)
    for (int i = 0; i < m.count; ++i) d.strings[m.to + i] = old.strings[m.from + i];
}

// An absent engine slot takes the first present standard capability of its list.
struct Fallback {
  int slot;
  std::initializer_list<int> from;
};
const Fallback fallbacks[] = {
    {350, {5}},       {351, {12}},      {352, {7}},        {353, {6}},        {354, {26}},
    {355, {39, 311}}, {356, {294, 33}}, {357, {295, 39}},  {358, {111, 14}},  {359, {114, 19}},
    {360, {30}},      {361, {39, 311}}, {362, {34}},       {363, {39, 311}},  {364, {36}},
    {365, {44, 39}},  {366, {110, 53}}, {367, {106, 22}},  {368, {108, 52}},  {369, {31}},
    {370, {42}},      {371, {105, 21}}, {372, {120}},      {373, {119}},      {431, {118}},
    {434, {16}},      {435, {13}},      {436, {107, 11}},  {437, {112, 17}},  {438, {131}},
    {442, {25}},      {443, {38}},      {444, {146}},      {445, {334}},      {446, {335}},
    {447, {331}},     {448, {330}},     {451, {109, 129}}, {452, {113, 130}}, {459, {89}},
    {460, {88}},      {461, {27}},      {462, {39, 311}},  {463, {32}},       {464, {311, 39}},
    {465, {292}},     {466, {293}},     {467, {47}},       {468, {23}},       {469, {135}},
    {473, {8}},       {474, {37}},      {478, {39, 311}},  {479, {34}},
};

std::optional<std::string> read_entry_file(const std::string& path) {
  const os::Result fd = os::open_file(path, os::OpenOptions{});
  if (!fd.ok()) return std::nullopt;
  std::string bytes(read_limit, '\0');
  const os::Result n = os::read_at(static_cast<int>(fd.value), bytes, 0);
  (void)os::close_file(static_cast<int>(fd.value));
  if (!n.ok()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(n.value));
  return bytes;
}

std::string entry_path(const std::string& directory, STR name) {
  return directory + "/" + name[0] + "/" + std::string(name);
}

// A name that could step out of the directory is no terminal type.
bool usable_name(STR name) {
  return !name.empty() && name.find('/') == STR::npos && name != "." && name != "..";
}

void copy_engine_part(TerminalDescription& to, const TerminalDescription& from) {
  for (int i = standard_booleans; i < terminfo_booleans; ++i) to.booleans[i] = from.booleans[i];
  for (int i = standard_numbers; i < terminfo_numbers; ++i) to.numbers[i] = from.numbers[i];
  for (int i = standard_strings; i < terminfo_strings; ++i) to.strings[i] = from.strings[i];
}

void clear_engine_part(TerminalDescription& d) {
  for (int i = standard_booleans; i < terminfo_booleans; ++i) d.booleans[i] = false;
  for (int i = standard_numbers; i < terminfo_numbers; ++i) d.numbers[i] = -1;
  for (int i = standard_strings; i < terminfo_strings; ++i) d.strings[i].reset();
}

void set_screen_size(const TerminalDescription& d) {
  int width = d.numbers[cap::columns];
  int length = d.numbers[cap::lines];
  // The line's own window size is what the user sees; the entry's is a default.
  const os::TerminalSize window = terminal_window_size();
  if (window.columns > 0) width = window.columns;
  if (window.lines > 0) length = window.lines;
  if (d.booleans[cap::auto_right_margin] && !d.booleans[cap::newline_glitch]) --width;
  term.width = width > 0 ? width : 79;
  term.length = length > 0 ? length : 24;
  term.bottom_margin = 0;
  term.top_margin = 0;
}

}  // namespace

std::optional<TerminalDescription> decode_terminfo(STR b, bool standard_only) {
  if (b.size() < 12) return std::nullopt;
  const int magic = u16(b, 0);
  if (magic != magic_16 && magic != magic_32) return std::nullopt;
  const std::size_t number_width = magic == magic_32 ? 4 : 2;
  const int names_size = s16(b, 2), bool_count = s16(b, 4), number_count = s16(b, 6),
            string_count = s16(b, 8), table_size = s16(b, 10);
  if (names_size < 0 || bool_count < 0 || number_count < 0 || string_count < 0 || table_size < 0)
    return std::nullopt;
  std::size_t at = 12;
  const std::size_t names_at = at;
  at += static_cast<std::size_t>(names_size);
  const std::size_t bools_at = at;
  at += static_cast<std::size_t>(bool_count);
  if (at % 2) ++at;
  const std::size_t numbers_at = at;
  at += number_width * static_cast<std::size_t>(number_count);
  const std::size_t offsets_at = at;
  at += 2 * static_cast<std::size_t>(string_count);
  const std::size_t table_at = at;
  if (table_at + static_cast<std::size_t>(table_size) > b.size()) return std::nullopt;

  // An entry of the older layout keeps engine slots among the standard indexes: it is read
  // whole and moved before a shared directory's entry is cut to its standard part.
  const bool old_layout = bool_count == 25 && number_count == 9 && string_count == 263;
  const bool whole = !standard_only || old_layout;
  TerminalDescription d;
  const STR names = b.substr(names_at, static_cast<std::size_t>(names_size));
  d.names = std::string(names.substr(0, names.find('\0')));
  const int nb = std::min(bool_count, whole ? terminfo_booleans : standard_booleans);
  for (int i = 0; i < nb; ++i) d.booleans[i] = b[bools_at + i] == 1;
  const int nn = std::min(number_count, whole ? terminfo_numbers : standard_numbers);
  for (int i = 0; i < nn; ++i) {
    const std::int32_t v = number_width == 4 ? s32(b, numbers_at + 4 * i) : s16(b, numbers_at + 2 * i);
    d.numbers[i] = v < 0 ? -1 : v;
  }
  const STR table = b.substr(table_at, static_cast<std::size_t>(table_size));
  const int ns = std::min(string_count, whole ? terminfo_strings : standard_strings);
  for (int i = 0; i < ns; ++i) {
    const int offset = s16(b, offsets_at + 2 * i);
    if (offset < 0) continue;  // absent or cancelled
    const std::size_t end = table.find('\0', static_cast<std::size_t>(offset));
    if (static_cast<std::size_t>(offset) >= table.size() || end == STR::npos) return std::nullopt;
    d.strings[i] = std::string(table.substr(offset, end - offset));
  }
  if (old_layout) {
    move_old_layout(d);
    if (standard_only) clear_engine_part(d);
  }
  return d;
}

std::string encode_terminfo(const TerminalDescription& d) {
  std::string out;
  const auto put16 = [&out](int v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  std::string table;
  std::vector<int> offsets;
  for (const auto& s : d.strings) {
    if (!s) {
      offsets.push_back(-1);
      continue;
    }
    offsets.push_back(static_cast<int>(table.size()));
    table += *s;
    table += '\0';
  }
  const std::string names = d.names + '\0';
  put16(magic_16);
  put16(static_cast<int>(names.size()));
  put16(terminfo_booleans);
  put16(terminfo_numbers);
  put16(terminfo_strings);
  put16(static_cast<int>(table.size()));
  out += names;
  for (bool v : d.booleans) out += static_cast<char>(v ? 1 : 0);
  if (out.size() % 2) out += '\0';
  for (int v : d.numbers) put16(v < 0 ? -1 : v);
  for (int v : offsets) put16(v);
  out += table;
  return out;
}

void fill_engine_slots(TerminalDescription& d, bool nls) {
  for (const Fallback& f : fallbacks) {
    if (d.strings[f.slot]) continue;
    for (int from : f.from)
      if (d.strings[from]) {
        d.strings[f.slot] = d.strings[from];
        break;
      }
  }
  const auto fill = [&d](int slot, std::string text) {
    if (!d.strings[slot]) d.strings[slot] = std::move(text);
  };
  fill(477, "?");
  fill(cap::mark_graphics, "\x7F~}|{");
  if (nls) {
    fill(cap::terminal_map, NLSdeftermmap);
    fill(cap::printer_map, NLSdefptrmap);
  }
  fill(cap::accept_keys, "10;13");
  fill(cap::erase_keys, "8");
}

std::vector<TerminfoDirectory> terminfo_directories() {
  std::vector<TerminfoDirectory> dirs;
  if (const char* env = std::getenv("TERMINFO"); env && *env) dirs.push_back({env, true});
  if (const auto home = getzehome(0)) dirs.push_back({std::string(*home) + "/terminfo", false});
  for (const char* system : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
    dirs.push_back({system, true});
  return dirs;
}

std::optional<TerminalDescription> read_tinfo(STR name) {
  if (!usable_name(name)) return std::nullopt;
  const std::vector<TerminfoDirectory> dirs = terminfo_directories();
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const auto bytes = read_entry_file(entry_path(dirs[i].path, name));
    if (!bytes) continue;
    auto description = decode_terminfo(*bytes, dirs[i].standard_only);
    if (!description) continue;  // a damaged entry: look further
    if (dirs[i].standard_only)
      for (const TerminfoDirectory& other : dirs)
        if (!other.standard_only)
          if (const auto own = read_entry_file(entry_path(other.path, name)))
            if (const auto engine = decode_terminfo(*own, false)) copy_engine_part(*description, *engine);
    fill_engine_slots(*description, NLSon != 0);
    return description;
  }
  return std::nullopt;
}

TerminalDescription tinfo_builtin() { return TerminalDescription(); }

const std::string& terminal_type() { return loaded_type; }

int term_init_type(STR type) {
  std::optional<TerminalDescription> d;
  if (!type.empty()) d = read_tinfo(type);
  loaded_type = d ? std::string(type) : "console";
  if (!d) d = read_tinfo("console");
  if (!d) {
    d = tinfo_builtin();
    loaded_type.clear();
  }
  // Swapped whole, so that a signal delivered meanwhile never meets half a description.
  CriticalSection hold;
  Terminfo = std::make_unique<TerminalDescription>(std::move(*d));
  hold.leave();
  set_screen_size(*Terminfo);
  terminal_description_changed();
  // Key bindings already made belong to the old type: the new type's replace them.
  if (key_trie) (void)ikbind_load(loaded_type);
  return 0;
}

int term_init() {
  const char* type = std::getenv("TERM");
  return term_init_type(type ? STR(type) : STR());
}

namespace {

// The capabilities of the dynamic array, in its order: b boolean, n number, s string, with
// ranges written first-last.
constexpr STR dynarray_order =
    "n0 n2 s2 s291 s103 s290 s1 s45 s104 n5 b7 b15 b5 b1 b4 b0 b18 s5 s7 s312-313 s6 s269 s37 s10 s8 "
    "s127 s17 s14 s11 s19 s112 s111 s107 s114 s12 s18 s128 s126 s329 s108 s31 s42 s54 b13 b10 s21 "
    "s105 s53 s110 s22 s106 s129 s109 s130 s113 s3 s310 s309 s311 s34 s26 s36 s30 s27 s32 s35 n4 b14 "
    "s134 s0 s132 s314 s4 n1 s294-295 s292-293 s315 s341-348 s316-323 s349 s324-327 s25 s38 b28 s328 "
    "s273-277 s288 s278-279 s289 s280-285 s16 s20 s13 s330-337 s118 s120 s119 b9 n7 s135 s47 s23 b27 "
    "s286-287 s55 s83 s79 s61 s87 s76 s80 s338-339 s62 s340 s59 s78 s60 s57 s63-64 s148 s86 s58 s56 "
    "s81-82 s84-85 s428 s176 s65-66 s68-75 s67 s216-221 s90-91 s93-100 s92 s375-380 s296-308 "
    "s350-374 s429-593 b2-3 b6 b8 b11-12 b16-17 b19-25 n3 n6 n8-11 s9 s15 s24 s28-29 s33 s39-41 "
    "s43-44 s46 s48-52 s77 s88-89 s101-102 s115-117 s121-125 s131 s133 s136-147 s149-175 s177-215 "
    "s222-268 s270-272 s381-427";

void append_printable(std::string& out, STR s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 27)
      out += "\\E";
    else if (c == 127)
      out += "\\177";
    else if (c < 32)
      (out += '^') += static_cast<char>(c + 64);
    else if (c == '^')
      out += "\\^";
    else if (c == '\\')
      out += "\\\\";
    else
      out += ch;
  }
}

void append_capability(std::string& out, const TerminalDescription& d, char kind, int index, bool printable) {
  out += mark::field;
  if (kind == 'b')
    out += d.booleans[index] ? (printable ? "Y" : "1") : (printable ? "N" : "0");
  else if (kind == 'n') {
    if (d.numbers[index] >= 0 || !printable) out += std::to_string(d.numbers[index]);
  } else if (printable)
    append_printable(out, d.string(index));
  else
    out += d.string(index);
}

}  // namespace

std::string terminfo_dynarray(bool printable) {
  const TerminalDescription& d = *Terminfo;
  std::string out = d.names;
  STR rest = dynarray_order;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const STR item = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const char kind = item[0];
    const std::size_t dash = item.find('-');
    const int first =
        std::atoi(std::string(item.substr(1, dash == STR::npos ? STR::npos : dash - 1)).c_str());
    const int last = dash == STR::npos ? first : std::atoi(std::string(item.substr(dash + 1)).c_str());
    for (int i = first; i <= last; ++i) append_capability(out, d, kind, i, printable);
  }
  return out;
}

}  // namespace kestrune
