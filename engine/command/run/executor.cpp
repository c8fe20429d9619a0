// The command executor: a sentence's first word is looked up in VOC and its record decides what
// runs. Keywords and stored sentences rewrite the sentence and look again; verbs, paragraphs and
// menus run; every path ends in the same clean-up, also when a fatal error unwinds through.

#include <array>
#include <filesystem>
#include <string>
#include <utility>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "base/time/dates.h"
#include "base/values/at_variables.h"
#include "command/dispatch.h"
#include "command/proc/proc.h"
#include "command/run/menus.h"
#include "command/run/program_run.h"
#include "command/session/prompts.h"
#include "command/session/session.h"
#include "command/session/stack.h"
#include "command/session/words.h"
#include "conv/text/translation.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "file/access/keyfile.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "interp/code/gci.h"
#include "interp/code/loader.h"
#include "interp/machine/common.h"
#include "interp/machine/program.h"
#include "interp/run/debugger.h"
#include "lock/records/release.h"
#include "os/process/process.h"
#include "record/files/kept_records.h"
#include "record/files/open_by_name.h"
#include "record/files/read_lock.h"
#include "record/select/select.h"
#include "sqlapi/calls/server.h"
#include "statements/file_values.h"
#include "txn/transaction.h"

namespace kestrune {

std::string Lcommand;
std::string verb_option_text;
bool os_output_flag = false;

namespace {

// The unwind of a CALL whose procedure program could not be loaded, its reasons already queued.
constexpr int procedure_not_loaded = 909015;

// Substitutions that may follow one another without anything running.
constexpr int substitution_limit = 100;

// WARNINGS OFF: the setting outlasts the command.
constexpr int warnings_off = 4;

constexpr std::size_t lcommand_limit = 255;

// Set by a paragraph for the `clexec` of its next line.
bool line_of_paragraph = false;

std::optional<std::string> read_voc(STR word) {
  // A word longer than any id of the VOC is not one of its words: no read, no warning.
  if (word.empty() || (VOC.max_key > 0 && word.size() > static_cast<std::size_t>(VOC.max_key)))
    return std::nullopt;
  // The records of the sentences' first words are kept for the next sentences while the VOC's
  // count stands.
  return read_kept(VOC, word);
}

std::string field_of(STR record, int field) { return dyn_extract(record, field, 0, 0); }

// The record of the sentence's first word. A word missing as written is tried in upper case,
// then with "-" as "."; each try changes the word in the sentence, so that the verb sees the
// word it was found by.
std::optional<std::string> find_first_word(std::string& sentence) {
  const std::size_t length = first_word(sentence).size();
  if (std::optional<std::string> record = read_voc(STR(sentence).substr(0, length))) return record;
  std::string word = sentence.substr(0, length);
  if (word.size() >= 2 && word[0] == '*' && sentence.find_first_of(" \t") == std::string::npos)
    return std::nullopt;
  ltu(word);
  sentence.replace(0, length, word);
  if (std::optional<std::string> record = read_voc(word)) return record;
  for (char& c : word)
    if (c == '-') c = '.';
  sentence.replace(0, length, word);
  return read_voc(word);
}

void run_sentences(CommandRun& run);

// A catalogued program named by its catalogue name alone. A sentence it hands back is run next.
void run_direct_program(CommandRun& run, const std::string& word) {
  std::string path, directory;
  int kind = 0;
  if (findgci(word) == 0 && read_catalog_program(word, path, directory, kind) != 0) {
    ilprompt_expand(run.sentence, PromptFraming::as_is);
    return;
  }
  str_store(run.sentence, ATvar[at::sentence]);
  exec_unload_common();
  std::optional<std::string> next;
  const int saved_flavour = Flavor;
  if (Flavor == 0) Flavor = VFlavor;
  // At the command level the program's select list 0 and unread DATA end with it, whether it
  // ends normally or by STOP and the like.
  const auto end_at_command_level = [] {
    if (command_level() != 0) return;
    SELclose(Select[0]);
    (void)DATAclear();
  };
  try {
    Layer layer(LayerKind::verb);
    set_return_code(run_catalogued(word, next));
  } catch (const FatalUnwind& unwind) {
    Flavor = saved_flavour;
    if (unwind.status != unwind_code::normal_end) throw;
    end_at_command_level();
    return;
  }
  Flavor = saved_flavour;
  if (!next) {
    end_at_command_level();
    return;
  }
  run.sentence = std::move(*next);
  run_sentences(run);
}

// The procedure of an SQL CALL cannot be had: the CALL fails, with the loader's reasons when it
// has queued them and with its own message otherwise.
[[noreturn]] void procedure_program_missing(const std::string& name) {
  if (sql_error_queue().count > 0) fatal_error(procedure_not_loaded);
  fatal(msg::procedure_program_missing, name);
}

// The procedure of an SQL CALL that VOC does not name: a program of the BP file, loaded from
// its object file. A sentence it hands back is run next.
void run_procedure_program(CommandRun& run, const std::string& word) {
  str_store(run.sentence, ATvar[at::sentence]);
  const ProgramKeywords keywords = program_keywords(run.sentence);
  const PrinterScope printer(keywords.printer);
  if (!keywords.keep_common) exec_unload_common();
  const DebugOnFatalScope debugging(keywords.debug_on_fatal);
  const std::string name = word.substr(0, 63);
  const KeyFile object_file = DBkeyfile(VOC, "", "BP.O");
  if (!object_file.path || object_file.path->empty()) fatal(msg::no_object_file, "BP", "BP");
  if (name.find('/') != std::string::npos || name == "." || name == "..") procedure_program_missing(name);
  const std::string path = *object_file.path + "/" + name;
  if (!std::filesystem::is_regular_file(path)) procedure_program_missing(name);
  std::optional<std::string> next;
  try {
    Layer layer(LayerKind::verb);
    if (run_object_file(name, path, *object_file.path, next) != 0) procedure_program_missing(name);
  } catch (const FatalUnwind& unwind) {
    if (unwind.status != unwind_code::normal_end) throw;
    return;
  }
  if (!next) return;
  run.sentence = std::move(*next);
  run_sentences(run);
}

// A first word that VOC does not have: a comment, a request for an explanation, or an error.
void word_missing(CommandRun& run) {
  const std::string word(first_word(run.sentence));
  if (word.size() >= 2 && word[0] == '*' && run.sentence.find_first_of(" \t") == std::string::npos) {
    // A catalogued program named directly.
    run_direct_program(run, word);
    return;
  }
  if (word[0] == '*') {
    ilprompt_expand(run.sentence, PromptFraming::as_is);
    return;
  }
  if (word[0] == '?') {
    verb_explain(STR(run.sentence).substr(1));
    return;
  }
  ilprompt_expand(run.sentence, PromptFraming::as_is);
  if (in_procedure_call() && !(output_switches.exec_mode_flags & exec_mode::procedure_acted)) {
    run_procedure_program(run, word);
    return;
  }
  (void)warning(msg::word_not_in_voc, word);
  set_return_code(-1);
}

// Runs sentences until one has run: substitutions send the executor round again.
void run_sentences(CommandRun& run) {
  for (;;) {
    std::string& sentence = run.sentence;
    const std::size_t start = sentence.find_first_not_of(" \t");
    sentence.erase(0, start == std::string::npos ? sentence.size() : start);
    if (case_upper_count == 2) ltu(sentence);
    if (sentence.empty()) return;
    // A line that holds only a "--" comment runs nothing.
    if (sentence.starts_with("--")) return;
    Lcommand = sentence_masked(sentence).substr(0, lcommand_limit);
    const std::optional<std::string> record = find_first_word(sentence);
    if (!record) {
      word_missing(run);
      return;
    }
    const std::string word(first_word(sentence));
    if (dispatch_record(run, word, *record) == Next::done) return;
  }
}

// A keyword: its field 3, when it has one, replaces the word.
Next run_keyword(CommandRun& run, STR word, const std::string& record) {
  const std::string text = field_of(record, 3);
  if (text.empty()) {
    // A lone "*" is a comment; a lone "?" too, since it is the keyword of SQL parameters.
    if (word != "*" && word != "?") {
      (void)warning(msg::not_executable, word);
      set_return_code(-1);
      return Next::done;
    }
    ilprompt_expand(run.sentence, PromptFraming::as_is);
    return Next::done;
  }
  if (!count_substitution(run, word)) return Next::done;
  ilprompt_expand(run.sentence, PromptFraming::as_is);
  std::string replaced = text + std::string(after_first_word(run.sentence));
  if (!run.typed) run.typed = run.sentence;
  run.sentence = std::move(replaced);
  return Next::sentence;
}

// A stored sentence: field 2, with its continuation lines, replaces the word.
Next run_stored_sentence(CommandRun& run, STR word, const std::string& record) {
  if (dcount(record, STR(&mark::field, 1)) < 2) {
    run.sentence.clear();
    return Next::done;
  }
  if (!count_substitution(run, word)) return Next::done;
  ilprompt_expand(run.sentence, PromptFraming::as_is);
  std::string text;
  for (int field = 2;; ++field) {
    std::string line = field_of(record, field);
    const bool continues = !line.empty() && line.back() == '_';
    if (continues) line.back() = ' ';
    text += line;
    if (!continues || field >= dcount(record, STR(&mark::field, 1))) break;
  }
  run.sentence = text + std::string(after_first_word(run.sentence));
  return Next::sentence;
}

// A menu: field 2 the file, field 3 its record. Each chosen sentence runs as a command of its
// own; the menu is shown again after it, until it is left.
Next run_menu(CommandRun& run, const std::string& record) {
  ilprompt_expand(run.sentence, PromptFraming::as_is);
  const std::string file_name = field_of(record, 2);
  const std::string menu_id = field_of(record, 3);
  const std::optional<std::string> menu = read_in_voc_file(VOC, file_name, menu_id);
  if (!menu) {
    (void)warning(msg::menu_record_missing, menu_id, file_name);
    set_return_code(-1);
    return Next::done;
  }
  Layer layer(LayerKind::menu);
  for (;;) {
    MenuCode code = MenuCode::exit;
    std::optional<std::string> chosen = menu_run(*menu, code);
    if (code == MenuCode::exit) return Next::done;
    if (code == MenuCode::stop) fatal_error(unwind_code::abort);
    if (!chosen) continue;
    (void)ilprompt_prune();
    timeset();
    clexec(*chosen, ClexecMode::sentence);
    menu_wait_for_key();
  }
}

// A remote command: field 2 names a file in VOC, field 3 the record in it that runs. A security
// subroutine in field 4 would decide first; there are no programs to load it from.
// The security subroutine of a remote command decides whether it runs: it is called with the
// VOC record, the sentence, @LEVEL, @USERNO, @WHO, @LOGNAME and a result, and may hand back
// a sentence to run in its place (`handed_back`). False when it refused the command or cannot be
// loaded.
bool remote_allowed(const std::string& subroutine, const std::string& record, const std::string& sentence,
                    std::optional<std::string>& handed_back) {
  ProgramRef program;
  int kind = 0;
  if (loadsub(subroutine, std::nullopt, program, kind) != 0) {
    (void)warning(msg::subroutine_not_loaded, subroutine);
    return false;
  }
  std::array<VAR, 7> values;
  values[0].store_string(STR(record));
  values[1].store_string(STR(sentence));
  for (const auto& [position, slot] :
       {std::pair{2, at::level}, {3, at::userno}, {4, at::who}, {5, at::logname}})
    values[position] = ATvar[slot];
  values[6].store_integer(0);
  std::array<VAR*, 7> arguments{};
  for (std::size_t i = 0; i < values.size(); ++i) arguments[i] = &values[i];
  if (kind == 2)
    (void)callgci(findgci(subroutine), arguments);
  else
    (void)execute(program, 0, &handed_back, arguments, true);  // STOP and CHAIN end it
  return num_load(values[6]) != 0;
}

Next run_remote(CommandRun& run, STR word, const std::string& record) {
  ilprompt_expand(run.sentence, PromptFraming::as_is);
  const std::string subroutine = field_of(record, 4);
  if (!subroutine.empty()) {
    std::optional<std::string> handed_back;
    const bool allowed = remote_allowed(subroutine, record, run.sentence, handed_back);
    if (handed_back) {
      run.sentence = std::move(*handed_back);
      run_sentences(run);
      return Next::done;
    }
    if (!allowed) {
      printmsg(msg::remote_command_refused);
      set_return_code(-1);
      return Next::done;
    }
  }
  if (!count_substitution(run, word)) return Next::done;
  const std::string file_name = field_of(record, 2);
  const std::string id = field_of(record, 3);
  const std::optional<std::string> target = read_in_voc_file(VOC, file_name, id);
  if (!target) {
    (void)warning(msg::remote_record_missing, id, file_name);
    set_return_code(-1);
    return Next::done;
  }
  return dispatch_record(run, word, *target);
}

// A PROC. One that a sentence of the PROC running at this level leads to takes that PROC's
// place; any other runs nested, its @PARASENTENCE put back after it on every way out. Under an
// SQL CALL a PROC is a command that acts, as K, S and R records are.
Next run_proc(CommandRun& run, STR word, const std::string& record) {
  if (proc_transfer_due()) proc_transfer(record, run.sentence);
  note_procedure_action();
  ilprompt_expand(run.sentence, PromptFraming::as_is);
  str_store(run.sentence, ATvar[at::sentence]);
  const VAR saved_parasentence = ATvar[at::parasentence];
  str_store(run.sentence, ATvar[at::parasentence]);
  std::string text = record;
  std::optional<std::string> next;
  try {
    (void)proc_run(text, run.sentence, next, true, -1);
  } catch (const FatalUnwind& unwind) {
    ATvar[at::parasentence] = saved_parasentence;
    if (unwind.status != unwind_code::keep_level) throw;
    return Next::done;
  }
  ATvar[at::parasentence] = saved_parasentence;
  if (!next) return Next::done;
  if (!count_substitution(run, word)) return Next::done;
  return dispatch_record(run, first_word(run.sentence), *next);
}

Next run_paragraph_record(CommandRun& run, const std::string& record) {
  run_paragraph(run, record);
  return Next::done;
}

// What a command's end restores, on every path.
struct EntryState {
  int flavour = Flavor;
  int warnmode = (Warnmode & warnings_off) != 0 ? 0 : Warnmode;
};

// The update locks taken through a file variable (or the file variables of an array).
void release_locks_of(const VAR& variable) {
  if (const VarArray* array = variable.array()) {
    for (const VAR& element : array->elements) release_locks_of(element);
    return;
  }
  if (variable.type() != VarType::file) return;
  if (const auto* held = dynamic_cast<const FileValue*>(variable.handle().get())) (void)relufil(held->file());
}

// Named COMMON outlives the command, but the update locks taken through its file variables do
// not.
void release_common_file_locks() {
  for (const std::unique_ptr<CommonBlock>& block : named_common_chain)
    for (const VAR& variable : block->variables) release_locks_of(variable);
}

void release_pending_locks() {
  std::vector<PendingReleases> pending = std::move(RUflchn);
  clrRUflchn();
  for (const PendingReleases& file : pending)
    for (const std::string& id : file.ids)
      if (DBclrlock(file.file, STR(id)) != lock_status::granted) printmsg(msg::lock_not_released, file.file);
}

// A transaction begun by the command and still open when it ends is rolled back, innermost
// level first, until the level is the one the command began at.
void roll_back_left_open(int level) {
  if (!TX_active || TX_active->level <= level) return;
  (void)warning(msg::command_left_transaction);
  while (TX_active && TX_active->level > level) {
    TXREC* innermost = TX_active;
    if (TXrollback(innermost) != TxEnd::ended && TX_active == innermost) TXErrorRecovery(innermost);
    if (TX_active == innermost) break;  // nothing could take it away
  }
}

void end_command(CommandRun& run, const EntryState& entry) {
  if (run.typed) run.sentence = std::move(*run.typed);
  run.typed.reset();
  roll_back_left_open(run.transaction_level);
  Flavor = entry.flavour;
  if ((Warnmode & warnings_off) == 0) Warnmode = entry.warnmode;
  if (case_upper_count > 1) --case_upper_count;
  release_pending_locks();
  // Back at the command level nothing runs any more: idle programs leave the cache, and the
  // unnamed COMMON ends with the command in the flavours that keep it only so long.
  if (command_level() == 0) {
    unloadprog(nullptr);
    if (Flavor == flavour::ideal || Flavor == flavour::information || Flavor == flavour::piopen)
      unloadcommon(0);
    release_common_file_locks();
    transclear();
  }
}

void enter_command() {
  if (case_upper_count >= 1) ++case_upper_count;
  if (command_level() == 0 && Pctrl[0].unit) {
    PrintUnit& terminal = *Pctrl[0].unit;
    terminal.flags =
        output_switches.terminal_pause ? terminal.flags | pu::pause : terminal.flags & ~pu::pause;
    terminal.line = 0;
  }
}

}  // namespace

STR first_word(STR sentence) {
  const std::size_t end = sentence.find_first_of(" \t");
  return sentence.substr(0, end == STR::npos ? sentence.size() : end);
}

STR after_first_word(STR sentence) { return sentence.substr(first_word(sentence).size()); }

int command_level() { return output_switches.execution_level; }

void set_return_code(int code) { int_store(code, ATvar[at::system_return_code]); }

bool count_substitution(CommandRun& run, STR word) {
  if (++run.substitutions <= substitution_limit) return true;
  (void)warning(msg::not_executable, word);
  set_return_code(-1);
  return false;
}

std::string voc_type(STR record) {
  std::string type;
  if (record.empty() || record[0] == mark::field) return type;
  type += record[0];
  if ((type[0] == 'P' || type[0] == 'p') && record.size() > 1 && record[1] != mark::field) type += record[1];
  ltu(type);
  return type;
}

Next dispatch_record(CommandRun& run, STR word, const std::string& record) {
  const std::string type = voc_type(record);
  if (in_procedure_call()) {
    // A procedure called through SQL has nobody at the terminal to answer a menu.
    if (type == "M") {
      (void)warning(msg::procedure_verb_refused, word);
      set_return_code(-1);
      return Next::done;
    }
    if (type == "K" || type == "S" || type == "R" || type == "PA") note_procedure_action();
  }
  if (type == "K") return run_keyword(run, word, record);
  if (type == "S") return run_stored_sentence(run, word, record);
  if (type == "V") return run_verb(run, word, record);
  if (type == "PA") return run_paragraph_record(run, record);
  if (type == "M") return run_menu(run, record);
  if (type == "R") return run_remote(run, word, record);
  if (type == "PQ") return run_proc(run, word, record);
  (void)warning(msg::not_executable, word);
  set_return_code(-1);
  return Next::done;
}

void clexec_paragraph_line(std::string& line) {
  line_of_paragraph = true;
  clexec(line, ClexecMode::sentence);
}

void clexec(std::string& sentence, ClexecMode mode) {
  CommandRun run{sentence,
                 mode,
                 std::nullopt,
                 0,
                 std::exchange(line_of_paragraph, false),
                 TX_active ? TX_active->level : 0};
  const EntryState entry;
  enter_command();
  try {
    switch (mode) {
      case ClexecMode::sentence: run_sentences(run); break;
      case ClexecMode::record: {
        const std::string record = std::move(sentence);
        sentence.clear();
        if (dispatch_record(run, first_word(sentence), record) == Next::sentence) run_sentences(run);
        break;
      }
      case ClexecMode::lines: {
        const std::string body = std::move(sentence);
        sentence.clear();
        run_paragraph(run, body);
        break;
      }
    }
  } catch (const FatalUnwind&) {
    end_command(run, entry);
    throw;
  }
  end_command(run, entry);
}

}  // namespace kestrune
