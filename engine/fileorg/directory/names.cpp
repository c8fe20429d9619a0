#include "fileorg/directory/names.h"

#include <array>
#include <optional>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/file.h"

namespace kestrune {

int zetouflg = 0;

namespace {

struct Escape {
  char id;
  char letter;  // written after "%"
};

// The characters that file names cannot carry, and "%" itself.
constexpr std::array<Escape, 11> percent_escapes{{{'"', 'D'},
                                                  {'%', '%'},
                                                  {'*', 'A'},
                                                  {'/', 'S'},
                                                  {':', 'C'},
                                                  {'<', 'L'},
                                                  {'>', 'G'},
                                                  {'?', 'Q'},
                                                  {'\\', 'B'},
                                                  {'|', 'V'},
                                                  {'.', '.'}}};

std::optional<char> letter_of(char id) {
  // The dot is only ever read back, never written as "%.".
  for (const Escape& e : percent_escapes)
    if (e.id == id && e.id != '.') return e.letter;
  return std::nullopt;
}

std::optional<char> id_of_letter(char letter) {
  for (const Escape& e : percent_escapes)
    if (e.letter == letter) return e.id;
  return std::nullopt;
}

/// Appends the escape of one byte, or the byte itself.
void escape_byte(unsigned char b, std::string& out) {
  if (b <= 0x1A) {
    out += '^';
    out += static_cast<char>('@' + b);
  } else if (b <= 0x1F) {
    out += '^';
    out += static_cast<char>('1' + (b - 0x1B));
  } else if (b == '^') {
    out += "^^";
  } else if (const std::optional<char> letter = letter_of(static_cast<char>(b))) {
    out += '%';
    out += *letter;
  } else {
    out += static_cast<char>(b);
  }
}

/// Bytes of the internal character that begins with `lead`.
std::size_t character_length(unsigned char lead) {
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  return 1;
}

/// Reads a "^" escape at `name[i]` (the "^"): the byte it stands for, or nothing.
std::optional<char> caret_escape(STR name, std::size_t i) {
  if (i + 1 >= name.size()) return std::nullopt;
  const char next = name[i + 1];
  if (next == '^') return '^';
  if (next >= '@' && next <= 'Z') return static_cast<char>(next - '@');
  if (next >= '1' && next <= '5') return static_cast<char>(0x1B + (next - '1'));
  return std::nullopt;
}

/// Decodes a name; `by_character` takes the rules of internal text.
std::string decode(STR name, bool by_character) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (c == '%') {
      if (i + 1 >= name.size()) break;  // a "%" at the end is dropped
      const char next = name[i + 1];
      if (const std::optional<char> id = id_of_letter(next)) {
        out += *id;
        i += 2;
      } else if (by_character && next == '^') {
        out += '^';
        i += 2;
      } else if (by_character) {
        ++i;  // only the "%" goes; the character is read as usual
      } else {
        i += 2;
      }
      continue;
    }
    if (c == '^') {
      if (const std::optional<char> b = caret_escape(name, i)) {
        out += *b;
        i += 2;
        continue;
      }
    }
    const std::size_t n =
        by_character ? std::min(character_length(static_cast<unsigned char>(c)), name.size() - i) : 1;
    out.append(name.substr(i, n));
    i += n;
  }
  return out;
}

bool is_reserved_type19_id(STR id) {
  return id == "." || id == ".." || id == ".Type1" || id == ".Type30" || id == ".zenlsmap";
}

}  // namespace

std::string eftoif(STR id) {
  if (NLSon) return eftoif_nls(id);
  if (id.empty()) return "%";
  std::string out;
  out.reserve(id.size() + 8);
  for (const char c : id) escape_byte(static_cast<unsigned char>(c), out);
  return out;
}

std::string eftoif_nls(STR id) {
  if (id.empty()) return "%";
  std::string out;
  out.reserve(id.size() + 8);
  for (std::size_t i = 0; i < id.size();) {
    const auto lead = static_cast<unsigned char>(id[i]);
    const std::size_t n = std::min(character_length(lead), id.size() - i);
    if (n == 1)
      escape_byte(lead, out);
    else
      out.append(id.substr(i, n));
    i += n;
  }
  return out;
}

std::string iftoef(STR name) {
  if (NLSon) return iftoef_nls(name);
  return decode(name, false);
}

std::string iftoef_nls(STR name) {
  int status = map_ok;
  const std::string internal = NLSSTRmap(name, NLSos_ipmap, &status, map_mode::keep_marks);
  return NLSSTRmap(decode(internal, true), NLSos_opmap, &status, map_mode::keep_marks);
}

std::string t1_wrap(std::string& id) {
  if (id.size() > type1_longest_id) {
    id.resize(type1_longest_id);
    warning(msg::type1_id_cut, id, static_cast<int>(type1_longest_id));
  }
  std::string name = eftoif(id);
  if (!name.empty() && name.front() == '.') name.insert(name.begin(), '%');
  return name;
}

std::string directory_record_name(int type, std::string& id) {
  if (type == 1) return t1_wrap(id);
  std::string name = eftoif(id);
  if (is_reserved_type19_id(id)) name.insert(name.begin(), '%');
  return name;
}

std::string ze_to_unix(const std::string& directory, std::string& id) {
  os::FileInfo info;
  const bool type1 = os::path_info(directory + "/.Type1", info).ok();
  return directory_record_name(type1 ? 1 : 19, id);
}

std::string ze_to_unix(std::string& id) { return directory_record_name(zetouflg == 1 ? 1 : 19, id); }

std::string unix_to_ze(STR name, bool decode_name) {
  std::string joined;
  joined.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '/') {
      joined += name[i];
    } else if (name.substr(i, 3) == "/%.") {
      joined += '.';
      i += 2;
    }
  }
  return decode_name ? iftoef(joined) : joined;
}

}  // namespace kestrune
