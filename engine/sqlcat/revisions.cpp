// Conversions between the revisions of the catalog area. Every length and offset read from an
// older area is checked against its bytes before it is used.

#include "sqlcat/revisions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/records/dynamic_array.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "sqlcat/bytes.h"

namespace kestrune {

using namespace sica_bytes;

bool sica_upgraded_from_revision0 = false;

namespace {

constexpr std::uint32_t magic1 = 0xACEF0001, magic2 = 0xACEF0002, magic3 = 0xACEF0003;

// Revision 0: the header's words.
namespace v0 {
constexpr int schema = 0, table = 19, name_size = 19, checksum = 40, length = 44, owner = 48,
              last_column = 52;
constexpr int data_columns = 56, key_columns = 60, checks = 64, privileges = 68, grants = 72, header = 76;
}  // namespace v0

// Revisions 1 to 3: the middle layout.
namespace mid {
constexpr int schema = 4, table = 23, name_size = 19, checksum = 44, length = 48, owner = 52,
              last_column = 56;
constexpr int data_columns = 64, key_columns = 68, header2 = 124, header3 = 144;
// The section slots: offset words (revision 3 has the last two).
constexpr int offsets3[] = {60, 72, 80, 88, 96, 104, 112, 120, 132};
constexpr int counts3[] = {0, 76, 84, 92, 100, 108, 116, 124, 136};
constexpr int trigger_copy = 140;
}  // namespace mid

constexpr std::size_t round4(std::size_t n) { return n & ~std::size_t{3}; }

std::int32_t word(STR b, int at) {
  return at >= 0 && static_cast<std::size_t>(at) + 4 <= b.size() ? static_cast<std::int32_t>(get32(b, at))
                                                                 : 0;
}
void set(std::string& b, int at, std::int32_t v) {
  put32(b, static_cast<std::size_t>(at), static_cast<std::uint32_t>(v));
}

/// True when the checksum of the area's own revision is right.
bool checksum_right(STR b, int sum_at, int length_at) {
  const std::int32_t length = word(b, length_at);
  if (length < sum_at + 4 || static_cast<std::size_t>(length) > b.size()) return false;
  const std::optional<std::int32_t> sum = DBcsumSICA(b, length);
  return sum && *sum == word(b, sum_at);
}

void seal(std::string& b, int sum_at) {
  set(b, sum_at, 0);
  set(b, sum_at, DBcsumSICA(b, static_cast<std::int32_t>(b.size())).value_or(0));
}

/// Sums `count` 16-bit lengths at `at`; nothing when one is negative or they pass the bytes.
std::optional<std::size_t> lengths(STR b, std::size_t at, int count) {
  if (b.size() < at + 2 * static_cast<std::size_t>(count)) return std::nullopt;
  std::size_t sum = 0;
  for (int i = 0; i < count; ++i) {
    const std::int16_t n = get16(b, at + 2 * i);
    if (n < 0) return std::nullopt;
    sum += static_cast<std::size_t>(n);
  }
  return sum;
}

// Entry sizes shared by every revision.
std::optional<std::size_t> privilege_size(STR rest) {
  const std::optional<std::size_t> sum = lengths(rest, 8, 4);
  return sum ? std::optional(round4(2 * *sum + 23)) : std::nullopt;
}
std::optional<std::size_t> grant_size(STR rest) {
  if (rest.size() < 14) return std::nullopt;
  const std::int16_t count = get16(rest, 12);
  return count < 0 ? std::nullopt : std::optional<std::size_t>(20 + 4 * static_cast<std::size_t>(count / 2));
}
std::optional<std::size_t> column_size(STR rest) {
  const std::optional<std::size_t> sum = lengths(rest, 8, 7);
  return sum ? std::optional(round4(*sum + 31)) : std::nullopt;
}
std::optional<std::size_t> check_size(STR rest) {
  const std::optional<std::size_t> sum = lengths(rest, 0, 4);
  return sum ? std::optional(round4(*sum + 13)) : std::nullopt;
}

/// Walks `count` entries from `at`, each of the size `size_of` gives; the entries' views, or
/// nothing when one passes the bytes.
template <class SizeOf>
std::optional<std::vector<STR>> walk(STR b, std::size_t& at, int count, SizeOf size_of) {
  std::vector<STR> out;
  for (int i = 0; i < count; ++i) {
    if (at > b.size()) return std::nullopt;
    const std::optional<std::size_t> size = size_of(b.substr(at));
    if (!size || *size == 0 || at + *size > b.size()) return std::nullopt;
    out.push_back(b.substr(at, *size));
    at += *size;
  }
  return out;
}

std::string name_field(STR b, int at, int size, std::size_t keep) {
  std::string name(b.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(size)));
  name.resize(std::min(name.find('\0') == std::string::npos ? name.size() : name.find('\0'), keep));
  return name;
}

// Revision 0 to the current layout.
std::optional<SICA> upgrade_revision0(const std::string& b) {
  if (b.size() < v0::header || !checksum_right(b, v0::checksum, v0::length)) return std::nullopt;
  const std::int32_t old_length = word(b, v0::length);
  const STR body(b.data(), static_cast<std::size_t>(old_length));
  std::size_t at = v0::header;
  const int column_count = word(b, v0::data_columns) + word(b, v0::key_columns);
  const auto columns = walk(body, at, column_count, [](STR r) -> std::optional<std::size_t> {
    const std::optional<std::size_t> sum = lengths(r, 8, 5);
    return sum ? std::optional(round4(*sum + 27)) : std::nullopt;
  });
  const auto checks = walk(body, at, word(b, v0::checks), [](STR r) -> std::optional<std::size_t> {
    const std::optional<std::size_t> sum = lengths(r, 0, 3);
    return sum ? std::optional(round4(*sum + 11)) : std::nullopt;
  });
  const std::size_t privileges_at = at;
  const auto privileges = walk(body, at, word(b, v0::privileges), privilege_size);
  const auto grants = walk(body, at, word(b, v0::grants), grant_size);
  if (!columns || !checks || !privileges || !grants) return std::nullopt;

  std::string out(sica_word::header_size, '\0');
  for (STR c : *columns) {
    const std::size_t texts = *lengths(c, 8, 5);
    std::string e(round4(texts + 31), '\0');
    put32(e, 0, get32(c, 0) & 0xFF);
    std::memcpy(e.data() + 4, c.data() + 4, 14);  // numbers and the five lengths
    put16(e, 22, get16(c, 18));
    put16(e, 24, get16(c, 20));
    std::memcpy(e.data() + 26, c.data() + 22, texts);
    out += e;
  }
  const std::size_t checks_at = out.size();
  for (STR c : *checks) {
    const std::size_t texts = *lengths(c, 0, 3);
    std::string e(round4(texts + 13), '\0');
    put16(e, 0, get16(c, 0));
    put16(e, 2, 0);
    put16(e, 4, get16(c, 2));
    put16(e, 6, get16(c, 4));
    std::memcpy(e.data() + 8, c.data() + 6, texts);
    out += e;
  }
  const std::size_t refers_at = out.size();
  out.append(body.substr(privileges_at, at - privileges_at));
  const std::size_t grants_at = refers_at + (at - privileges_at) - [&] {
    std::size_t g = 0;
    for (STR e : *grants) g += e.size();
    return g;
  }();
  const std::size_t end = out.size();
  out.append(body.substr(at));  // the spare bytes after the sections
  put32(out, 0, magic1);
  out.replace(sica_word::schema_name, 18,
              name_field(b, v0::schema, v0::name_size, 18).append(18, '\0').substr(0, 18));
  out.replace(sica_word::table_name, 18,
              name_field(b, v0::table, v0::name_size, 18).append(18, '\0').substr(0, 18));
  set(out, sica_word::length, static_cast<std::int32_t>(out.size()));
  set(out, sica_word::owner, word(b, v0::owner));
  set(out, sica_word::last_column, word(b, v0::last_column));
  set(out, 132, sica_word::header_size);
  set(out, sica_word::data_columns, word(b, v0::data_columns));
  set(out, sica_word::key_columns, word(b, v0::key_columns));
  const std::size_t offsets[] = {checks_at, refers_at, refers_at, refers_at, refers_at, grants_at, end, end};
  const int slots[] = {144, 152, 160, 168, 176, 184, 192, 204};
  for (int i = 0; i < 8; ++i) set(out, slots[i], static_cast<std::int32_t>(offsets[i]));
  set(out, sica_word::trigger_copy, static_cast<std::int32_t>(end));
  set(out, 148, word(b, v0::checks));
  set(out, 180, word(b, v0::privileges));
  set(out, 188, word(b, v0::grants));
  seal(out, sica_word::checksum);
  sica_upgraded_from_revision0 = true;
  return SICA(std::move(out));
}

bool is_character_type(std::int16_t code) { return code == 2 || code == 6; }

// Revisions 1 and 2 to revision 3.
std::optional<std::string> upgrade_to_revision3(const std::string& b) {
  const std::int32_t length = word(b, mid::length), end = word(b, 120);
  if (length < mid::header2 + 4 || end < mid::header2 || end + 4 > length) return std::nullopt;
  std::string body = b.substr(0, static_cast<std::size_t>(length));
  // Which columns are of a character type, in section order.
  std::vector<bool> character;
  std::size_t at = static_cast<std::size_t>(word(b, 60));
  const auto columns = walk(body, at, word(b, mid::data_columns) + word(b, mid::key_columns), column_size);
  if (!columns) return std::nullopt;
  for (STR c : *columns) character.push_back(is_character_type(get16(c, 22)));
  const int keys = word(b, mid::key_columns);
  at = static_cast<std::size_t>(word(b, 80));
  const auto refers = walk(body, at, word(b, 84), [](STR r) -> std::optional<std::size_t> {
    const std::optional<std::size_t> sum = lengths(r, 4, 6);
    return sum ? std::optional(round4(*sum + 23)) : std::nullopt;
  });
  if (!refers) return std::nullopt;
  for (STR r : *refers) {
    const std::size_t offset = static_cast<std::size_t>(r.data() - body.data());
    std::uint32_t flags = get32(r, 0) & ~0x200u;
    if (flags & 1) {
      // This table's column list: data column n, or "0 k" for key part k.
      std::size_t text = 16;
      for (int i = 0; i < 4; ++i) text += static_cast<std::size_t>(get16(r, 4 + 2 * i));
      const std::string list(r.substr(text, static_cast<std::size_t>(get16(r, 12))));
      bool key_next = false;
      for (std::size_t p = 0; p < list.size();) {
        while (p < list.size() && list[p] == ' ') ++p;
        const std::size_t q = list.find(' ', p);
        const int n = std::atoi(list.substr(p, q - p).c_str());
        p = q == std::string::npos ? list.size() : q;
        if (n == 0 && !key_next) {
          key_next = true;
          continue;
        }
        const std::size_t index =
            key_next ? static_cast<std::size_t>(n - 1) : static_cast<std::size_t>(keys + n - 1);
        key_next = false;
        if (index < character.size() && !character[index]) flags |= 0x200;
      }
    }
    put32(body, offset, flags & 0x3FF);
  }
  const std::int32_t info_length = length - end - 4;
  std::string out = body.substr(0, 120);
  out.resize(mid::header3, '\0');
  set(out, 120, end);
  set(out, 124, info_length);
  set(out, 128, 0);
  set(out, 132, end + info_length);
  set(out, 136, 0);
  set(out, mid::trigger_copy, end + info_length);
  for (int slot : mid::offsets3) set(out, slot, word(out, slot) + 20);
  set(out, mid::trigger_copy, word(out, mid::trigger_copy) + 20);
  out.append(body.substr(mid::header2));
  set(out, mid::length, static_cast<std::int32_t>(out.size()));
  seal(out, mid::checksum);
  return out;
}

// Revision 3 to the current layout.
std::string upgrade_to_revision4(const std::string& b) {
  const std::uint32_t magic = get32(b, 0);
  std::string out(sica_word::header_size, '\0');
  put32(out, 0, magic == magic1 ? magic1 : sica_magic);
  out.replace(sica_word::schema_name, mid::name_size, b.substr(mid::schema, mid::name_size));
  out.replace(sica_word::table_name, mid::name_size, b.substr(mid::table, mid::name_size));
  out.replace(sica_word::checksum, mid::header3 - mid::checksum,
              b.substr(mid::checksum, mid::header3 - mid::checksum));
  out.append(b.substr(mid::header3));
  for (int slot : {132, 144, 152, 160, 168, 176, 184, 192, 204, 212}) set(out, slot, word(out, slot) + 72);
  set(out, sica_word::length, static_cast<std::int32_t>(out.size()));
  seal(out, sica_word::checksum);
  return out;
}

}  // namespace

std::optional<SICA> mkv1(SICA area) {
  std::string& b = area.bytes();
  if (b.size() < 4) return std::nullopt;
  const int sum_at = sica_checksum_offset(b);
  if (sum_at == v0::checksum) return upgrade_revision0(b);
  sica_upgraded_from_revision0 = false;
  if (sum_at == sica_word::checksum) {
    if (!checksum_right(b, sica_word::checksum, sica_word::length)) return std::nullopt;
    return area;
  }
  if (!checksum_right(b, mid::checksum, mid::length)) return std::nullopt;
  std::string three = b;
  if (get32(b, 0) != magic3) {
    std::optional<std::string> upgraded = upgrade_to_revision3(b);
    if (!upgraded) return std::nullopt;
    three = std::move(*upgraded);
  }
  if (three.size() < mid::header3) return std::nullopt;
  return SICA(upgrade_to_revision4(three));
}

std::optional<SICA> mkv2(const SICA& area) {
  const std::string& b = area.bytes();
  if (area.magic() != magic3 || b.size() < mid::header3) return std::nullopt;
  std::string out = b.substr(0, mid::header2);
  put32(out, 0, magic2);
  for (int slot : {60, 72, 80, 88, 96, 104, 112, 120}) set(out, slot, word(out, slot) - 20);
  out.append(b.substr(mid::header3));
  set(out, mid::length, static_cast<std::int32_t>(out.size()));
  seal(out, mid::checksum);
  return SICA(std::move(out));
}

std::optional<SICA> mkv3f4(const SICA& area) {
  const std::string& b = area.bytes();
  if (area.magic() != sica_magic || b.size() < sica_word::header_size) return std::nullopt;
  std::string out(mid::header3, '\0');
  put32(out, 0, magic3);
  out.replace(mid::schema, mid::name_size, b.substr(sica_word::schema_name, mid::name_size));
  out.replace(mid::table, mid::name_size, b.substr(sica_word::table_name, mid::name_size));
  out[42] = '\0';
  out.replace(mid::checksum, mid::header3 - mid::checksum,
              b.substr(sica_word::checksum, sica_word::header_size - sica_word::checksum));
  out.append(b.substr(sica_word::header_size));
  for (int slot : mid::offsets3) set(out, slot, word(out, slot) - 72);
  set(out, mid::trigger_copy, word(out, mid::trigger_copy) - 72);
  set(out, mid::length, static_cast<std::int32_t>(out.size()));
  seal(out, mid::checksum);
  return SICA(std::move(out));
}

std::optional<SICA> mkv0(const SICA& area) {
  const std::string& b = area.bytes();
  const std::uint32_t magic = area.magic();
  if ((magic != magic1 && magic != magic2) || sica_checksum_offset(b) != mid::checksum ||
      b.size() < mid::header2)
    return std::nullopt;
  std::size_t at = static_cast<std::size_t>(word(b, 60));
  const auto columns = walk(b, at, word(b, mid::data_columns) + word(b, mid::key_columns), column_size);
  at = static_cast<std::size_t>(word(b, 72));
  const auto checks = walk(b, at, word(b, 76), check_size);
  at = static_cast<std::size_t>(word(b, 104));
  const auto privileges = walk(b, at, word(b, 108), privilege_size);
  const auto grants = walk(b, at, word(b, 116), grant_size);
  if (!columns || !checks || !privileges || !grants) return std::nullopt;
  std::string out(v0::header, '\0');
  out.replace(v0::schema, 18, name_field(b, mid::schema, mid::name_size, 18).append(18, '\0').substr(0, 18));
  out.replace(v0::table, 18, name_field(b, mid::table, mid::name_size, 18).append(18, '\0').substr(0, 18));
  for (STR c : *columns) {
    const std::size_t texts = *lengths(c, 8, 5);
    std::string e(round4(texts + 27), '\0');
    put32(e, 0, get32(c, 0));
    std::memcpy(e.data() + 4, c.data() + 4, 14);
    put16(e, 18, get16(c, 22));
    put16(e, 20, get16(c, 24));
    std::memcpy(e.data() + 22, c.data() + 26, texts);
    out += e;
  }
  for (STR c : *checks) {
    const std::size_t name = static_cast<std::size_t>(get16(c, 0)),
                      list = static_cast<std::size_t>(get16(c, 2));
    const std::size_t condition = static_cast<std::size_t>(get16(c, 4)),
                      code = static_cast<std::size_t>(get16(c, 6));
    std::string e(round4(name + condition + code + 11), '\0');
    put16(e, 0, static_cast<std::int32_t>(name));
    put16(e, 2, static_cast<std::int32_t>(condition));
    put16(e, 4, static_cast<std::int32_t>(code));
    std::memcpy(e.data() + 6, c.data() + 8, name);
    std::memcpy(e.data() + 6 + name, c.data() + 8 + name + list, condition + code);
    out += e;
  }
  for (const auto* list : {&*privileges, &*grants})
    for (STR e : *list) out.append(e);
  out.append(4, '\0');
  set(out, v0::length, static_cast<std::int32_t>(out.size()));
  set(out, v0::owner, word(b, mid::owner));
  set(out, v0::last_column, word(b, mid::last_column));
  set(out, v0::data_columns, word(b, mid::data_columns));
  set(out, v0::key_columns, word(b, mid::key_columns));
  set(out, v0::checks, word(b, 76));
  set(out, v0::privileges, word(b, 108));
  set(out, v0::grants, word(b, 116));
  seal(out, v0::checksum);
  return SICA(std::move(out));
}

}  // namespace kestrune

namespace kestrune {

namespace {

/// An open catalog table, closed when the value goes.
class CatalogFile {
 public:
  CatalogFile(const std::string& home, const char* name) {
    int status = 0;
    file_ = OwnedFile::open(home + "/sql/catalog/" + name, status, open_flag::sql_optional);
  }
  bool is_open() const { return file_.is_open(); }
  /// The record of the key, also under ZE_USERS for the table ZE_USERX.
  std::optional<std::string> read(const std::string& schema, const std::string& table,
                                  const std::string& rest) {
    for (const std::string& name : {table, std::string("ZE_USERS")}) {
      int status = 0;
      std::string record = DBread(*file_, schema + mark::text + name + rest, status);
      if (status == read_status::found) return record;
      if (table != "ZE_USERX") break;
    }
    return std::nullopt;
  }

 private:
  OwnedFile file_;
};

int value_number(STR record, int field, int value) {
  return std::atoi(std::string(dyn_xtract(record, field, value, 0).value_or("")).c_str());
}

struct Member {
  int position = 0;
  int number = 0;
};

struct Association {
  std::string name;
  std::vector<Member> keys, plain;
  bool any_row_unique = false;
};

SicaRebuilt inconsistent(const std::string& reason) {
  std::fputs(reason.c_str(), stdout);
  return {SicaCatalogStatus::inconsistent, std::nullopt};
}

std::string numbers_text(std::vector<Member> members) {
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return a.position < b.position; });
  std::string text;
  for (const Member& m : members) text += (text.empty() ? "" : " ") + std::to_string(m.number);
  return text;
}

/// What the revision 1 column entries say, with the catalog's records of their associations.
struct V1Columns {
  std::string all_columns = "0";
  std::vector<int> unique_columns;
  std::vector<Association> associations;
};

/// Reads the column entries of a revision 1 area: every column's number, the single-column
/// unique ones, and for each association its keys and other members in catalog order. A
/// failure is the result of the conversion.
std::optional<SicaRebuilt> read_v1_columns(const SICA& area, CatalogFile& columns, const std::string& home,
                                           V1Columns& out) {
  const std::string schema = area.schema_name(), table = area.table_name();
  const int key_count = area.key_column_count();
  for (STR e : area.entries(SicaSection::columns)) {
    const std::optional<sica_column> c = sica_decode_column(e);
    if (!c) return inconsistent("A column entry of " + table + " cannot be read.\n");
    out.all_columns += " " + std::to_string(c->column_number);
    if (c->flags & sica_column_flag::unique) out.unique_columns.push_back(c->column_number);
    if (c->association.empty()) continue;
    const std::optional<std::string> record =
        columns.read(schema, table, std::string(1, mark::text) + c->name);
    if (!record)
      return inconsistent("Column entry " + c->name + " was not found in " + home +
                          "/sql/catalog/ZE_COLUMNS.\n");
    if (value_number(*record, 2, 1) != c->column_number)
      return inconsistent("Catalog and sica column positions " + std::to_string(c->column_number) +
                          " inconsistent.\n");
    const int position = value_number(*record, 3, 1), key_position = value_number(*record, 3, 2);
    auto found = std::find_if(out.associations.begin(), out.associations.end(),
                              [&](const Association& a) { return a.name == c->association; });
    if (found == out.associations.end())
      found = out.associations.insert(out.associations.end(), Association{c->association, {}, {}, false});
    found->any_row_unique = found->any_row_unique || (c->flags & sica_column_flag::row_unique);
    if (key_position != 0) {
      const int among_keys = key_position - key_count;
      if (among_keys <= 0)
        return inconsistent("Key position " + std::to_string(key_position) + " and key count " +
                            std::to_string(key_count) + " values are inconsistent.\n");
      if (position > 0) return inconsistent("Invalid sica column and key positions specified.\n");
      found->keys.push_back({among_keys, c->column_number});
    } else {
      found->plain.push_back({position, c->column_number});
    }
  }
  return std::nullopt;
}

/// A section's entries as they stand.
std::string section_bytes(const SICA& area, SicaSection s) {
  std::string bytes;
  for (STR e : area.entries(s)) bytes.append(e);
  return bytes;
}

/// Revision 2 names the columns of every check: one without names covers them all.
std::string v2_checks(const SICA& area, const std::string& all_columns) {
  std::string checks;
  // `entries` gives only entries whose lengths hold, which decode.
  for (STR e : area.entries(SicaSection::checks)) {
    sica_constraint c = *sica_decode_check(e);
    if (c.columns.empty()) c.columns = all_columns;
    checks += sica_encode_check(c);
  }
  return checks;
}

/// Revision 2 keeps a single-column unique constraint as a unique entry of its own, before
/// those of several columns. `multi` counts the latter.
std::string v2_uniques(const SICA& area, const std::vector<int>& unique_columns, int& multi) {
  std::string uniques;
  for (int n : unique_columns) uniques += sica_encode_unique({"", std::to_string(n), ""});
  multi = 0;
  for (STR e : area.entries(SicaSection::uniques))
    if (const std::optional<sica_uniquec> u = sica_decode_unique(e);
        u && u->columns.find(' ') != std::string::npos) {
      uniques += sica_encode_unique(*u);
      ++multi;
    }
  return uniques;
}

/// The association entries, their modes and orders from the catalog's ZE_ASSOC records. A
/// failure is the result of the conversion.
std::optional<SicaRebuilt> v2_associations(const SICA& area, CatalogFile& columns, CatalogFile& assocs,
                                           const std::string& home,
                                           const std::vector<Association>& associations, std::string& out) {
  const std::string schema = area.schema_name(), table = area.table_name();
  for (const Association& a : associations) {
    const std::optional<std::string> record = assocs.read(schema, table, "_" + a.name);
    if (!record)
      return inconsistent("Entry for " + a.name + " not found in " + home + "/sql/catalog/ZE_ASSOC");
    sica_assoc entry;
    entry.name = a.name;
    const std::string mode(dyn_xtract(*record, 1, 0, 0).value_or(""));
    const std::string order(dyn_xtract(*record, 3, 0, 0).value_or(""));
    if (dyn_xtract(*record, 4, 0, 0).value_or("") == "YES") entry.flags |= sica_assoc_flag::yes_mark;
    const auto in_order = [](std::uint32_t n) { return n << sica_assoc_flag::order_shift; };
    if (mode == "IMPLICIT") {
      entry.flags |= sica_assoc_flag::positional | in_order(order == "DESC" ? 1 : 0);
    } else if (mode == "EXPLICIT") {
      entry.flags |= sica_assoc_flag::by_column | in_order(order == "AR"   ? 1
                                                           : order == "DL" ? 2
                                                           : order == "DR" ? 3
                                                                           : 0);
      const std::string ordering(dyn_xtract(*record, 2, 0, 0).value_or(""));
      const std::optional<std::string> column =
          columns.read(schema, table, std::string(1, mark::text) + ordering);
      if (!column)
        return inconsistent("Ordering column was not found in " + home + "/sql/catalog/ZE_COLUMNS.\n");
      entry.ordering_column = static_cast<std::int16_t>(value_number(*column, 3, 1));
    }
    if (!a.any_row_unique) entry.flags |= sica_assoc_flag::no_row_unique;
    const std::string keys = numbers_text(a.keys), plain = numbers_text(a.plain);
    entry.members = keys + (!keys.empty() && !plain.empty() ? " " : "") + plain;
    entry.roles = std::string(a.keys.size(), '1') + std::string(a.plain.size(), '0');
    out += sica_encode_assoc(entry);
  }
  return std::nullopt;
}

/// One section of the revision 2 area: where its offset and count words are, its bytes and
/// its count.
struct V2Section {
  int offset_word, count_word;  // no count word: 0
  std::string bytes;
  int count;
};

/// The revision 2 area: its header from the revision 1 header, then the sections in order,
/// the table information, and the checksum.
std::string v2_area(const SICA& area, const std::vector<V2Section>& sections) {
  std::string out(mid::header2, '\0');
  put32(out, 0, magic2);
  out.replace(mid::schema, 18,
              name_field(area.bytes(), sica_word::schema_name, sica_word::name_size, 18)
                  .append(18, '\0')
                  .substr(0, 18));
  out.replace(mid::table, 18,
              name_field(area.bytes(), sica_word::table_name, sica_word::name_size, 18)
                  .append(18, '\0')
                  .substr(0, 18));
  set(out, mid::owner, area.owner());
  set(out, mid::last_column, area.word(sica_word::last_column));
  set(out, mid::data_columns, area.data_column_count());
  set(out, mid::key_columns, area.key_column_count());
  for (const V2Section& part : sections) {
    set(out, part.offset_word, static_cast<std::int32_t>(out.size()));
    if (part.count_word) set(out, part.count_word, part.count);
    out += part.bytes;
  }
  set(out, mid::offsets3[7], static_cast<std::int32_t>(out.size()));
  out.append(area.section_bytes(SicaSection::table_info).value_or(STR()));
  out.append(4, '\0');
  set(out, mid::length, static_cast<std::int32_t>(out.size()));
  seal(out, mid::checksum);
  return out;
}

}  // namespace

SicaRebuilt mkv1to2(SICA area, const std::string& home) {
  if (sica_checksum_offset(area.bytes()) == v0::checksum) {
    std::optional<SICA> upgraded = mkv1(std::move(area));
    if (!upgraded) return {SicaCatalogStatus::inconsistent, std::nullopt};
    area = std::move(*upgraded);
  }
  if (area.magic() != magic1 || sica_checksum_offset(area.bytes()) != sica_word::checksum)
    return {SicaCatalogStatus::done, std::move(area)};
  CatalogFile columns(home, "ZE_COLUMNS"), assocs(home, "ZE_ASSOC");
  if (!columns.is_open() || !assocs.is_open()) return {SicaCatalogStatus::unopened, std::nullopt};

  V1Columns v1;
  if (std::optional<SicaRebuilt> failed = read_v1_columns(area, columns, home, v1)) return std::move(*failed);
  std::string assoc_bytes;
  if (std::optional<SicaRebuilt> failed =
          v2_associations(area, columns, assocs, home, v1.associations, assoc_bytes))
    return std::move(*failed);
  int multi_uniques = 0;
  std::string uniques = v2_uniques(area, v1.unique_columns, multi_uniques);
  const auto offset = [](int i) { return mid::offsets3[i]; };
  const auto count = [](int i) { return mid::counts3[i]; };
  const std::vector<V2Section> sections = {
      {offset(0), count(0), section_bytes(area, SicaSection::columns), 0},
      {offset(1), count(1), v2_checks(area, v1.all_columns), area.section_count(SicaSection::checks)},
      {offset(2), count(2), section_bytes(area, SicaSection::refers),
       area.section_count(SicaSection::refers)},
      {offset(3), count(3), std::move(uniques), static_cast<int>(v1.unique_columns.size()) + multi_uniques},
      {offset(4), count(4), std::move(assoc_bytes), static_cast<int>(v1.associations.size())},
      {offset(5), count(5), section_bytes(area, SicaSection::privileges),
       area.section_count(SicaSection::privileges)},
      {offset(6), count(6), section_bytes(area, SicaSection::grants),
       area.section_count(SicaSection::grants)},
  };
  return {SicaCatalogStatus::done, SICA(v2_area(area, sections))};
}

}  // namespace kestrune
