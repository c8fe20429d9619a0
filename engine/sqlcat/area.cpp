// The catalog area's header, sections, checksum and entry codecs.

#include "sqlcat/area.h"

#include <algorithm>
#include <charconv>

#include "sqlcat/bytes.h"

namespace kestrune {

using namespace sica_bytes;

namespace {

// Header slots of the sections: offset word and count word.
constexpr int offset_words[sica_section_count] = {132, 144, 152, 160, 168, 176, 184, 192, 204};
constexpr int count_words[sica_section_count] = {0, 148, 156, 164, 172, 180, 188, 196, 208};

constexpr std::size_t round4(std::size_t n) { return n & ~std::size_t{3}; }

// Sums `count` 16-bit lengths starting at `at`; nothing when they are negative or pass `entry`.
std::optional<std::size_t> length_sum(STR entry, std::size_t at, int count) {
  if (entry.size() < at + 2 * count) return std::nullopt;
  std::size_t sum = 0;
  for (int i = 0; i < count; ++i) {
    const std::int16_t n = get16(entry, at + 2 * i);
    if (n < 0) return std::nullopt;
    sum += static_cast<std::size_t>(n);
  }
  return sum;
}

// The size of the entry that begins `rest`, by its section's formula; nothing when its lengths
// cannot be read.
std::optional<std::size_t> entry_size(SicaSection s, STR rest) {
  std::optional<std::size_t> sum;
  switch (s) {
    case SicaSection::columns:
      if (!(sum = length_sum(rest, 8, 7))) return std::nullopt;
      return round4(*sum + 31);
    case SicaSection::checks:
      if (!(sum = length_sum(rest, 0, 4))) return std::nullopt;
      return round4(*sum + 13);
    case SicaSection::refers:
      if (!(sum = length_sum(rest, 4, 6))) return std::nullopt;
      return round4(*sum + 23);
    case SicaSection::uniques:
      if (!(sum = length_sum(rest, 0, 3))) return std::nullopt;
      return round4(*sum + 11);
    case SicaSection::assocs:
      if (!(sum = length_sum(rest, 6, 3))) return std::nullopt;
      return round4(*sum + 19);
    case SicaSection::privileges:
      if (!(sum = length_sum(rest, 8, 4))) return std::nullopt;
      return round4(2 * *sum + 23);
    case SicaSection::grants: {
      if (rest.size() < 14) return std::nullopt;
      const std::int16_t count = get16(rest, 12);
      if (count < 0) return std::nullopt;
      return 20 + 4 * static_cast<std::size_t>(count / 2);
    }
    case SicaSection::triggers:
      if (!(sum = length_sum(rest, 10, 3))) return std::nullopt;
      return round4(*sum + 23);
    case SicaSection::table_info: break;
  }
  return std::nullopt;
}

// Reads `count` texts whose lengths stand at `lengths_at`, from `texts_at` on.
std::optional<std::vector<std::string>> texts(STR entry, std::size_t lengths_at, int count,
                                              std::size_t texts_at) {
  std::vector<std::string> out;
  std::size_t at = texts_at;
  for (int i = 0; i < count; ++i) {
    const std::int16_t n = get16(entry, lengths_at + 2 * i);
    if (n < 0 || at + n > entry.size()) return std::nullopt;
    out.emplace_back(entry.substr(at, n));
    at += n;
  }
  return out;
}

void put_texts(std::string& b, std::size_t lengths_at, std::initializer_list<const std::string*> list) {
  int i = 0;
  for (const std::string* t : list) {
    put16(b, lengths_at + 2 * i++, static_cast<std::int32_t>(t->size()));
    b += *t;
  }
}

std::string fixed_name(STR bytes) { return std::string(bytes.substr(0, bytes.find('\0'))); }

}  // namespace

std::vector<int> sica_assoc::member_numbers() const {
  std::vector<int> out;
  const char* p = members.data();
  const char* end = p + members.size();
  while (p < end) {
    while (p < end && *p == ' ') ++p;
    if (p == end) break;
    int n = 0;
    const auto [next, ec] = std::from_chars(p, end, n);
    if (ec != std::errc()) {
      while (p < end && *p != ' ') ++p;
      continue;
    }
    out.push_back(n);
    p = next;
  }
  return out;
}

std::int32_t SICA::word(int offset) const {
  if (offset < 0 || static_cast<std::size_t>(offset) + 4 > bytes_.size()) return 0;
  return static_cast<std::int32_t>(get32(bytes_, offset));
}

void SICA::set_word(int offset, std::int32_t value) {
  if (offset >= 0 && static_cast<std::size_t>(offset) + 4 <= bytes_.size())
    put32(bytes_, offset, static_cast<std::uint32_t>(value));
}

// A schema name of 55 characters has no NUL of its own; each name is bounded by its field.
std::string SICA::schema_name() const {
  if (bytes_.size() < sica_word::header_size) return {};
  return fixed_name(STR(bytes_).substr(sica_word::schema_name, sica_word::name_size));
}

std::string SICA::table_name() const {
  if (bytes_.size() < sica_word::header_size) return {};
  return fixed_name(STR(bytes_).substr(sica_word::table_name, sica_word::name_size));
}

std::int32_t SICA::section_offset(SicaSection s) const { return word(offset_words[static_cast<int>(s)]); }

std::int32_t SICA::section_count(SicaSection s) const {
  if (s == SicaSection::columns) return data_column_count() + key_column_count();
  return word(count_words[static_cast<int>(s)]);
}

std::optional<STR> SICA::section_bytes(SicaSection s) const {
  const int i = static_cast<int>(s);
  const std::int32_t begin = section_offset(s);
  const std::int32_t end = i + 1 < sica_section_count ? word(offset_words[i + 1]) : size() - 4;
  if (begin < sica_word::header_size || end < begin || end > size()) return std::nullopt;
  return STR(bytes_).substr(begin, end - begin);
}

std::vector<STR> SICA::entries(SicaSection s) const {
  std::vector<STR> out;
  const std::optional<STR> section = section_bytes(s);
  if (!section || s == SicaSection::table_info) return out;
  STR rest = *section;
  for (std::int32_t i = 0; i < section_count(s); ++i) {
    const std::optional<std::size_t> n = entry_size(s, rest);
    if (!n || *n > rest.size()) break;
    out.push_back(rest.substr(0, *n));
    rest.remove_prefix(*n);
  }
  return out;
}

bool SICA::valid_layout() const {
  // A converted revision-1 area keeps its magic in this layout (its byte 23 is 0).
  const bool current_magic =
      magic() == sica_magic || (magic() == 0xACEF0001 && sica_checksum_offset(bytes_) == sica_word::checksum);
  if (size() < sica_word::empty_size || !current_magic || word(sica_word::length) != size()) return false;
  std::int32_t at = sica_word::header_size;
  for (int i = 0; i < sica_section_count; ++i) {
    const auto s = static_cast<SicaSection>(i);
    if (section_offset(s) != at || section_count(s) < 0) return false;
    const std::optional<STR> bytes = section_bytes(s);
    if (!bytes) return false;
    if (s == SicaSection::table_info) {
      if (static_cast<std::int32_t>(bytes->size()) != section_count(s)) return false;
    } else {
      std::size_t walked = 0;
      const std::vector<STR> list = entries(s);
      for (STR e : list) walked += e.size();
      if (static_cast<std::int32_t>(list.size()) != section_count(s) || walked != bytes->size()) return false;
    }
    at += static_cast<std::int32_t>(bytes->size());
  }
  return word(sica_word::trigger_copy) == section_offset(SicaSection::triggers);
}

void SICA::shift(int slot, std::int32_t n) {
  if (slot < 0 || slot >= sica_section_count) return;
  for (int i = slot; i < sica_section_count; ++i) set_word(offset_words[i], word(offset_words[i]) + n);
  set_word(sica_word::trigger_copy, word(sica_word::trigger_copy) + n);
}

SICA DBcreate_sica(std::int32_t owner, STR schema_name, STR table_name) {
  std::string b(sica_word::empty_size, '\0');
  put32(b, sica_word::magic, sica_magic);
  b.replace(sica_word::schema_name, std::min<std::size_t>(schema_name.size(), sica_word::name_size),
            schema_name.substr(0, sica_word::name_size));
  b.replace(sica_word::table_name, std::min<std::size_t>(table_name.size(), sica_word::name_size),
            table_name.substr(0, sica_word::name_size));
  b[114] = '\0';
  put32(b, sica_word::length, sica_word::empty_size);
  put32(b, sica_word::owner, static_cast<std::uint32_t>(owner));
  for (int w : offset_words) put32(b, w, sica_word::header_size);
  put32(b, sica_word::trigger_copy, sica_word::header_size);
  return SICA(std::move(b));
}

int sica_checksum_offset(STR area) {
  if (area.size() < 4) return 40;
  const std::uint32_t magic = get32(area, 0);
  const bool middle_revision_one = magic == 0xACEF0001 && area.size() > 23 && area[23] != '\0';
  if (magic == 0xACEF0002 || magic == 0xACEF0003 || middle_revision_one) return 44;
  if (magic == 0xACEF0004 || magic == 0xACEF0001) return 116;
  return 40;
}

int sica_length_offset(STR area) { return sica_checksum_offset(area) + 4; }

std::optional<std::int32_t> DBcsumSICA(STR area, std::int32_t length) {
  const int at = sica_checksum_offset(area);
  if (length < 0 || static_cast<std::size_t>(length) > area.size() ||
      area.size() < static_cast<std::size_t>(at) + 4)
    return std::nullopt;
  std::uint32_t sum = 0;
  for (std::int32_t i = 0; i < length; ++i) {
    if (i >= at && i < at + 4) continue;
    sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(area[i])));
  }
  return static_cast<std::int32_t>(sum);
}

void sica_seal(SICA& area) {
  const std::optional<std::int32_t> sum = DBcsumSICA(area.bytes(), area.size());
  if (sum) area.set_word(sica_checksum_offset(area.bytes()), *sum);
}

std::optional<sica_column> sica_decode_column(STR e) {
  if (e.size() < 26) return std::nullopt;
  const auto t = texts(e, 8, 7, 26);
  if (!t) return std::nullopt;
  sica_column c{(*t)[0], (*t)[1], (*t)[2], (*t)[3], (*t)[4], (*t)[5], (*t)[6]};
  c.flags = get32(e, 0) & 0xFF;
  c.column_number = get16(e, 4);
  c.key_position = get16(e, 6);
  c.sql_type = get16(e, 22);
  c.size = get16(e, 24);
  return c;
}

std::optional<sica_constraint> sica_decode_check(STR e) {
  if (e.size() < 8) return std::nullopt;
  const auto t = texts(e, 0, 4, 8);
  if (!t) return std::nullopt;
  return sica_constraint{(*t)[0], (*t)[1], (*t)[2], (*t)[3]};
}

std::optional<sica_refer> sica_decode_refer(STR e) {
  if (e.size() < 16) return std::nullopt;
  const auto t = texts(e, 4, 6, 16);
  if (!t) return std::nullopt;
  return sica_refer{(*t)[0], (*t)[1], (*t)[2], (*t)[3], (*t)[4], (*t)[5], get32(e, 0) & 0x3FF};
}

std::optional<sica_uniquec> sica_decode_unique(STR e) {
  if (e.size() < 6) return std::nullopt;
  const auto t = texts(e, 0, 3, 6);
  if (!t) return std::nullopt;
  return sica_uniquec{(*t)[0], (*t)[1], (*t)[2]};
}

std::optional<sica_assoc> sica_decode_assoc(STR e) {
  if (e.size() < 12) return std::nullopt;
  const auto t = texts(e, 6, 3, 12);
  if (!t) return std::nullopt;
  return sica_assoc{(*t)[0], (*t)[1], (*t)[2], get32(e, 0) & 0x7F, get16(e, 4)};
}

std::optional<std::pair<std::int32_t, sica_permission>> sica_decode_privilege(STR e) {
  if (e.size() < 16) return std::nullopt;
  sica_permission p;
  p.privileges = get32(e, 4) & 0xFFF;
  std::vector<std::int16_t>* lists[] = {&p.update_columns, &p.reference_columns, &p.grant_update_columns,
                                        &p.grant_reference_columns};
  std::size_t at = 16;
  for (int i = 0; i < 4; ++i) {
    const std::int16_t n = get16(e, 8 + 2 * i);
    if (n < 0 || at + 2 * static_cast<std::size_t>(n) > e.size()) return std::nullopt;
    for (int k = 0; k < n; ++k, at += 2) lists[i]->push_back(get16(e, at));
  }
  return std::pair{static_cast<std::int32_t>(get32(e, 0)), std::move(p)};
}

std::optional<sica_trigger> sica_decode_trigger(STR e) {
  if (e.size() < 16) return std::nullopt;
  const auto t = texts(e, 10, 3, 16);
  if (!t) return std::nullopt;
  return sica_trigger{
      (*t)[0], (*t)[1], (*t)[2], get32(e, 0), static_cast<std::uint32_t>(get16(e, 8)) & 0xFFFF, get32(e, 4)};
}

std::string sica_encode_column(const sica_column& c) {
  std::string b(26, '\0');
  put32(b, 0, c.flags);
  put16(b, 4, c.column_number);
  put16(b, 6, c.key_position);
  put_texts(b, 8,
            {&c.name, &c.conversion, &c.format, &c.default_literal, &c.association, &c.not_null_name,
             &c.not_empty_name});
  put16(b, 22, c.sql_type);
  put16(b, 24, c.size);
  pad_to(b, round4(b.size() - 26 + 31));
  return b;
}

std::string sica_encode_check(const sica_constraint& c) {
  std::string b(8, '\0');
  put_texts(b, 0, {&c.name, &c.columns, &c.condition, &c.compiled});
  pad_to(b, round4(b.size() - 8 + 13));
  return b;
}

std::string sica_encode_refer(const sica_refer& r) {
  std::string b(16, '\0');
  put32(b, 0, r.flags & 0x3FF);
  put_texts(b, 4, {&r.name, &r.other_table, &r.other_schema, &r.other_columns, &r.columns, &r.unique_name});
  pad_to(b, round4(b.size() - 16 + 23));
  return b;
}

std::string sica_encode_unique(const sica_uniquec& u) {
  std::string b(6, '\0');
  put_texts(b, 0, {&u.name, &u.columns, &u.third});
  pad_to(b, round4(b.size() - 6 + 11));
  return b;
}

std::string sica_encode_assoc(const sica_assoc& a) {
  std::string b(12, '\0');
  put32(b, 0, a.flags & sica_assoc_flag::all);
  put16(b, 4, a.ordering_column);
  put_texts(b, 6, {&a.name, &a.members, &a.roles});
  pad_to(b, round4(b.size() - 12 + 19));
  return b;
}

std::string sica_encode_privilege(std::int32_t grantee, const sica_permission& p) {
  std::string b(16, '\0');
  put32(b, 0, static_cast<std::uint32_t>(grantee));
  put32(b, 4, p.privileges & 0xFFF);
  const std::vector<std::int16_t>* lists[] = {&p.update_columns, &p.reference_columns,
                                              &p.grant_update_columns, &p.grant_reference_columns};
  std::size_t sum = 0;
  for (int i = 0; i < 4; ++i) {
    put16(b, 8 + 2 * i, static_cast<std::int32_t>(lists[i]->size()));
    for (std::int16_t n : *lists[i]) append16(b, n);
    sum += lists[i]->size();
  }
  pad_to(b, round4(2 * sum + 23));
  return b;
}

std::string sica_encode_trigger(const sica_trigger& t) {
  std::string b(16, '\0');
  put32(b, 0, t.state);
  put32(b, 4, t.stamp);
  put16(b, 8, static_cast<std::int32_t>(t.events));
  put_texts(b, 10, {&t.name, &t.run_as, &t.program});
  pad_to(b, round4(b.size() - 16 + 23));
  return b;
}

void sica_append_entry(SICA& area, SicaSection s, STR entry) {
  const std::optional<STR> section = area.section_bytes(s);
  if (!section) return;
  const int slot = static_cast<int>(s);
  std::int32_t end = area.section_offset(s) + static_cast<std::int32_t>(section->size());
  std::int32_t added = static_cast<std::int32_t>(entry.size());
  if (s == SicaSection::table_info) {
    area.bytes().erase(area.section_offset(s), section->size());
    end = area.section_offset(s);
    added -= static_cast<std::int32_t>(section->size());
    area.set_word(count_words[slot], static_cast<std::int32_t>(entry.size()));
  }
  area.bytes().insert(static_cast<std::size_t>(end), entry);
  area.shift(slot + 1, added);
  area.set_word(sica_word::length, area.size());
  if (s == SicaSection::columns) {
    const std::optional<sica_column> c = sica_decode_column(entry);
    if (c && (c->flags & sica_column_flag::key_part)) {
      area.set_word(sica_word::key_columns, area.key_column_count() + 1);
    } else {
      area.set_word(sica_word::data_columns, area.data_column_count() + 1);
      if (c && c->column_number > area.word(sica_word::last_column))
        area.set_word(sica_word::last_column, c->column_number);
    }
  } else if (s != SicaSection::table_info) {
    area.set_word(count_words[slot], area.word(count_words[slot]) + 1);
  }
}

void sica_splice(SICA& area, SicaSection s, std::int32_t at, std::int32_t removed, STR entry,
                 int count_change) {
  const int slot = static_cast<int>(s);
  area.bytes().replace(static_cast<std::size_t>(at), static_cast<std::size_t>(removed), entry);
  area.shift(slot + 1, static_cast<std::int32_t>(entry.size()) - removed);
  area.set_word(sica_word::length, area.size());
  if (count_words[slot] != 0) area.set_word(count_words[slot], area.word(count_words[slot]) + count_change);
}

}  // namespace kestrune
