// The SQL state of an open SQL table: its area, the user's rights and the column flags.

#include "sqlcat/state.h"

#include <algorithm>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "platform/home.h"
#include "platform/session/logon.h"
#include "platform/session/unix_calls.h"
#include "sqlcat/revisions.h"
#include "sqlcat/stored.h"

namespace kestrune {

namespace {

CheckProgramLoader program_loader = nullptr;

constexpr STR users_table = "ZE_USERS";

// The path names the users table itself when one of its components begins with "ZE_USERS".
bool is_users_table(STR path) {
  std::size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && (path[at] == '/' || path[at] == '\\')) ++at;
    const std::size_t end = path.find_first_of("/\\", at);
    const STR component = path.substr(at, end == STR::npos ? STR::npos : end - at);
    if (component.starts_with(users_table)) return true;
    if (end == STR::npos) break;
    at = end;
  }
  return false;
}

std::uint32_t rights_from(const sica_permission& p) {
  std::uint32_t rights = (p.privileges & sica_privilege::select) ? sql_right::select : 0;
  if (p.privileges & sica_privilege::delete_) rights |= sql_right::delete_;
  if ((p.privileges & sica_privilege::insert) && (p.privileges & sica_privilege::update))
    rights |= sql_right::change;
  if (p.privileges & sica_privilege::update) rights |= sql_right::update;
  if (p.privileges & sica_privilege::insert) rights |= sql_right::insert;
  if (!p.update_columns.empty()) rights |= sql_right::update_columns;
  return rights;
}

// A missing users table, or one that cannot be opened, makes nobody an administrator.
bool registered_dba(const SqlUser& user) {
  if (user.login.empty()) return false;
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) return false;
  int status = 0;
  const OwnedFile users = OwnedFile::open(std::string(*home) + "/sql/catalog/" + std::string(users_table),
                                          status, open_flag::closable | open_flag::sql_optional);
  if (!users) return false;
  return user_in_ze_users(*users, user.login);
}

std::uint32_t column_flags(const sica_column& c) {
  std::uint32_t flags = 0;
  if (!(c.flags & sica_column_flag::multivalued)) flags |= sql_column_flag::single_valued;
  if (c.flags & sica_column_flag::not_null) flags |= sql_column_flag::not_null;
  if (c.flags & sica_column_flag::not_empty) flags |= sql_column_flag::not_empty;
  if (c.flags & sica_column_flag::unique) flags |= sql_column_flag::unique;
  if (c.flags & sica_column_flag::row_unique) flags |= sql_column_flag::row_unique;
  const auto type = static_cast<std::int16_t>(c.sql_type);
  const bool text_or_bits = type == 2 || type == 6 || (type >= 11 && type <= 14);
  if (!text_or_bits) flags |= sql_column_flag::number;
  return flags;
}

void merge_columns(std::vector<std::int16_t>& into, const std::vector<std::int16_t>& from) {
  for (std::int16_t n : from)
    if (std::find(into.begin(), into.end(), n) == into.end()) into.push_back(n);
}

}  // namespace

void set_check_program_loader(CheckProgramLoader loader) { program_loader = loader; }

SqlUser current_sql_user() {
  SqlUser user;
  user.auth_id = DBget_auth_id();
  if (const std::optional<UserEntry> entry = getpwuid(user.auth_id)) user.login = entry->name;
  return user;
}

PermissionStatus DBget_sica_permission(const SICA& area, std::int32_t grantee, sica_permission& out) {
  if (grantee < -1) return PermissionStatus::bad_grantee;
  const std::vector<STR> entries = area.entries(SicaSection::privileges);
  if (entries.empty()) return PermissionStatus::no_entries;
  for (STR e : entries) {
    auto decoded = sica_decode_privilege(e);
    if (decoded && decoded->first == grantee) {
      out = std::move(decoded->second);
      return PermissionStatus::found;
    }
  }
  return PermissionStatus::no_grantee;
}

std::optional<sica_permission> sica_load_perms(const SICA& area, const SqlUser& user) {
  const std::optional<std::int32_t> sum = DBcsumSICA(area.bytes(), area.size());
  if (!sum || *sum != area.word(sica_word::checksum)) return std::nullopt;
  sica_permission merged;
  if (DBget_sica_permission(area, -1, merged) != PermissionStatus::found) merged = {};
  merged.owner = area.owner() == user.auth_id ? 1 : 0;
  sica_permission own;
  if (user.auth_id >= 0 && DBget_sica_permission(area, user.auth_id, own) == PermissionStatus::found) {
    merged.privileges |= own.privileges & 0xFFF;
    merge_columns(merged.update_columns, own.update_columns);
    merge_columns(merged.reference_columns, own.reference_columns);
    merge_columns(merged.grant_update_columns, own.grant_update_columns);
    merge_columns(merged.grant_reference_columns, own.grant_reference_columns);
  }
  return merged;
}

bool user_in_ze_users(FDESC& users, STR login) {
  if (login.empty()) return false;
  int status = 0;
  const std::string record = DBread(users, login, status);
  return status == read_status::found && record.starts_with("YES");
}

void sica_state_build(sql_state& state) {
  const SICA& area = state.area;
  state.data_column_flags.assign(std::max(0, area.word(sica_word::last_column)), 0);
  state.key_column_flags.assign(std::max(0, area.key_column_count()), 0);
  state.unique_data_columns.clear();
  state.data_columns.clear();
  for (STR e : area.entries(SicaSection::columns)) {
    const std::optional<sica_column> c = sica_decode_column(e);
    if (!c) continue;
    const bool key = c->flags & sica_column_flag::key_part;
    if (!key && (c->flags & sica_column_flag::unique)) state.unique_data_columns.push_back(*c);
    if (!key) state.data_columns.push_back(*c);
    std::vector<std::uint32_t>& flags = key ? state.key_column_flags : state.data_column_flags;
    const int number = key ? c->key_position : c->column_number;
    if (number < 1) continue;
    if (static_cast<std::size_t>(number) > flags.size()) flags.resize(number, 0);
    flags[number - 1] = column_flags(*c);
  }
  state.checks.clear();
  state.check_programs.clear();
  for (STR e : area.entries(SicaSection::checks))
    if (std::optional<sica_constraint> c = sica_decode_check(e)) {
      state.check_programs.push_back(program_loader ? program_loader(c->compiled) : nullptr);
      state.checks.push_back(std::move(*c));
    }
  state.uniques.clear();
  for (STR e : area.entries(SicaSection::uniques))
    if (std::optional<sica_uniquec> u = sica_decode_unique(e)) state.uniques.push_back(std::move(*u));
  state.refers.clear();
  for (STR e : area.entries(SicaSection::refers))
    if (std::optional<sica_refer> r = sica_decode_refer(e)) state.refers.push_back(std::move(*r));
  state.assoc_key_groups.clear();
  for (STR e : area.entries(SicaSection::assocs)) {
    const std::optional<sica_assoc> a = sica_decode_assoc(e);
    if (!a || a->roles.find('2') == std::string::npos) continue;
    AssocKeyGroup group{a->name, {}};
    const std::vector<int> members = a->member_numbers();
    for (std::size_t i = 0; i < members.size() && i < a->roles.size(); ++i)
      if (a->roles[i] == '2') group.columns.push_back(static_cast<std::int16_t>(members[i]));
    state.assoc_key_groups.insert(state.assoc_key_groups.begin(), std::move(group));
  }
  state.built = true;
}

namespace {

struct UserRights {
  std::uint32_t rights = 0;
  bool dba = false;
};

// The rights of `user` on a table not open to every user: the owner holds every right, a
// registered administrator too (except on the users table itself), anyone else what the
// privileges grant.
UserRights user_rights(const sql_state& state, const FDESC& file, const SqlUser& user) {
  if (state.privileges.owner == 1) return {sql_right::all, false};
  if (!is_users_table(file.path()) && registered_dba(user)) return {sql_right::all, true};
  return {rights_from(state.privileges), false};
}

std::uint32_t rights_as_opened(std::uint32_t rights, const FDESC& file) {
  return file.writable() ? rights : rights & ~(sql_right::change | sql_right::delete_);
}

// Whether `kept`, the state a descriptor opened again still holds, is what a new state would be:
// made from the same stored bytes, decoded the same way, for the same user, with the same
// rights, and with its checks on.
bool still_right(const sql_state& kept, STR stored, const FDESC& file, const SqlUser& user,
                 bool unrestricted) {
  if (kept.checks_off || kept.stored != stored || kept.converted != (Convertsica != 0) ||
      kept.user.auth_id != user.auth_id || kept.user.login != user.login)
    return false;
  if (unrestricted) return kept.rights == rights_as_opened(sql_right::all, file);
  if (!kept.built) return false;
  const UserRights now = user_rights(kept, file, user);
  return now.rights != 0 && now.dba == kept.dba && rights_as_opened(now.rights, file) == kept.rights;
}

SicaOpenResult open_from(FDESC& file, std::string stored, int mode, const SqlUser& user) {
  SicaOpenResult result;
  const auto stored_length = static_cast<std::int32_t>(stored.size());
  std::string kept_bytes = stored;
  std::optional<SICA> area = DBdecodeSICA(std::move(stored));
  if (!area) return result;
  std::optional<sica_permission> privileges = sica_load_perms(*area, user);
  if (!privileges) return result;

  auto state = std::make_unique<sql_state>();
  state->stored_length = stored_length;
  state->stored = std::move(kept_bytes);
  state->converted = Convertsica != 0;
  state->revision = sica_last_revision;
  state->from_revision0 = sica_upgraded_from_revision0;
  state->user = user;
  state->privileges = std::move(*privileges);
  state->area = std::move(*area);
  if (state->area.owner() == sica_owner_everyone) {
    state->rights = sql_right::all;
    result.unrestricted = true;
    result.state = std::move(state);
    return result;
  }
  const bool users = is_users_table(file.path());
  const UserRights rights = user_rights(*state, file, user);
  state->rights = rights.rights;
  state->dba = rights.dba;
  if (state->rights == 0 && (users || !(mode & sica_open_mode::keep_state))) {
    if (mode == 0) warning(msg::not_permitted);
    return result;
  }
  // Built whatever the rights: rights a view grants later are checked against these flags.
  sica_state_build(*state);
  result.state = std::move(state);
  return result;
}

}  // namespace

SicaOpenResult sica_open(FDESC& file, int mode, const SqlUser& user) {
  std::string stored;
  if (DBreadSICA(file, stored) != SicaReadStatus::found) return {};
  return open_from(file, std::move(stored), mode, user);
}

bool sql_table_open_state(FDESC& file, int flags) {
  // The state of the descriptor's last open, when it is opened again; it goes unless it is kept.
  const bool was_unrestricted = !file.sql && file.sql_unrestricted;
  std::shared_ptr<sql_state> kept = was_unrestricted ? std::move(file.sql_unrestricted) : std::move(file.sql);
  file.sql.reset();
  file.sql_unrestricted.reset();
  file.sql_rights = 0;
  file.sql_events = 0;
  int mode = 0;
  if (flags & open_flag::sql_optional) mode |= sica_open_mode::quiet;
  if (flags & open_flag::sql_keep_state) mode |= sica_open_mode::keep_state;
  const SqlUser user = current_sql_user();
  // The count is taken before the area is read: a change made after it moves it again. While it
  // stands since the kept state's bytes were read, the file stores those bytes still. The area
  // lives in blocks of its own, which only a write of the area or of the file's blocks changes:
  // records this process writes or deletes, held by its transaction until the commit writes
  // them, leave it as it was.
  const std::optional<std::uint64_t> count = file_blocks_change_count(file);
  const bool area_unchanged = kept && count && kept->stored_count == count;
  std::string stored;
  if (!area_unchanged && DBreadSICA(file, stored) != SicaReadStatus::found) return false;
  const bool unrestricted = kept && was_unrestricted && kept->area.owner() == sica_owner_everyone;
  if (kept &&
      still_right(*kept, area_unchanged ? STR(kept->stored) : STR(stored), file, user, unrestricted)) {
    kept->stored_count = count;
    // The decode it stands for leaves what a decode of its bytes would.
    sica_last_revision = kept->revision;
    sica_upgraded_from_revision0 = kept->from_revision0;
    file.sql_events = kept->area.event_flags();
    file.sql_rights = kept->rights;
    (unrestricted ? file.sql_unrestricted : file.sql) = std::move(kept);
    return true;
  }
  // Bytes not read again are those the kept state was made from, which the file still stores.
  if (area_unchanged) stored = kept->stored;
  kept.reset();
  SicaOpenResult opened = open_from(file, std::move(stored), mode, user);
  if (!opened.state) return false;
  opened.state->stored_count = count;
  file.sql_events = opened.state->area.event_flags();
  opened.state->rights = rights_as_opened(opened.state->rights, file);
  file.sql_rights = opened.state->rights;
  if (opened.unrestricted)
    file.sql_unrestricted = std::move(opened.state);
  else
    file.sql = std::move(opened.state);
  return true;
}

void sql_state_flag_set(sql_state* state) {
  if (state) state->checks_off = true;
}

std::uint32_t sql_rights(const sql_state* state) { return state ? state->rights : sql_right::all; }

bool sql_may_select(const sql_state* state) { return (sql_rights(state) & sql_right::select) != 0; }

}  // namespace kestrune
