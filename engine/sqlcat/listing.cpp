// The report and dump forms of a catalog area.

#include "sqlcat/listing.h"

#include <charconv>
#include <optional>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/msg.h"
#include "base/text/strings.h"
#include "sqlcat/bytes.h"
#include "sqlcat/revisions.h"
#include "sqlcat/stored.h"

namespace kestrune {

std::int32_t DataFileSica = 0;

namespace {

using namespace sica_bytes;

constexpr char value_mark = '\xFD';
constexpr char subvalue_mark = '\xFC';
constexpr char text_mark = '\xFB';

// Key part k stands as 30000 + k in privilege lists, grant records and pairing triples.
constexpr int key_part_base = 30000;

constexpr const char* type_names[] = {
    "INTEGER",  "SMALLINT", "CHARACTER",  "FLOAT", "REAL", "DOUBLE PRECISION",
    "VARCHAR",  "DECIMAL",  "NUMERIC",    "DATE",  "TIME", "NATIONAL CHAR",
    "NVARCHAR", "BIT",      "BIT VARYING"};

constexpr const char* grant_kind_names[] = {
    "Select permission",       "Insert permission",       "Delete permission",
    "Update permission",       "Alter permission",        "Reference permission",
    "Grant Select permission", "Grant Insert permission", "Grant Delete permission",
    "Grant Update permission", "Grant Alter permission",  "Grant Reference permission"};

// The stored type codes of a column, in the order of `type_names`.
namespace stored_type {
enum : int {
  integer,
  smallint,
  character,
  float_,
  real,
  double_precision,
  varchar,
  decimal,
  numeric,
  date,
  time,
  national_char,
  nvarchar,
  bit,
  bit_varying
};
}  // namespace stored_type

bool is_text_type(int type) {
  using namespace stored_type;
  return type == character || type == varchar || type == national_char || type == nvarchar;
}

const char* yes_no(bool b) { return b ? "Yes" : "No"; }

std::vector<int> numbers_of(STR list) {
  std::vector<int> out;
  const char* p = list.data();
  const char* end = p + list.size();
  while (p < end) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    int n = 0;
    const auto [next, ec] = std::from_chars(p, end, n);
    if (ec == std::errc()) out.push_back(n);
    p = ec == std::errc() ? next : p + 1;
  }
  return out;
}

// A grant record: the two parties, the privilege kind and its columns.
struct SicaGrant {
  std::int32_t first = 0, second = 0, kind = 0;
  std::vector<int> columns;
};

SicaGrant decode_grant(STR entry) {
  SicaGrant g;
  g.first = static_cast<std::int32_t>(get32(entry, 0));
  g.second = static_cast<std::int32_t>(get32(entry, 4));
  g.kind = static_cast<std::int32_t>(get32(entry, 8));
  const int count = get16(entry, 12);
  for (int i = 0; i < count && 14 + 2 * i + 2 <= static_cast<int>(entry.size()); ++i)
    g.columns.push_back(get16(entry, 14 + 2 * i));
  return g;
}

// A view's table information: the flag word, its text, the column text and the pairing triples.
struct ViewInfo {
  std::uint32_t flags = 0;
  std::string text, columns, pairing;
  bool has_columns = false;
};

/// A view's CHECK OPTION: LOCAL, CASCADED or `none`.
const char* check_option_word(std::uint32_t flags, const char* none) {
  if (!(flags & view_flag::check_option)) return none;
  return (flags & view_flag::local) ? "LOCAL" : "CASCADED";
}

/// Updatable, and its rows read by key.
bool symmetric(std::uint32_t flags) {
  const std::uint32_t both = view_flag::updatable | view_flag::key_readable;
  return (flags & both) == both;
}

ViewInfo decode_view(STR section) {
  ViewInfo v;
  // An area read unchecked can claim more table information than it holds.
  if (section.size() < 4) return v;
  v.flags = get32(section, 0);
  STR rest = section.substr(4);
  std::size_t end = rest.find('\0');
  v.text = std::string(rest.substr(0, end));
  if (end == STR::npos || end + 1 >= rest.size()) return v;
  rest = rest.substr(end + 1);
  v.has_columns = true;
  end = rest.find('\0');
  v.columns = std::string(rest.substr(0, end));
  if (end != STR::npos) {
    rest = rest.substr(end + 1);
    v.pairing = std::string(rest.substr(0, rest.find('\0')));
  }
  return v;
}

// Everything the two forms read, decoded once.
struct DecodedArea {
  std::vector<sica_column> columns;
  std::vector<sica_constraint> checks;
  std::vector<sica_refer> refers;
  std::vector<sica_uniquec> uniques;
  std::vector<sica_assoc> assocs;
  std::vector<std::pair<std::int32_t, sica_permission>> privileges;
  std::vector<SicaGrant> grants;
  std::vector<sica_trigger> triggers;
  std::string table_info;
  int references = 0, referenced_by = 0;

  explicit DecodedArea(const SICA& area) {
    for (STR e : area.entries(SicaSection::columns))
      if (auto c = sica_decode_column(e)) columns.push_back(std::move(*c));
    for (STR e : area.entries(SicaSection::checks))
      if (auto c = sica_decode_check(e)) checks.push_back(std::move(*c));
    for (STR e : area.entries(SicaSection::refers))
      if (auto r = sica_decode_refer(e)) {
        ++((r->flags & refer_flag::referenced_by) ? referenced_by : references);
        refers.push_back(std::move(*r));
      }
    for (STR e : area.entries(SicaSection::uniques))
      if (auto u = sica_decode_unique(e)) uniques.push_back(std::move(*u));
    for (STR e : area.entries(SicaSection::assocs))
      if (auto a = sica_decode_assoc(e)) assocs.push_back(std::move(*a));
    for (STR e : area.entries(SicaSection::privileges))
      if (auto p = sica_decode_privilege(e)) privileges.push_back(std::move(*p));
    for (STR e : area.entries(SicaSection::grants)) grants.push_back(decode_grant(e));
    for (STR e : area.entries(SicaSection::triggers))
      if (auto t = sica_decode_trigger(e)) triggers.push_back(std::move(*t));
    if (const std::optional<STR> info = area.section_bytes(SicaSection::table_info)) table_info = *info;
  }

  std::string name_of_key(int position) const {
    for (const sica_column& c : columns)
      if (c.key_position == position) return c.name;
    return {};
  }
  std::string name_of_column(int number) const {
    for (const sica_column& c : columns)
      if (c.key_position == 0 && c.column_number == number) return c.name;
    return {};
  }
  // The names of a constraint's column list, where the token 0 followed by k is key part k.
  std::string names_of_list(STR list, int& count) const {
    const std::vector<int> numbers = numbers_of(list);
    std::string out;
    count = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      const bool key = numbers[i] == 0 && i + 1 < numbers.size();
      const std::string name = key ? name_of_key(numbers[++i]) : name_of_column(numbers[i]);
      if (count++ > 0) out += ", ";
      out += name;
    }
    return out;
  }
};

int stored_revision() {
  return sica_upgraded_from_revision0 ? 0 : static_cast<int>(sica_last_revision & 0xFFFF);
}

// The report form, message by message.
class Report {
 public:
  Report(const SICA& area, const DecodedArea& d) : area_(area), d_(d) {}

  std::string run() {
    const std::int32_t info_length = area_.section_count(SicaSection::table_info);
    if (info_length > 12) {
      const ViewInfo v = decode_view(d_.table_info);
      const char* kind = symmetric(v.flags)                 ? "Updatable-symmetric"
                         : (v.flags & view_flag::updatable) ? "Updatable"
                         : (v.flags & view_flag::read_only) ? "Read-only"
                                                            : nullptr;
      if (kind)
        say(msg::sica_list_view_kind, kind, area_.table_name());
      else
        say(msg::sica_list_view, area_.table_name());
    } else if (info_length == 0 && DataFileSica != 0) {
      say(msg::sica_list_data_file, area_.table_name());
      say(msg::sica_list_revision, stored_revision());
      action_lines();
      trigger_lines();
      return std::move(out_);
    } else {
      say(msg::sica_list_table, area_.table_name());
    }
    header(info_length);
    if (info_length > 12) view_lines(decode_view(d_.table_info));
    for (const sica_column& c : d_.columns) column_lines(c);
    int ordinal = 0;
    for (const sica_constraint& c : d_.checks) check_lines(c, ++ordinal);
    for (const sica_refer& r : d_.refers) refer_lines(r);
    for (const sica_uniquec& u : d_.uniques) unique_lines(u);
    for (const sica_assoc& a : d_.assocs) assoc_lines(a);
    for (const auto& [grantee, p] : d_.privileges) privilege_lines(grantee, p);
    ordinal = 0;
    for (const SicaGrant& g : d_.grants) grant_lines(g, ++ordinal);
    action_lines();
    trigger_lines();
    return std::move(out_);
  }

 private:
  template <class... A>
  void say(const Message& message, const A&... args) {
    out_ += zegetmsg(message.number, args...);
  }
  void line_end() { out_ += '\n'; }

  void header(std::int32_t info_length) {
    say(msg::sica_list_schema, area_.schema_name());
    say(msg::sica_list_revision, stored_revision());
    say(msg::sica_list_checksum, area_.word(sica_word::checksum));
    say(msg::sica_list_checksum_now, DBcsumSICA(area_.bytes(), area_.size()).value_or(0));
    say(msg::sica_list_length, area_.word(sica_word::length));
    say(msg::sica_list_owner, area_.owner());
    say(msg::sica_list_columns, area_.data_column_count() + area_.key_column_count());
    const unsigned char separator = info_length > 4 && info_length <= 12 && d_.table_info.size() > 4
                                        ? static_cast<unsigned char>(d_.table_info[4])
                                        : static_cast<unsigned char>(text_mark);
    if (separator == static_cast<unsigned char>(text_mark))
      say(msg::sica_list_key_columns, area_.key_column_count());
    else
      say(msg::sica_list_key_separator, area_.key_column_count(), static_cast<int>(separator));
    say(msg::sica_list_data_columns, area_.data_column_count());
    say(msg::sica_list_checks, area_.section_count(SicaSection::checks));
    say(msg::sica_list_privileges, area_.section_count(SicaSection::privileges));
    if (!d_.refers.empty()) {
      say(msg::sica_list_refers, d_.references);
      say(msg::sica_list_referenced_bys, d_.referenced_by);
    }
    if (const int n = area_.section_count(SicaSection::uniques)) say(msg::sica_list_uniques, n);
    if (const int n = area_.section_count(SicaSection::assocs)) say(msg::sica_list_assocs, n);
    say(msg::sica_list_grants, area_.section_count(SicaSection::grants));
  }

  void view_lines(const ViewInfo& v) {
    say(msg::sica_list_view_text, v.text);
    std::string shown = v.columns;
    for (char& ch : shown) {
      if (ch == text_mark) ch = '.';
      if (ch == value_mark) ch = ' ';
    }
    say(msg::sica_list_view_columns, shown);
    if ((v.flags & view_flag::updatable) && !v.pairing.empty()) {
      say(msg::sica_list_pairing);
      const std::vector<STR> names = split_at(v.columns, value_mark);
      std::size_t next_name = 0;
      for (STR triple : split_at(v.pairing, ' ')) {
        if (triple.empty()) continue;
        const std::vector<STR> parts = split_at(triple, '-');
        const int a = parts.empty() ? 0 : first_number(parts[0]);
        const int c = parts.size() < 3 ? 0 : first_number(parts[2]);
        pair_end(a, msg::sica_list_pair_column, msg::sica_list_pair_key);
        pair_end(c, msg::sica_list_pair_to_column, msg::sica_list_pair_to_key);
        say(msg::sica_list_pair_name, next_name < names.size() ? names[next_name] : STR{});
        ++next_name;
      }
    }
    say(msg::sica_list_check_option, check_option_word(v.flags, "No"));
  }
  static int first_number(STR text) {
    int n = 0;
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
  }
  void pair_end(int number, const Message& column, const Message& key) {
    if (number >= key_part_base)
      say(key, number == key_part_base ? 1 : number - key_part_base);
    else
      say(column, number);
  }

  void column_lines(const sica_column& c) {
    if (c.name.empty())
      say(msg::sica_list_column_unnamed, c.column_number);
    else
      say(msg::sica_list_column, c.name);
    say(msg::sica_list_column_number, c.column_number);
    say(msg::sica_list_key_position, c.key_position);
    say(msg::sica_list_multivalued, yes_no(c.flags & sica_column_flag::multivalued));
    say(msg::sica_list_not_null, null_text(c.not_null_name, c.flags & sica_column_flag::not_null));
    say(msg::sica_list_not_empty, null_text(c.not_empty_name, c.flags & sica_column_flag::not_empty));
    say(msg::sica_list_unique, yes_no(c.flags & sica_column_flag::unique));
    say(msg::sica_list_row_unique, yes_no(c.flags & sica_column_flag::row_unique));
    say(msg::sica_list_key_part, yes_no(c.flags & sica_column_flag::key_part));
    const int kind = static_cast<int>((c.flags & sica_column_flag::default_mask) >> 6);
    say(msg::sica_list_default_kind, default_kind(c, kind));
    const bool known = c.sql_type >= 0 && c.sql_type < static_cast<int>(std::size(type_names));
    say(msg::sica_list_type, known ? type_names[c.sql_type] : "");
    if (is_text_type(c.sql_type) || c.sql_type == stored_type::bit || c.sql_type == stored_type::bit_varying)
      say(msg::sica_list_type_length, c.size);
    if (c.sql_type == stored_type::float_) say(msg::sica_list_type_precision, c.size);
    if (c.sql_type == stored_type::decimal || c.sql_type == stored_type::numeric)
      say(msg::sica_list_type_digits, c.size);
    text_or_none(c.conversion, msg::sica_list_conversion, msg::sica_list_no_conversion);
    text_or_none(c.format, msg::sica_list_format, msg::sica_list_no_format);
    if (!c.default_literal.empty() || kind == 3)
      say(msg::sica_list_default, c.default_literal);
    else
      say(msg::sica_list_no_default);
    text_or_none(c.association, msg::sica_list_association, msg::sica_list_no_association);
  }
  static std::string null_text(const std::string& name, bool set) {
    return name.empty() ? yes_no(set) : "constraint " + name + (set ? " Yes" : " No");
  }
  static const char* default_kind(const sica_column& c, int kind) {
    switch (kind) {
      case 0: return "None";
      case 1: return "Null";
      case 3: return "Literal";
      default: break;
    }
    if (is_text_type(c.sql_type)) return "User";
    if (c.conversion.starts_with("D")) return "Current_date";
    if (c.conversion.starts_with("MT")) return "Current_time";
    return "Next.available";
  }
  void text_or_none(const std::string& text, const Message& some, const Message& none) {
    if (text.empty())
      say(none);
    else
      say(some, text);
  }

  void check_lines(const sica_constraint& c, int ordinal) {
    if (c.name.empty())
      say(msg::sica_list_check_unnamed, ordinal);
    else
      say(msg::sica_list_check, c.name);
    say(msg::sica_list_condition, c.condition);
    say(msg::sica_list_code_length, static_cast<int>(c.compiled.size()));
  }

  void refer_lines(const sica_refer& r) {
    const bool referenced_by = r.flags & refer_flag::referenced_by;
    say(referenced_by ? msg::sica_list_referenced_by : msg::sica_list_foreign_key, r.name);
    if (r.other_schema.empty())
      say(referenced_by ? msg::sica_list_child_table : msg::sica_list_parent_table, r.other_table);
    else
      say(referenced_by ? msg::sica_list_child_table_in : msg::sica_list_parent_table_in, r.other_table,
          r.other_schema);
    if (!r.other_columns.empty()) {
      if ((r.flags & refer_flag::unique_target) == 0)
        say(msg::sica_list_primary_key);
      else
        say(msg::sica_list_unique_target, r.unique_name);
    }
    int count = 0;
    const std::string names = d_.names_of_list(r.columns, count);
    say(referenced_by ? msg::sica_list_referenced_columns : msg::sica_list_referencing_columns,
        count == 1 ? "column" : "columns", names);
    static const Message* const delete_lines[] = {
        nullptr, &msg::sica_list_delete_default, &msg::sica_list_delete_null, &msg::sica_list_delete_cascade};
    static const Message* const update_lines[] = {
        nullptr, &msg::sica_list_update_default, &msg::sica_list_update_null, &msg::sica_list_update_cascade};
    const int delete_action = static_cast<int>(on_delete(r)), update_action = static_cast<int>(on_update(r));
    if (delete_action) say(*delete_lines[delete_action]);
    if (update_action) say(*update_lines[update_action]);
    if (delete_action || update_action) line_end();
  }

  void unique_lines(const sica_uniquec& u) {
    if (u.name.empty()) return;
    say(msg::sica_list_unique_name, u.name);
    int count = 0;
    say(msg::sica_list_unique_columns, d_.names_of_list(u.columns, count));
    if (!u.third.empty()) say(msg::sica_list_unique_third, u.third);
  }

  void assoc_lines(const sica_assoc& a) {
    say(msg::sica_list_assoc, a.name);
    const std::vector<int> members = a.member_numbers();
    for (std::size_t i = 0; i < members.size(); ++i) {
      const char role = i < a.roles.size() ? a.roles[i] : '0';
      const Message& line = role == '1'   ? msg::sica_list_assoc_key
                            : role == '2' ? msg::sica_list_assoc_row_unique
                                          : msg::sica_list_assoc_member;
      say(line, d_.name_of_column(members[i]));
    }
    if (a.flags & sica_assoc_flag::no_row_unique) say(msg::sica_list_assoc_no_row_unique);
    const std::uint32_t mode = a.flags & sica_assoc_flag::mode_mask;
    const int order =
        static_cast<int>((a.flags >> sica_assoc_flag::order_shift) & sica_assoc_flag::order_mask);
    if (mode == 0) {
      say(msg::sica_list_assoc_unordered);
    } else if (mode == sica_assoc_flag::positional) {
      say(order == 1   ? msg::sica_list_assoc_first
          : order == 2 ? msg::sica_list_assoc_preserving
                       : msg::sica_list_assoc_last);
    } else if (a.ordering_column != 0) {
      static const char* const orders[] = {"AL", "AR", "DL", "DR"};
      say(msg::sica_list_assoc_ordered, d_.name_of_column(a.ordering_column), orders[order]);
    } else {
      say(msg::sica_list_assoc_explicit);
    }
    say(msg::sica_list_assoc_yes, (a.flags & sica_assoc_flag::yes_mark) ? "" : " do not");
    say(msg::sica_list_assoc_delete, (a.flags & sica_assoc_flag::cascade) ? "cascade" : "restrict");
  }

  void privilege_lines(std::int32_t grantee, const sica_permission& p) {
    if (grantee == -1)
      say(msg::sica_list_public);
    else
      say(msg::sica_list_grantee, grantee);
    const auto bit = [&](std::uint32_t b) { return yes_no(p.privileges & b); };
    namespace privilege = sica_privilege;
    const auto grant = [](std::uint32_t b) { return b << privilege::grant_shift; };
    say(msg::sica_list_select, bit(privilege::select));
    say(msg::sica_list_insert, bit(privilege::insert));
    say(msg::sica_list_delete, bit(privilege::delete_));
    say(msg::sica_list_update, bit(privilege::update));
    column_list(p.update_columns);
    say(msg::sica_list_alter, bit(privilege::alter));
    say(msg::sica_list_references, bit(privilege::references));
    column_list(p.reference_columns);
    say(msg::sica_list_grant_select, bit(grant(privilege::select)));
    say(msg::sica_list_grant_insert, bit(grant(privilege::insert)));
    say(msg::sica_list_grant_delete, bit(grant(privilege::delete_)));
    say(msg::sica_list_grant_update, bit(grant(privilege::update)));
    column_list(p.grant_update_columns);
    say(msg::sica_list_grant_alter, bit(grant(privilege::alter)));
    say(msg::sica_list_grant_references, bit(grant(privilege::references)));
    column_list(p.grant_reference_columns);
    say(msg::sica_list_line_end);
  }
  // Key parts first, then data columns, and the end of the line.
  void column_list(const std::vector<std::int16_t>& columns) {
    bool any_key = false, any_data = false;
    for (const int n : columns) {
      if (n <= key_part_base) continue;
      say(any_key ? msg::sica_list_next_column : msg::sica_list_first_key_part, n - key_part_base);
      any_key = true;
    }
    for (const int n : columns) {
      if (n > key_part_base) continue;
      if (!any_data && any_key) say(msg::sica_list_then_columns);
      say(any_data ? msg::sica_list_next_column : msg::sica_list_first_column, n);
      any_data = true;
    }
    say(msg::sica_list_line_end);
  }

  void grant_lines(const SicaGrant& g, int ordinal) {
    say(msg::sica_list_grant_record, ordinal);
    say(msg::sica_list_grant_first, g.first);
    say(msg::sica_list_grant_second, g.second);
    const bool known = g.kind >= 1 && g.kind <= static_cast<int>(std::size(grant_kind_names));
    say(msg::sica_list_grant_kind, known ? grant_kind_names[g.kind - 1] : "");
    for (const int column : g.columns) {
      say(msg::sica_list_grant_column, column);
      say(msg::sica_list_line_end);
    }
    if (g.columns.empty()) say(msg::sica_list_grant_no_columns);
  }

  void action_lines() {
    const std::uint32_t flags = area_.event_flags();
    if ((flags & sica_event::action_bits) == 0) return;
    say(msg::sica_list_actions);
    say(msg::sica_list_actions_from);
    line_end();
    action_group(flags >> sica_event::update_actions_at, msg::sica_list_on_update);
    action_group(flags >> sica_event::delete_actions_at, msg::sica_list_on_delete);
  }
  // A group's bits: SET DEFAULT, SET NULL, CASCADE.
  void action_group(std::uint32_t bits, const Message& heading) {
    const auto has = [&](StoredRefAction a) { return (bits >> (static_cast<int>(a) - 1)) & 1; };
    if (!has(StoredRefAction::set_default) && !has(StoredRefAction::set_null) &&
        !has(StoredRefAction::cascade))
      return;
    say(heading);
    if (has(StoredRefAction::set_null)) say(msg::sica_list_set_null);
    if (has(StoredRefAction::set_default)) say(msg::sica_list_set_default);
    if (has(StoredRefAction::cascade)) say(msg::sica_list_cascade);
  }

  void trigger_lines() {
    for (const sica_trigger& t : d_.triggers) {
      say(msg::sica_list_trigger, t.name);
      say((t.state & 1) ? msg::sica_list_trigger_disabled : msg::sica_list_trigger_enabled, t.run_as);
      say(msg::sica_list_trigger_program, t.program);
      event_group(t.events, msg::sica_list_before);
      event_group(t.events >> 3, msg::sica_list_after);
    }
  }
  // A group's bits: INSERT, UPDATE, DELETE.
  void event_group(std::uint32_t bits, const Message& heading) {
    if ((bits & 7) == 0) return;
    say(heading);
    if (bits & 1) say(msg::sica_list_event_insert);
    if (bits & 2) say(msg::sica_list_event_update);
    if (bits & 4) say(msg::sica_list_event_delete);
    line_end();
  }

  const SICA& area_;
  const DecodedArea& d_;
  std::string out_;
};

// The dump form: a line of value-mark-separated fields for each part of the area.
class Dump {
 public:
  Dump(const SICA& area, const DecodedArea& d) : area_(area), d_(d) {}

  std::string run() {
    fields({area_.table_name(), area_.schema_name(), number(area_.word(sica_word::checksum)),
            number(DBcsumSICA(area_.bytes(), area_.size()).value_or(0)),
            number(area_.word(sica_word::length)), number(area_.owner())});
    fields({number(area_.word(sica_word::last_column)), number(area_.data_column_count()),
            number(area_.key_column_count()), number(area_.section_count(SicaSection::checks)),
            number(area_.section_count(SicaSection::privileges)),
            number(area_.section_count(SicaSection::assocs)), number(d_.references),
            number(d_.referenced_by)});
    for (const sica_column& c : d_.columns) column_line(c);
    for (const sica_constraint& c : d_.checks)
      fields({c.name, c.condition, number(static_cast<int>(c.compiled.size()))});
    for (const sica_refer& r : d_.refers) refer_line(r);
    for (const sica_assoc& a : d_.assocs) assoc_line(a);
    for (const auto& [grantee, p] : d_.privileges) privilege_line(grantee, p);
    if (area_.section_count(SicaSection::table_info) > 12) view_line(decode_view(d_.table_info));
    return std::move(out_);
  }

 private:
  static std::string number(std::int64_t n) { return std::to_string(n); }

  void fields(const std::vector<std::string>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out_ += value_mark;
      out_ += list[i];
    }
    out_ += '\n';
  }

  void column_line(const sica_column& c) {
    std::vector<std::string> f;
    f.push_back(c.name.empty() ? "Error: Column #" + number(c.column_number) + " unnamed" : c.name);
    f.push_back(number(c.column_number));
    f.push_back(number(c.key_position));
    for (int bit = 0; bit < 6; ++bit) f.push_back((c.flags >> bit) & 1 ? "1" : "0");
    f.push_back(number((c.flags & sica_column_flag::default_mask) >> 6));
    f.push_back(number(c.sql_type));
    f.push_back(number(c.size));
    f.insert(f.end(), {c.conversion, c.format, c.default_literal, c.association});
    fields(f);
  }

  void refer_line(const sica_refer& r) {
    std::string target;
    if (!r.other_columns.empty())
      target = (r.flags & refer_flag::unique_target) == 0 ? "PK" : "UN" + r.unique_name;
    fields({number(r.flags & refer_flag::referenced_by), r.name, r.other_table, r.other_schema, target,
            number(static_cast<int>(on_delete(r))), number(static_cast<int>(on_update(r)))});
  }

  void assoc_line(const sica_assoc& a) {
    std::vector<std::string> f{a.name};
    const std::uint32_t mode = a.flags & sica_assoc_flag::mode_mask;
    const int order =
        static_cast<int>((a.flags >> sica_assoc_flag::order_shift) & sica_assoc_flag::order_mask);
    if (mode == 0) {
      f.insert(f.end(), {"UNORDERED", "", ""});
    } else if (mode == sica_assoc_flag::positional) {
      f.insert(f.end(), {order == 1 ? "FIRST" : order == 2 ? "PRESERVING" : "LAST", "", ""});
    } else if (a.ordering_column != 0) {
      static const char* const orders[] = {"AL", "AR", "DL", "DR"};
      f.insert(f.end(), {"IN_COL_BY", d_.name_of_column(a.ordering_column), orders[order]});
    }
    f.push_back((a.flags & sica_assoc_flag::yes_mark) ? "YES" : "NO");
    fields(f);
  }

  void privilege_line(std::int32_t grantee, const sica_permission& p) {
    std::vector<std::string> f{number(grantee)};
    for (int bit = 0; bit < 12; ++bit) f.push_back((p.privileges >> bit) & 1 ? "1" : "0");
    for (const auto* list :
         {&p.update_columns, &p.reference_columns, &p.grant_update_columns, &p.grant_reference_columns}) {
      std::string joined;
      for (std::size_t i = 0; i < list->size(); ++i) {
        if (i > 0) joined += subvalue_mark;
        joined += number((*list)[i]);
      }
      f.push_back(std::move(joined));
    }
    fields(f);
  }

  void view_line(const ViewInfo& v) {
    std::vector<std::string> f{v.text};
    if (!v.has_columns) {
      f.insert(f.end(), {"", "", "", ""});
      fields(f);
      return;
    }
    std::string shown = v.columns;
    for (char& ch : shown)
      if (ch == value_mark) ch = subvalue_mark;
    f.push_back(std::move(shown));
    if (!v.pairing.empty()) {
      f.push_back(v.pairing);
      f.push_back(symmetric(v.flags) ? "YES" : (v.flags & view_flag::updatable) ? "Yes" : "NO");
      f.push_back(check_option_word(v.flags, "NO"));
    } else if (v.flags & view_flag::read_only) {
      f.insert(f.end(), {"", "NO", "NO"});
    } else {
      f.insert(f.end(), {"", "", ""});
    }
    fields(f);
  }

  const SICA& area_;
  const DecodedArea& d_;
  std::string out_;
};

}  // namespace

SicaListing sica_listing(const SICA* area, STR title, bool verbose) {
  SicaListing listing;
  if (area == nullptr) {
    listing.text = zegetmsg(msg::sica_list_none.number);
    return listing;
  }
  const DecodedArea decoded(*area);
  if (verbose) {
    listing.heading = zegetmsg(msg::sica_list_heading.number, title);
    if (!listing.heading.empty() && listing.heading.back() == '\n') listing.heading.pop_back();
    listing.text = zegetmsg(msg::sica_list_opening.number) + Report(*area, decoded).run();
  } else {
    listing.text = Dump(*area, decoded).run();
  }
  return listing;
}

}  // namespace kestrune
