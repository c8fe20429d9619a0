// Entry-by-entry editing of a catalog area: every edit copies the area, splices the entry in or
// out, and moves the later sections.

#include "sqlcat/edit.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/paths/paths.h"
#include "os/file.h"
#include "platform/home.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"
#include "platform/session/children.h"

namespace kestrune {

namespace {

SicaEdit refused() { return {SicaEditStatus::refused, std::nullopt}; }
SicaEdit done(SICA area) { return {SicaEditStatus::done, std::move(area)}; }

std::int32_t offset_in(const SICA& area, STR entry) {
  return static_cast<std::int32_t>(entry.data() - area.bytes().data());
}

/// The index of the first entry of `s` for which `match` holds.
template <class Decode, class Match>
std::optional<std::size_t> find_entry(const std::vector<STR>& entries, Decode decode, Match match) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto decoded = decode(entries[i]);
    if (decoded && match(*decoded)) return i;
  }
  return std::nullopt;
}

SicaEdit remove_entry(const SICA& area, SicaSection s, STR entry) {
  SICA edited = area;
  sica_splice(edited, s, offset_in(area, entry), static_cast<std::int32_t>(entry.size()), {}, -1);
  return done(std::move(edited));
}

SicaEdit append(const SICA& area, SicaSection s, STR entry) {
  SICA edited = area;
  sica_append_entry(edited, s, entry);
  return done(std::move(edited));
}

/// The action bits of the event word that the referenced-by entries ask for.
std::uint32_t action_bits(const SICA& area) {
  std::uint32_t bits = 0;
  for (STR e : area.entries(SicaSection::refers)) {
    const std::optional<sica_refer> r = sica_decode_refer(e);
    if (!r || !(r->flags & refer_flag::referenced_by)) continue;
    const auto deleting = static_cast<std::uint32_t>(on_delete(*r)),
               updating = static_cast<std::uint32_t>(on_update(*r));
    if (updating) bits |= 1u << (sica_event::update_actions_at + updating - 1);
    if (deleting) bits |= 1u << (sica_event::delete_actions_at + deleting - 1);
  }
  return bits;
}

/// The trigger bits of the event word: the events of the enabled triggers.
std::uint32_t trigger_bits(const SICA& area) {
  std::uint32_t bits = 0;
  for (STR e : area.entries(SicaSection::triggers))
    if (const std::optional<sica_trigger> t = sica_decode_trigger(e); t && !(t->state & 1))
      bits |= t->events & sica_event::trigger_field;
  return bits;
}

void set_trigger_bits(SICA& area) {
  const std::uint32_t flags = (area.event_flags() & ~sica_event::trigger_field) | trigger_bits(area);
  area.set_word(sica_word::event_flags, static_cast<std::int32_t>(flags));
}

bool holds_token(STR list, STR token) {
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && list[at] == ' ') ++at;
    std::size_t end = list.find(' ', at);
    if (end == STR::npos) end = list.size();
    if (end > at && list.substr(at, end - at) == token) return true;
    at = end;
  }
  return false;
}

std::optional<int> unnamed_ordinal(STR name) {
  constexpr STR prefix = "UNNAMED*";
  if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 9)
    return std::nullopt;
  int n = 0;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

/// Reads the compiler's output whole; 0, or the error. A read broken by a signal is tried again
/// from the start, ten times in all.
int read_compiled(const std::string& path, std::string& code) {
  const os::Result opened = os::open_file(path, {.access = os::Access::read});
  if (!opened.ok()) return opened.error;
  const int fd = static_cast<int>(opened.value);
  os::FileInfo info;
  int error = os::file_info(fd, info).error;
  for (int attempt = 0; error == 0 && attempt < 10; ++attempt) {
    code.assign(static_cast<std::size_t>(info.size), '\0');
    std::size_t got = 0;
    while (got < code.size()) {
      const os::Result r = os::read_at(fd, std::span<char>(code.data() + got, code.size() - got),
                                       static_cast<std::int64_t>(got));
      if (!r.ok() || r.value == 0) {
        error = r.ok() ? EIO : r.error;
        break;
      }
      got += static_cast<std::size_t>(r.value);
    }
    if (error != EINTR) break;
    error = 0;
  }
  (void)os::close_file(fd);
  return error;
}

}  // namespace

SicaEdit DBadd_sica_column(const SICA& area, sica_column& column) {
  if (column.name.empty()) return refused();
  SICA edited = area;
  column.flags &= 0xFF;
  const bool key = column.flags & sica_column_flag::key_part;
  if (key) {
    column.column_number = 0;
    column.key_position = static_cast<std::int16_t>(area.key_column_count() + 1);
  } else {
    column.key_position = 0;
    column.column_number = static_cast<std::int16_t>(area.word(sica_word::last_column) + 1);
    edited.set_word(sica_word::last_column, column.column_number);
  }
  // The append counts the column and raises the last number to it.
  sica_append_entry(edited, SicaSection::columns, sica_encode_column(column));
  return done(std::move(edited));
}

SicaEdit DBput_sica_column(const SICA& area, const sica_column& column) {
  if (column.name.empty()) return refused();
  const std::vector<STR> entries = area.entries(SicaSection::columns);
  for (STR e : entries) {
    const std::optional<sica_column> c = sica_decode_column(e);
    if (!c || c->name != column.name) continue;
    if (c->column_number != column.column_number && c->key_position != column.key_position) return refused();
    sica_column replacement = column;
    replacement.flags &= 0xFF;
    SICA edited = area;
    sica_splice(edited, SicaSection::columns, offset_in(area, e), static_cast<std::int32_t>(e.size()),
                sica_encode_column(replacement), 0);
    return done(std::move(edited));
  }
  return refused();
}

SicaEditStatus DBcompile_sica_constraint(STR table_name, sica_constraint& constraint, bool installed) {
  if (constraint.condition.empty()) return SicaEditStatus::refused;
  std::string compiler = "./cdict";
  if (installed) compiler = std::string(getzehome(1).value_or("")) + "/bin/cdict";
  // The configured temporary directory; a process attached to no installation uses /tmp.
  std::string directory;
  if (DBshmseg) {
    const auto& configured = shm_config().temp_dir;
    directory.assign(configured.data(), strnlen(configured.data(), configured.size()));
  }
  if (directory.empty()) directory = "/tmp";
  const std::optional<std::string> output = mktnam(directory + "/compconXXXXXXX");
  if (!output) return SicaEditStatus::failed;
  const int ran = callunix(compiler, {"cdict", "-I", std::string(table_name), *output, constraint.condition});
  if (ran != 0) {
    (void)os::remove_file(*output);
    return SicaEditStatus::failed;
  }
  std::string code;
  const int read = read_compiled(*output, code);
  if (read == ENOENT) warning(msg::sica_compile_no_output, *output);
  if (read != 0) return SicaEditStatus::failed;
  (void)os::remove_file(*output);
  if (code.empty()) return SicaEditStatus::failed;
  constraint.compiled = std::move(code);
  return SicaEditStatus::done;
}

SicaEdit DBadd_sica_constraint(const SICA& area, sica_constraint constraint) {
  if (constraint.condition.empty()) return refused();
  if (constraint.compiled.empty() &&
      DBcompile_sica_constraint(area.table_name(), constraint, true) != SicaEditStatus::done)
    return {SicaEditStatus::failed, std::nullopt};
  return append(area, SicaSection::checks, sica_encode_check(constraint));
}

SicaEdit DBdelete_sica_constraint(const SICA& area, STR name) {
  const std::vector<STR> entries = area.entries(SicaSection::checks);
  if (entries.empty()) return refused();
  const std::optional<int> ordinal = unnamed_ordinal(name);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::optional<sica_constraint> c = sica_decode_check(entries[i]);
    if (!c) continue;
    if (c->name == name || (ordinal && *ordinal == static_cast<int>(i + 1) && c->name.empty()))
      return remove_entry(area, SicaSection::checks, entries[i]);
  }
  return refused();
}

SicaEdit DBadd_sica_refer(const SICA& area, const sica_refer& refer) {
  if (refer.other_table.empty() || refer.columns.empty() || refer.other_columns.empty()) return refused();
  sica_refer kept = refer;
  kept.flags &= 0x3FF;
  SicaEdit edit = append(area, SicaSection::refers, sica_encode_refer(kept));
  sica_set_action_bits(*edit.area);
  return edit;
}

SicaEdit DBdelete_sica_refer(const SICA& area, STR name) {
  const std::vector<STR> entries = area.entries(SicaSection::refers);
  const std::optional<std::size_t> at =
      find_entry(entries, sica_decode_refer, [&](const sica_refer& r) { return r.name == name; });
  if (!at) return refused();
  SicaEdit edit = remove_entry(area, SicaSection::refers, entries[*at]);
  sica_set_action_bits(*edit.area);
  return edit;
}

void sica_set_action_bits(SICA& area) {
  area.set_word(
      sica_word::event_flags,
      static_cast<std::int32_t>((area.event_flags() & ~sica_event::action_bits) | action_bits(area)));
}

std::optional<sica_refer> DBget_sica_refer(const SICA& area, std::optional<STR> name, int n) {
  if (!name && n < 1) return std::nullopt;
  const std::vector<STR> entries = area.entries(SicaSection::refers);
  if (!name) return n <= static_cast<int>(entries.size()) ? sica_decode_refer(entries[n - 1]) : std::nullopt;
  for (STR e : entries)
    if (std::optional<sica_refer> r = sica_decode_refer(e); r && r->name == *name) return r;
  return std::nullopt;
}

SicaEdit DBadd_sica_uniquec(const SICA& area, const sica_uniquec* unique, int column) {
  if (column != 0)
    return append(area, SicaSection::uniques, sica_encode_unique({"", std::to_string(column), ""}));
  if (!unique) return refused();
  return append(area, SicaSection::uniques, sica_encode_unique(*unique));
}

SicaEdit DBdelete_sica_uniquec(const SICA& area, STR name) {
  const std::vector<STR> entries = area.entries(SicaSection::uniques);
  const std::optional<std::size_t> at =
      find_entry(entries, sica_decode_unique, [&](const sica_uniquec& u) { return u.name == name; });
  if (!at) return refused();
  return remove_entry(area, SicaSection::uniques, entries[*at]);
}

std::optional<sica_uniquec> DBget_sica_uniquec(const SICA& area, std::optional<STR> name, int n,
                                               std::optional<STR> column) {
  const std::vector<STR> entries = area.entries(SicaSection::uniques);
  if (name) {
    for (STR e : entries)
      if (std::optional<sica_uniquec> u = sica_decode_unique(e); u && u->name == *name) return u;
    return std::nullopt;
  }
  if (n != 0)
    return n > 0 && n <= static_cast<int>(entries.size()) ? sica_decode_unique(entries[n - 1]) : std::nullopt;
  if (!column) return std::nullopt;
  for (STR e : entries)
    if (std::optional<sica_uniquec> u = sica_decode_unique(e); u && holds_token(u->columns, *column))
      return u;
  return std::nullopt;
}

SicaEdit DBadd_sica_assoc(const SICA& area, const sica_assoc& association) {
  if (association.name.empty()) return refused();
  sica_assoc kept = association;
  kept.flags &= 0x7F;
  return append(area, SicaSection::assocs, sica_encode_assoc(kept));
}

SicaEdit DBdelete_sica_assoc(const SICA& area, STR name) {
  const std::vector<STR> entries = area.entries(SicaSection::assocs);
  const std::optional<std::size_t> at =
      find_entry(entries, sica_decode_assoc, [&](const sica_assoc& a) { return a.name == name; });
  if (!at) return refused();
  return remove_entry(area, SicaSection::assocs, entries[*at]);
}

namespace {

/// The privilege entry of `grantee`, or why there is none.
std::optional<STR> privilege_entry(const SICA& area, std::int32_t grantee, SicaEditStatus& why) {
  const std::vector<STR> entries = area.entries(SicaSection::privileges);
  why = SicaEditStatus::refused;
  if (grantee < -1 || entries.empty()) return std::nullopt;
  why = SicaEditStatus::failed;
  for (STR e : entries)
    if (const auto p = sica_decode_privilege(e); p && p->first == grantee) return e;
  return std::nullopt;
}

}  // namespace

SicaEdit DBadd_sica_permission(const SICA& area, const sica_permission& permission, std::int32_t grantee) {
  if (grantee < -1) return refused();
  return append(area, SicaSection::privileges, sica_encode_privilege(grantee, permission));
}

SicaEdit DBput_sica_permission(const SICA& area, const sica_permission& permission, std::int32_t grantee) {
  SicaEditStatus why = SicaEditStatus::refused;
  const std::optional<STR> e = privilege_entry(area, grantee, why);
  if (!e) return {why, std::nullopt};
  SICA edited = area;
  sica_splice(edited, SicaSection::privileges, offset_in(area, *e), static_cast<std::int32_t>(e->size()),
              sica_encode_privilege(grantee, permission), 0);
  return done(std::move(edited));
}

SicaEdit DBdelete_sica_permission(const SICA& area, std::int32_t grantee) {
  SicaEditStatus why = SicaEditStatus::refused;
  const std::optional<STR> e = privilege_entry(area, grantee, why);
  if (!e) return {why, std::nullopt};
  return remove_entry(area, SicaSection::privileges, *e);
}

SicaEdit DBadd_sica_trigger(const SICA& area, const sica_trigger& trigger) {
  if (trigger.name.empty() || trigger.run_as.empty() || trigger.program.empty()) return refused();
  sica_trigger entry = trigger;
  entry.state = 0;
  entry.events &= 0xFFFF;
  SICA edited = area;
  sica_splice(edited, SicaSection::triggers, edited.section_offset(SicaSection::triggers), 0,
              sica_encode_trigger(entry), 1);
  edited.set_word(sica_word::event_flags, static_cast<std::int32_t>(edited.event_flags() | trigger.events));
  return done(std::move(edited));
}

SicaEdit DBdelete_sica_trigger(const SICA& area, std::optional<STR> name) {
  const std::vector<STR> entries = area.entries(SicaSection::triggers);
  if (entries.empty()) return refused();
  SICA edited = area;
  if (!name) {
    const std::int32_t from = area.section_offset(SicaSection::triggers);
    std::int32_t length = 0;
    for (STR e : entries) length += static_cast<std::int32_t>(e.size());
    sica_splice(edited, SicaSection::triggers, from, length, {}, -static_cast<int>(entries.size()));
  } else {
    const std::optional<std::size_t> at =
        find_entry(entries, sica_decode_trigger, [&](const sica_trigger& t) { return t.name == *name; });
    if (!at) return refused();
    sica_splice(edited, SicaSection::triggers, offset_in(area, entries[*at]),
                static_cast<std::int32_t>(entries[*at].size()), {}, -1);
  }
  // Another enabled trigger can share the events of the one removed: they stay on.
  set_trigger_bits(edited);
  return done(std::move(edited));
}

SicaEditStatus DBupdate_sica_trigger(SICA& area, std::optional<STR> name, bool disable) {
  const std::vector<STR> entries = area.entries(SicaSection::triggers);
  if (entries.empty()) return SicaEditStatus::refused;
  std::vector<std::int32_t> targets;
  for (STR e : entries) {
    const std::optional<sica_trigger> t = sica_decode_trigger(e);
    if (t && (!name || t->name == *name)) targets.push_back(offset_in(area, e));
    if (t && name && t->name == *name) break;
  }
  if (targets.empty()) return SicaEditStatus::refused;
  for (const std::int32_t at : targets) {
    const std::uint32_t state = static_cast<std::uint32_t>(area.word(at));
    area.set_word(at, static_cast<std::int32_t>(disable ? state | 1 : state & ~1u));
  }
  set_trigger_bits(area);
  return SicaEditStatus::done;
}

}  // namespace kestrune
