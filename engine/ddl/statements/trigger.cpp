// CREATE TRIGGER and DROP TRIGGER:
//   CREATE TRIGGER name {BEFORE | AFTER} {INSERT | UPDATE | DELETE} [OR ...] ON table PROGRAM prog
//   DROP TRIGGER name ON table
// Only the table's owner or an administrator changes its triggers. A trigger runs as the user
// who made it, and its program must be catalogued with 14 arguments; the program's compile
// stamp is recorded, so that a program compiled again is refused until the trigger is made again.

#include <optional>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "ddl/catalog.h"
#include "ddl/parse.h"
#include "ddl/statement.h"
#include "ddl/tables/table_area.h"
#include "ddl/tables/table_files.h"
#include "interp/code/loader.h"
#include "platform/session/unix_calls.h"
#include "sqlcat/area.h"
#include "sqlcat/edit.h"

namespace kestrune::ddl {

namespace {

constexpr int object_magic = 0xACE1;
constexpr int trigger_arguments = 14;

// The table a trigger statement changes, open, with its area; nothing after a warning.
struct TriggerTable {
  std::string name;
  OwnedFile file;
  SICA area;
};

bool open_table(TriggerTable& t, Session& session) {
  const std::optional<std::string> path = table_data_path(session, t.name);
  if (!path || !open_file(t.file, *path)) return false;
  std::optional<SICA> area = read_area(*t.file);
  if (!area) {
    warning(msg::ddl_no_table, t.name);
    return false;
  }
  t.area = std::move(*area);
  if (!session.dba && t.area.owner() != session.user.auth_id) {
    warning(msg::ddl_trigger_owner, t.name);
    return false;
  }
  return true;
}

bool store(TriggerTable& t, SicaEdit edit) {
  if (!edit.ok() || !store_area(*t.file, std::move(*edit.area), true)) {
    warning(msg::ddl_step_failed, t.name, std::string("storing the catalog area"));
    return false;
  }
  return true;
}

bool has_trigger(const SICA& area, const std::string& name) {
  for (const STR entry : area.entries(SicaSection::triggers))
    if (const std::optional<sica_trigger> t = sica_decode_trigger(entry); t && t->name == name) return true;
  return false;
}

// {BEFORE | AFTER} event [OR event ...]: the event bits, slot = event + 3 * timing.
std::uint32_t parse_events(Tokens& tokens) {
  int timing = 0;
  if (tokens.accept("BEFORE"))
    timing = 0;
  else if (tokens.accept("AFTER"))
    timing = 1;
  else
    syntax_error(tokens, "BEFORE or AFTER");
  std::uint32_t events = 0;
  do {
    int event = 0;
    if (tokens.accept("INSERT"))
      event = 0;
    else if (tokens.accept("UPDATE"))
      event = 1;
    else if (tokens.accept("DELETE"))
      event = 2;
    else
      syntax_error(tokens, "INSERT, UPDATE or DELETE");
    events |= 1u << (event + 3 * timing);
  } while (tokens.accept("OR"));
  return events;
}

}  // namespace

Outcome create_trigger(Tokens& tokens, Session& session) {
  sica_trigger trigger;
  trigger.name = parse_name(tokens, "a trigger name");
  trigger.events = parse_events(tokens);
  if (!tokens.accept("ON")) syntax_error(tokens, "ON");
  TriggerTable t;
  t.name = parse_name(tokens, "a table name");
  if (!tokens.accept("PROGRAM")) syntax_error(tokens, "PROGRAM");
  trigger.program = parse_name(tokens, "a program name");
  expect_end(tokens);
  if (!open_table(t, session)) return Outcome::failed;
  if (has_trigger(t.area, trigger.name)) {
    warning(msg::ddl_trigger_exists, t.name, trigger.name);
    return Outcome::failed;
  }
  CataloguedHeader header;
  if (get_catprg_info(trigger.program, header) != 0 || header.magic != object_magic ||
      header.arguments != trigger_arguments) {
    warning(msg::ddl_trigger_program, trigger.program);
    return Outcome::failed;
  }
  trigger.stamp = header.stamp;
  // The trigger runs as the user who makes it, whatever the statement says.
  // A user whose name the system does not know is recorded by number.
  trigger.run_as = !session.user.login.empty() && getpwnam(session.user.login)
                       ? session.user.login
                       : std::to_string(session.user.auth_id);
  return store(t, DBadd_sica_trigger(t.area, trigger)) ? Outcome::done : Outcome::failed;
}

Outcome drop_trigger(Tokens& tokens, Session& session) {
  const std::string name = parse_name(tokens, "a trigger name");
  if (!tokens.accept("ON")) syntax_error(tokens, "ON");
  TriggerTable t;
  t.name = parse_name(tokens, "a table name");
  expect_end(tokens);
  if (!open_table(t, session)) return Outcome::failed;
  if (!has_trigger(t.area, name)) {
    warning(msg::ddl_no_trigger, t.name, name);
    return Outcome::failed;
  }
  return store(t, DBdelete_sica_trigger(t.area, STR(name))) ? Outcome::done : Outcome::failed;
}

bool may_change_triggers(const SICA& area, const Session& session, const std::string& table) {
  if (session.dba || area.owner() == session.user.auth_id) return true;
  warning(msg::ddl_trigger_owner, table);
  return false;
}

}  // namespace kestrune::ddl
