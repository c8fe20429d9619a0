// Rights through a view: a table that a view's query names is used with the rights of the view's
// owner, who must hold them with grant option unless the owner is the user running the
// statement. The user's own rights on the base table do not decide.

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "exec/view/view_internal.h"
#include "file/descriptor.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "platform/home.h"
#include "platform/session/unix_calls.h"
#include "sqlcat/state.h"

namespace kestrune {

namespace {

// A catalog privilege and the right it gives, plain and with grant option.
struct PrivilegeRight {
  std::uint32_t plain, grantable, right;
};
constexpr PrivilegeRight privilege_rights[] = {
    {0x1, 0x40, sql_right::select},
    {0x2, 0x80, sql_right::insert},
    {0x4, 0x100, sql_right::delete_},
    {0x8, 0x200, sql_right::update},
};

// Whether user number `owner` is registered as an administrator in the users table.
bool owner_is_administrator(std::int32_t owner) {
  const std::optional<UserEntry> user = getpwuid(owner);
  const std::optional<std::string_view> home = getzehome(0);
  if (!user || !home) return false;
  int status = 0;
  const OwnedFile users = OwnedFile::open(std::string(*home) + "/sql/catalog/ZE_USERS", status,
                                          open_flag::closable | open_flag::sql_optional);
  // A users table that cannot be opened makes the check go on without it.
  return users && user_in_ze_users(*users, user->name);
}

// The kind of the statement that names the outermost view.
query_stmt_kind outermost_kind(const QueryStatement& view_query) {
  const QueryStatement* statement = &view_query;
  while (statement->outer && statement->top() && statement->top()->view_cursor_for_table)
    statement = statement->outer;
  return statement->kind();
}

// The right a statement kind needs, with the refusal that names the table.
int refuse(query_stmt_kind kind, const table_ref& table) {
  switch (kind) {
    case query_stmt_kind::insert_query:
    case query_stmt_kind::insert_values: warning(msg::sql_no_insert_right, table.display_name); break;
    case query_stmt_kind::delete_: warning(msg::sql_no_delete_right, table.display_name); break;
    case query_stmt_kind::update: warning(msg::sql_no_update_right, table.display_name); break;
    default: warning(msg::not_permitted); break;
  }
  return -1;
}

std::uint32_t needed_right(query_stmt_kind kind) {
  switch (kind) {
    case query_stmt_kind::insert_query:
    case query_stmt_kind::insert_values: return sql_right::insert;
    case query_stmt_kind::delete_: return sql_right::delete_;
    case query_stmt_kind::update: return sql_right::update;
    default: return sql_right::select;
  }
}

}  // namespace

void sql_privilege_bits(std::uint32_t& word, const sica_permission& record, bool owner_is_user) {
  for (const PrivilegeRight& p : privilege_rights)
    if (record.privileges & (owner_is_user ? p.plain : p.grantable)) word |= p.right;
  const bool column_list =
      owner_is_user ? !record.update_columns.empty() : !record.grant_update_columns.empty();
  if (column_list && (word & sql_right::update)) word |= sql_right::update_columns;
}

int sql_check_privilege(QueryStatement& view_query, table_ref& table) {
  view_state* view = view_being_opened();
  if (!view || !view_query.top() || !view_query.top()->view_cursor_for_table) return 0;
  sql_state* base = table.open_file ? table.open_file->sql.get() : nullptr;
  sql_state* holder = view->table && view->table->open_file ? view->table->open_file->sql.get() : nullptr;
  // A base table that is no SQL table has no rights to grant: every user holds them all.
  if (!base) return 0;
  const std::int32_t owner = holder ? holder->area.owner() : sica_owner_everyone;
  const bool base_open = base->area.owner() == sica_owner_everyone;
  const bool view_open = !holder || owner == sica_owner_everyone;
  if (base->area.owner() == owner) {
    if (!base_open && !view_open) base->rights |= holder->rights;
    return 0;
  }
  if (base_open || view_open) return 0;
  const bool owner_is_user = owner == current_sql_user().auth_id;
  if (owner_is_administrator(owner)) {
    base->rights |= holder->rights;
    return 0;
  }
  const query_stmt_kind kind = outermost_kind(view_query);
  std::uint32_t word = 0;
  for (const std::int32_t grantee : {-1, owner}) {
    sica_permission record;
    if (DBget_sica_permission(base->area, grantee, record) == PermissionStatus::found)
      sql_privilege_bits(word, record, owner_is_user);
  }
  if (!(word & needed_right(kind))) return refuse(kind, table);
  // An UPDATE the owner may make only to some columns is limited so through the view too.
  if (kind == query_stmt_kind::update && (word & sql_right::update_columns))
    holder->rights |= sql_right::update_columns;
  const bool changes = needed_right(kind) != sql_right::select;
  base->rights = changes ? word | sql_right::change | sql_right::select : word;
  return 0;
}

}  // namespace kestrune
