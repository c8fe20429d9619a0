// Execution levels. A level saves the caller's registers, binds its variable table and runs the
// loop; whatever way it ends (RETURN, STOP, a fatal error unwinding past it) the guard puts the
// caller's registers back and clears what a level owns.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "device/keys.h"
#include "device/print_channel.h"
#include "file/open_switches.h"
#include "fileorg/directory/records.h"
#include "interp/machine/common.h"
#include "interp/machine/level.h"
#include "interp/machine/program.h"
#include "interp/machine/registers.h"
#include "interp/machine/stop.h"
#include "interp/run/debugger.h"
#include "interp/run/sentences.h"

namespace kestrune {

Level* Domain = nullptr;
bool (*variables_bound)(const VAR* first, const VAR* last) = nullptr;
Level* Stack = nullptr;

std::int64_t Level::code_offset() const {
  if (program == nullptr || program->code.empty()) return 0;
  return pc - program->code.data();
}

namespace {

// The registers a level saves for its caller.
class SavedRegisters {
 public:
  SavedRegisters()
      : pc_(pc),
        opword_(opword),
        vartab_(Vartab),
        col1_(col1_pos),
        col2_(col2_pos),
        domain_(Domain),
        stack_(Stack) {}
  ~SavedRegisters() {
    pc = pc_;
    opword = opword_;
    Vartab = vartab_;
    col1_pos = col1_;
    col2_pos = col2_;
    Domain = domain_;
    Stack = stack_;
  }
  SavedRegisters(const SavedRegisters&) = delete;
  SavedRegisters& operator=(const SavedRegisters&) = delete;

 private:
  const std::uint16_t* pc_;
  std::uint16_t opword_;
  VAR** vartab_;
  std::int32_t col1_, col2_;
  Level* domain_;
  Level* stack_;
};

// What the end of a level clears, however it ends.
class LevelEndGuard {
 public:
  ~LevelEndGuard() {
    if (output_switches.page_pause_level >= ALLlevel + 1) output_switches.page_pause_level = 0;
    DFswitch = 0;
    CPtype1 = 0;
  }
};

// The storage of levels that ended: their locals, unassigned again, and the room of their
// variable tables. A program entered over and over (a compiled item run for every record, a
// subroutine called in a loop) takes one and allocates nothing for its variables.
struct LevelStorage {
  std::vector<VAR> locals;
  std::vector<VAR*> vartab;
};
std::vector<LevelStorage> spare_storage;
constexpr std::size_t spare_storage_limit = 16;
constexpr std::size_t spare_locals_limit = 256;  // a larger level gives its storage back

void take_storage(Level& level) {
  if (spare_storage.empty()) return;
  level.locals = std::move(spare_storage.back().locals);
  level.vartab = std::move(spare_storage.back().vartab);
  spare_storage.pop_back();
}

// Gives the level's storage back once the level is over, however it ends. Every local lets go
// of its value here, as the level's end would, so the next level finds them unassigned; a
// string keeps its room, so that the next level's texts of the same size need no allocation.
class StorageReturn {
 public:
  explicit StorageReturn(Level& level) : level_(level) {}
  ~StorageReturn() {
    // Nothing outside keeps the address of a variable that goes.
    for (const std::function<void()>& release : level_.bindings) release();
    level_.bindings.clear();
    std::vector<VAR>& locals = level_.locals;
    if (spare_storage.size() >= spare_storage_limit || locals.size() > spare_locals_limit) return;
    for (VAR& v : locals) {
      if (v.is_array_element()) {
        // A mark that a release keeps: only a new variable is without it.
        std::destroy_at(&v);
        std::construct_at(&v);
        continue;
      }
      v.release();
      v.set_reuse(false);
    }
    level_.vartab.clear();
    spare_storage.push_back({std::move(locals), std::move(level_.vartab)});
  }
  StorageReturn(const StorageReturn&) = delete;
  StorageReturn& operator=(const StorageReturn&) = delete;

 private:
  Level& level_;
};

// A level's debugger environment goes with it; a program run from the command level takes
// every environment and any stop asked for with it.
class DebuggerGuard {
 public:
  DebuggerGuard(const Level& level, bool top) : level_(level), top_(top) {}
  ~DebuggerGuard() {
    if (RAID_FLG == 0) return;
    if (top_)
      raid_pop_all();
    else
      RAIDpop_env(&level_);
  }
  DebuggerGuard(const DebuggerGuard&) = delete;
  DebuggerGuard& operator=(const DebuggerGuard&) = delete;

 private:
  const Level& level_;
  bool top_;
};

void bind_variables(Level& level, std::span<VAR* const> arguments) {
  const Program& program = *level.program;
  take_storage(level);
  level.locals.resize(program.local_count);
  level.vartab.reserve(program.operand_count());
  level.vartab.push_back(nullptr);
  for (VAR& local : level.locals) level.vartab.push_back(&local);
  for (VAR* argument : arguments) level.vartab.push_back(argument);
  bind_common(level);
  for (const VAR& constant : program.constants) level.vartab.push_back(const_cast<VAR*>(&constant));
}

}  // namespace

int execute(const ProgramRef& program, int pass, std::optional<std::string>* next,
            std::span<VAR* const> arguments, bool main) {
  if (arguments.size() != program->argument_count)
    fatal(msg::argument_count_differs, program->name, static_cast<int>(program->argument_count),
          static_cast<int>(arguments.size()));
  LevelEndGuard end_guard;
  Level level;
  level.program = program;
  level.pass = pass;
  level.main = main;
  level.caller = Domain;
  const StorageReturn storage_return(level);
  const DebuggerGuard debugger_guard(level, main && !program->is_itype && ALLlevel == 0);
  bind_variables(level, arguments);

  SavedRegisters saved;
  if (Domain) Domain->resume_offset = Domain->code_offset();
  Stack = Domain;
  Domain = &level;
  Vartab = level.vartab.data();
  pc = program->code.data();
  col1_pos = 0;
  col2_pos = 0;
  {
    Layer layer(LayerKind::basic_program, &level);
    try {
      run_loop();
    } catch (const FatalUnwind& unwind) {
      if (unwind.status != stop_unwind || !main) throw;
      if (pending_chain) level.chained = std::exchange(pending_chain, std::nullopt);
    }
  }
  // A program that ended at the command level leaves the terminal's own key bindings.
  if (main && !program->is_itype && ALLlevel == 0) sinit();
  if (level.chained) {
    if (next) *next = std::move(level.chained);
    return static_cast<int>(LevelEnd::chained);
  }
  return static_cast<int>(LevelEnd::normal);
}

}  // namespace kestrune
