// The trigger lists of SQL tables, and running one trigger.

#include "integrity/triggers.h"

#include <array>
#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "device/input.h"
#include "file/descriptor.h"
#include "integrity/frame.h"
#include "interp/code/loader.h"
#include "interp/machine/program.h"
#include "interp/run/sql_statements.h"
#include "platform/session/logon.h"
#include "sqlcat/area.h"
#include "sqlcat/stored.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

constexpr int trigger_arguments = 14;

// One slot of a list: the trigger of one event and time. The slots of one trigger share its
// statement and, once loaded, its program.
struct TriggerSlot {
  std::string name, owner, program_name;
  std::uint32_t stamp = 0;
  std::shared_ptr<void> statement;
  ProgramRef program;
  std::optional<int> owner_id;  // the owner's user id, once found
  int owner_slot = -1;          // the slot of the same trigger that loads the program; -1 itself
  int running = 0;              // calls of the trigger under way (on its first slot)
  // The arguments of the call under way that is not nested in another (on its first slot): they
  // keep their strings' room from one call to the next.
  std::unique_ptr<std::array<VAR, trigger_arguments>> arguments = nullptr;
};

}  // namespace

// The triggers of one data file: made at the first trigger of a transaction, shared by every
// descriptor of the file in it, and kept by those descriptors while they stay open.
struct TriggerList {
  std::uint64_t device = 0, inode = 0;
  std::string schema, table;
  std::array<TriggerSlot, 6> slots;

  ~TriggerList() {
    SqlClientStatements* client = sql_client_statements_of();
    for (TriggerSlot& slot : slots)
      if (slot.owner_slot < 0 && slot.statement && client) client->release(slot.statement);
  }
};

namespace {

constexpr int object_magic = 0xACE1;
constexpr std::uint32_t events_limit = 4095;  // an entry with a larger event word fills no slot

// Every list that lives, for the program loader's release outside a transaction.
std::vector<std::weak_ptr<TriggerList>>& living_lists() {
  static std::vector<std::weak_ptr<TriggerList>> lists;
  return lists;
}

// The cascade count: rows changed by referential actions around the running triggers.
int cascade_count = 0;

TriggerContext* context() { return TX_active ? TX_active->top->trigger_ctx.get() : nullptr; }

bool same_file(const TriggerList& list, const FDESC& file) {
  return list.device == file.device && list.inode == file.inode;
}

// The file's list on the transaction's chain, null when it has none there.
std::shared_ptr<TriggerList> chained_list(const TriggerContext& ctx, const FDESC& file) {
  for (const std::shared_ptr<void>& set : ctx.program_sets) {
    auto* list = static_cast<TriggerList*>(set.get());
    if (same_file(*list, file)) return {set, list};
  }
  return nullptr;
}

// The list of the file in the transaction: the one another descriptor of the file put on the
// chain, else the descriptor's own kept from an earlier transaction, else one made from the
// catalog area. Null after a warning.
TriggerList* list_of(FDESC& file) {
  TriggerContext* ctx = context();
  if (!ctx) return nullptr;
  if (std::shared_ptr<TriggerList> chained = chained_list(*ctx, file)) {
    if (file.sql_triggers != chained) file.sql_triggers = std::move(chained);
    return file.sql_triggers.get();
  }
  if (file.sql_triggers) {
    // A list kept from an earlier transaction loads its programs again, so that a program
    // compiled since is checked against its trigger's stamp; the loader's cache makes that cheap
    // when it is unchanged.
    for (TriggerSlot& slot : file.sql_triggers->slots) {
      slot.program.reset();
      slot.owner_id.reset();
    }
    ctx->program_sets.push_back(file.sql_triggers);
    return file.sql_triggers.get();
  }
  std::string bytes;
  const SicaReadStatus read = DBreadSICA(file, bytes);
  if (read == SicaReadStatus::unreadable) {
    warning(msg::trigger_area_missing);
    return nullptr;
  }
  std::optional<SICA> decoded;
  if (read == SicaReadStatus::found) decoded = DBdecodeSICA(std::move(bytes));
  if (!decoded || decoded->section_count(SicaSection::triggers) <= 0) {
    warning(msg::trigger_area_missing);
    return nullptr;
  }
  auto list = std::make_shared<TriggerList>();
  list->device = file.device;
  list->inode = file.inode;
  const SICA& area = *decoded;
  list->schema = area.schema_name();
  list->table = area.table_name();
  SqlClientStatements* client = sql_client_statements_of();
  for (const STR entry : area.entries(SicaSection::triggers)) {
    const std::optional<sica_trigger> trigger = sica_decode_trigger(entry);
    if (!trigger || (trigger->state & 1) || trigger->events > events_limit) continue;
    int first = -1;
    for (int slot = 0; slot < 6; ++slot) {
      if (!(trigger->events & (1u << slot))) continue;
      TriggerSlot& s = list->slots[slot];
      s = TriggerSlot{trigger->name, trigger->run_as, trigger->program, trigger->stamp,
                      nullptr,       nullptr,         std::nullopt,     first};
      if (first < 0) {
        s.statement = client ? client->allocate() : nullptr;
        if (!s.statement) {
          warning(msg::trigger_statement_failed);
          return nullptr;
        }
        first = slot;
      } else {
        s.statement = list->slots[first].statement;
      }
    }
  }
  ctx->program_sets.push_back(list);
  file.sql_triggers = list;
  std::vector<std::weak_ptr<TriggerList>>& living = living_lists();
  std::erase_if(living, [](const std::weak_ptr<TriggerList>& l) { return l.expired(); });
  living.push_back(list);
  return list.get();
}

// Loads the slot's program and checks that it is the one the trigger was made with. False after
// the warning.
bool load_program(TriggerSlot& slot) {
  if (slot.program) return true;
  CataloguedHeader header;
  if (get_catprg_info(slot.program_name, header) != 0) {
    warning(msg::trigger_program_missing, slot.program_name);
    return false;
  }
  ProgramRef program;
  int kind = 0;
  if (loadsub(slot.program_name, std::nullopt, program, kind) != 0 || !program) {
    warning(msg::trigger_program_not_loaded, slot.program_name);
    return false;
  }
  if (program->stamp != slot.stamp) {
    warning(msg::trigger_program_changed, slot.program_name);
    return false;
  }
  if (header.magic != object_magic) {
    warning(msg::trigger_program_not_object, slot.program_name);
    return false;
  }
  if (program->argument_count != trigger_arguments) {
    warning(msg::trigger_program_arguments, slot.program_name);
    return false;
  }
  slot.program = std::move(program);
  return true;
}

// What a running trigger changes, put back however it ends.
class TriggerScope {
 public:
  TriggerScope(TriggerContext& ctx, const std::shared_ptr<void>& statement, TriggerContext::Frame frame)
      : ctx_(ctx),
        statement_(statement),
        saved_id_(ATvar[at::id]),
        saved_record_(ATvar[at::record]),
        saved_filename_(ATvar[at::filename]),
        saved_cascade_(cascade_char()),
        saved_user_(DBget_auth_id()),
        saved_cascade_count_(cascade_count) {
    if (SqlClientStatements* client = sql_client_statements_of(); client && statement_)
      client->enter(statement_, saved_statement_);
    frame.level = TX_active ? TX_active->level : 0;
    ctx_.frames.push_back(frame);
    ++ctx_.depth;
    if (saved_cascade_ != ' ' || cascade_count != 0) ++cascade_count;
    set_cascade(' ');
    for (const int slot : {at::id, at::record, at::filename}) str_store(STR(), ATvar[slot]);
  }
  ~TriggerScope() {
    set_auth_id_value(saved_user_);
    cascade_count = saved_cascade_count_;
    set_cascade(saved_cascade_);
    --ctx_.depth;
    ctx_.frames.pop_back();
    ATvar[at::id] = saved_id_;
    ATvar[at::record] = saved_record_;
    ATvar[at::filename] = saved_filename_;
    if (SqlClientStatements* client = sql_client_statements_of(); client && statement_)
      client->leave(saved_statement_);
  }
  TriggerScope(const TriggerScope&) = delete;
  TriggerScope& operator=(const TriggerScope&) = delete;

 private:
  TriggerContext& ctx_;
  std::shared_ptr<void> statement_;
  VAR saved_statement_;
  VAR saved_id_, saved_record_, saved_filename_;
  char saved_cascade_;
  int saved_user_;
  int saved_cascade_count_;
};

constexpr STR event_words[] = {"INSERT", "UPDATE", "DELETE"};

// Makes the trigger's owner the file-access user: a login name, or a user recorded by number.
// The name is looked up once for the list (at its first use in each transaction), not at every
// call.
bool run_as(TriggerSlot& slot) {
  if (!slot.owner_id) {
    const std::string& owner = slot.owner;
    if (DBset_auth_id(owner)) {
      slot.owner_id = DBget_auth_id();
      return true;
    }
    const std::size_t digits = owner.starts_with('-') ? 1 : 0;
    if (owner.size() <= digits || owner.find_first_not_of("0123456789", digits) != std::string::npos)
      return false;
    int number = 0;
    if (std::from_chars(owner.data(), owner.data() + owner.size(), number).ec != std::errc()) return false;
    slot.owner_id = number;
  }
  set_auth_id_value(*slot.owner_id);
  return true;
}

// Lets a program go from every slot that holds it, so that the loader may unload it.
void release_program(const ProgramRef& program) {
  for (const std::weak_ptr<TriggerList>& held : living_lists())
    if (const std::shared_ptr<TriggerList> list = held.lock())
      for (TriggerSlot& slot : list->slots)
        if (slot.program == program) slot.program.reset();
}

}  // namespace

int trigger_nesting() {
  const TriggerContext* ctx = context();
  return ctx ? ctx->depth : 0;
}

std::size_t trigger_lists_in_transaction() {
  const TriggerContext* ctx = context();
  return ctx ? ctx->program_sets.size() : 0;
}

int trigger_run(FDESC& file, int timing, int event, const TriggerRows& rows) {
  TriggerContext* ctx = context();
  if (!ctx) return 0;
  if (ctx->depth >= trigger_depth_limit) {
    warning(msg::trigger_depth_limit, trigger_depth_limit);
    return 1;
  }
  TriggerList* list = list_of(file);
  if (!list) return 1;
  const int number = event + 3 * timing;
  TriggerSlot* slot = &list->slots[number];
  if (slot->name.empty()) return 0;
  TriggerSlot& loader = slot->owner_slot >= 0 ? list->slots[slot->owner_slot] : *slot;
  if (!load_program(loader)) return 1;
  const ProgramRef program = loader.program;
  // A trigger that runs again inside itself (its change changes its own table) takes a statement
  // of its own, since the outer call's is executing.
  SqlClientStatements* client = sql_client_statements_of();
  std::shared_ptr<void> statement = slot->statement;
  struct NestedStatement {
    SqlClientStatements* client;
    std::shared_ptr<void> made;
    TriggerSlot& loader;
    ~NestedStatement() {
      --loader.running;
      if (made && client) client->release(made);
    }
  } nested{client, loader.running > 0 && client ? client->allocate() : nullptr, loader};
  ++loader.running;
  if (nested.made) statement = nested.made;
  // What the program left in its arguments goes when the call ends, as the arguments of a call
  // do; an outermost call's keep their room for the next.
  using Arguments = std::array<VAR, trigger_arguments>;
  struct CallArguments {
    std::unique_ptr<Arguments> made;  // a nested call's own
    Arguments* kept = nullptr;        // else the outermost call's, on the loading slot
    Arguments& vars() { return made ? *made : *kept; }
    ~CallArguments() {
      if (kept)
        for (VAR& argument : *kept) argument.release();
    }
  } call;
  if (loader.running == 1) {
    if (!loader.arguments) loader.arguments = std::make_unique<Arguments>();
    call.kept = loader.arguments.get();
  } else {
    call.made = std::make_unique<Arguments>();
  }
  Arguments& arguments = call.vars();
  int result = 0;
  // Argument 14 says which referential action, if any, the trigger runs inside.
  const char outer_cascade = cascade_char();
  {
    TriggerScope scope(
        *ctx, statement,
        {0, list->schema, list->table, rows.new_key, rows.new_record, rows.old_key, rows.old_record});
    const STR texts[] = {slot->name,
                         list->schema,
                         list->table,
                         event_words[event],
                         timing == trigger_time::before ? STR("BEFORE") : STR("AFTER"),
                         rows.new_key,
                         rows.new_record,
                         rows.old_key,
                         rows.old_record,
                         rows.other_key,
                         rows.other_kind};
    for (std::size_t i = 0; i < std::size(texts); ++i) arguments[i].store_string(texts[i]);
    arguments[11].store_integer(ctx->depth);
    arguments[12].store_integer(cascade_count);
    arguments[13].store_string(outer_cascade == 'U'   ? STR("UPDATE")
                               : outer_cascade == 'D' ? STR("DELETE")
                                                      : STR());
    if (!run_as(loader)) {
      warning(msg::trigger_owner_unknown, slot->owner);
      return 1;
    }
    std::array<VAR*, trigger_arguments> bound{};
    for (std::size_t i = 0; i < arguments.size(); ++i) bound[i] = &arguments[i];
    const int level = TX_active ? TX_active->level : 0;
    const std::optional<int> failed =
        run_in_layer(LayerKind::client_program, [&] { (void)execute(program, 0, nullptr, bound, false); });
    const bool diagnostics = client && statement && client->has_diagnostics(statement.get());
    if (diagnostics) client->diagnostics_to_engine(statement.get());
    if (failed) {
      warning(msg::trigger_program_failed, slot->program_name);
      result = 1;
    } else if (diagnostics) {
      result = 1;
    } else if ((TX_active ? TX_active->level : 0) != level) {
      warning(msg::trigger_left_transaction);
      result = 1;
    }
  }
  if (result == 0 && timing == trigger_time::before && event != trigger_event::remove)
    rows.new_record = str_load(arguments[6]).take();
  return result;
}

void plug_triggers() {
  set_program_release_hook(release_program);
  // A trigger runs inside another user's change: it may not stop to ask the terminal.
  trigger_running = [] { return trigger_nesting() > 0; };
}

}  // namespace kestrune
