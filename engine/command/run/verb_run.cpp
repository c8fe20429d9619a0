// Verbs: VOC records of type V. Field 3's dispatch letter says how the verb runs, field 4's
// option letters how it is surrounded.

#include <algorithm>
#include <string>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/terminal_for_program.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "command/dispatch.h"
#include "command/run/continuation.h"
#include "command/run/os_commands.h"
#include "command/run/program_run.h"
#include "command/session/prompts.h"
#include "command/session/session.h"
#include "command/session/stack.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "device/console.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "exec/run/query_execute.h"
#include "file/open/records.h"
#include "file/remote/hosts.h"
#include "interp/code/gci.h"
#include "interp/run/debugger.h"
#include "os/process/process.h"
#include "platform/config.h"
#include "platform/home.h"
#include "platform/segments/process_segment.h"
#include "record/select/select.h"

namespace kestrune {

namespace {

// The option letters of field 4, in either case.
struct VerbOptions {
  bool a = false, c = false, e = false, f = false, g = false, h = false, i = false, k = false, m = false;
  bool n = false;
  bool p = false, q = false, r = false, s = false, t = false, u = false, v = false, x = false, z = false;

  explicit VerbOptions(STR letters) {
    for (const char letter : letters) {
      switch (letter | 0x20) {
        case 'a': a = true; break;
        case 'c': c = true; break;
        case 'e': e = true; break;
        case 'f': f = true; break;
        case 'g': g = true; break;
        case 'h': h = true; break;
        case 'i': i = true; break;
        case 'k': k = true; break;
        case 'm': m = true; break;
        case 'n': n = true; break;
        case 'p': p = true; break;
        case 'q': q = true; break;
        case 'r': r = true; break;
        case 's': s = true; break;
        case 't': t = true; break;
        case 'u': u = true; break;
        case 'v': v = true; break;
        case 'x': x = true; break;
        case 'z': z = true; break;
        default: break;  // D changes nothing here; other bytes are ignored
      }
    }
  }

  // The process runner's flags of every child.
  int runner_flags() const {
    return runner::give_data | (i ? runner::option_i : 0) | (c ? runner::capture : 0) |
           (n ? runner::keep_return : 0);
  }
};

// One verb being run: its record's fields and what it hands back.
struct Verb {
  STR word;
  std::string record;
  std::string processor;  // field 2
  char dispatch = 0;      // field 3, upper case
  VerbOptions options;
  int result = -1;
  std::optional<std::string> next;  // a sentence to run in place of this one

  Verb(STR word_in, std::string record_in)
      : word(word_in),
        record(std::move(record_in)),
        processor(dyn_extract(record, 2, 0, 0)),
        options(dyn_extract(record, 4, 0, 0)) {
    const std::string letter = dyn_extract(record, 3, 0, 0);
    if (!letter.empty()) dispatch = static_cast<char>(letter[0] & ~0x20);
  }
  std::string field(int number) const { return dyn_extract(record, number, 0, 0); }
};

std::string home_path(const std::string& name) { return std::string(getzehome(1).value_or("")) + "/" + name; }

// The FLAVOR variable changes only when the flavour does: every text put stays in the
// environment.
void set_flavor_env(int flavour) {
  static int current = 0;
  if (flavour == current) return;
  current = flavour;
  (void)os::set_env("FLAVOR", std::to_string(flavour));
}

// Field 6 names the flavour the verb runs in.
int verb_flavour(const Verb& verb) {
  const std::string word = verb.field(6);
  if (word.empty()) return VFlavor;
  const int keyword = getkey(word);
  for (const int flavour_keyword : {205, 206, 211, 242, 600})
    if (keyword == flavour_keyword) return flavour_of_keyword(keyword);
  (void)warning(msg::flavour_keyword_unknown, flavour_name(VFlavor));
  return VFlavor;
}

void expand_and_note(CommandRun& run) {
  ilprompt_expand(run.sentence, PromptFraming::as_is);
  str_store(run.sentence, ATvar[at::sentence]);
}

// Reads continuation lines until the sentence ends in ";". False when the sentence is only to
// be stored, not run (its last line ended in "?").
bool read_continuation(std::string& sentence) {
  (void)strip_dashdash_comment(sentence);
  bool show_only = false;
  for (;;) {
    const std::size_t end = sentence.find_last_not_of(" \t");
    if (end != std::string::npos && sentence[end] == ';') {
      sentence.resize(end + 1);
      break;
    }
    // A procedure called through SQL has nobody to type the rest: the sentence ends here.
    std::string line =
        in_procedure_call() ? std::string(";") : read_continuation_line(static_cast<char>(ZECprompt), 1000);
    const bool comment = strip_dashdash_comment(line);
    const std::size_t last = line.find_last_not_of(" \t");
    line.resize(last == std::string::npos ? 0 : last + 1);
    if (!line.empty() && line.back() == '_') line.back() = ' ';
    if (line.empty()) {
      if (comment) continue;
      line = ";";
    }
    const bool ends = line.back() == ';' || line.back() == '?';
    if (line.back() == '?') {
      line.pop_back();
      show_only = true;
    }
    sentence += ' ' + line;
    if (ends) break;
  }
  if (command_level() == 0) (void)history_put(sentence);
  return !show_only;
}

void run_built_in(CommandRun& run, Verb& verb) {
  expand_and_note(run);
  const VerbEntry* entry = find_verb(verb.processor);
  if (!entry) {
    (void)warning(msg::builtin_missing, verb.word, verb.processor);
    verb.result = -1;
    return;
  }
  switch (verb_mode(entry->handler)) {
    case '0':
      (void)start_sentence_words(run.sentence);
      verb.result = std::get<PlainVerb>(entry->handler)();
      break;
    case 'A':
      verb.result = verb_args_call(run.sentence, std::get<WordsVerb>(entry->handler), verb.options.r);
      break;
    default: verb.result = std::get<RedirectVerb>(entry->handler)(verb.next); break;
  }
}

void run_os_command(CommandRun& run, Verb& verb) {
  expand_and_note(run);
  const std::string processor = verb.options.u ? home_path(verb.processor) : verb.processor;
  const TerminalForProgram terminal(ttyunix, ttyze, verb.options.t);
  verb.result = os_command_run(run.sentence, processor, verb.dispatch == 'D' ? Shell::command : Shell::second,
                               verb.options.r, verb.options.runner_flags());
}

void run_program(CommandRun& run, Verb& verb) {
  if (verb.options.q) {
    const std::size_t end = run.sentence.find_last_not_of(" \t");
    if (end == std::string::npos || run.sentence[end] != ';') {
      if (!read_continuation(run.sentence)) return;
    }
  }
  expand_and_note(run);
  std::string program;
  std::string extra;
  if (verb.dispatch == 'U') {
    extra = verb.field(7);
    program = verb.options.e ? system_program_directory() + "/" + verb.processor : verb.processor;
  } else {
    program = home_path("bin/" + verb.processor);
  }
  int flags = verb.options.runner_flags() | (verb.options.t ? runner::reset_terminal : 0) |
              (verb.options.q ? runner::plain_words : 0) |
              (verb.dispatch == 'E' ? runner::engine_program : 0);
  {
    const TerminalForProgram terminal(ttyunix, ttyze, verb.options.t);
    verb.result = run_external_verb(run.sentence, program, extra, verb.options.v, verb.options.s,
                                    verb.options.r, flags);
  }
  if (verb.options.s && !verb.options.k) SELclose(Select[0]);
}

void run_program_line(CommandRun& run, Verb& verb) {
  expand_and_note(run);
  const std::string line = verb.options.u ? home_path(verb.processor) : verb.processor;
  const TerminalForProgram terminal(ttyunix, ttyze);
  verb.result = external_program_run(run.sentence, line, verb.options.r, verb.options.runner_flags());
}

void run_query(CommandRun& run, Verb& verb) {
  const std::size_t end = run.sentence.find_last_not_of(' ');
  run.sentence.resize(end == std::string::npos ? 0 : end + 1);
  ilprompt_expand(run.sentence, PromptFraming::as_is);
  str_store(run.sentence, ATvar[at::sentence]);
  std::string second = run.typed ? *run.typed : std::string();
  if (verb.options.p) {
    second = run.sentence;
    sentence_build(run.sentence, verb.record);
  }
  if (run.sentence.starts_with("SAMPLE")) run.sentence.insert(0, "SELECT ");
  const std::int64_t count =
      query_execute(verb.processor, run.sentence, second, verb.options.a, query_call::command);
  verb.result = count < 0 ? -1 : 0;
}

// A verb that names a compiled program: catalogued when field 2 begins with a catalogue mark,
// else the object file of field 2 in the directory of field 9 (or of field 2 itself).
void run_compiled(CommandRun& run, Verb& verb) {
  expand_and_note(run);
  const ProgramKeywords keywords = program_keywords(run.sentence);
  const PrinterScope printer(keywords.printer);
  if (!keywords.keep_common) exec_unload_common();
  const DebugOnFatalScope debugging(keywords.debug_on_fatal);
  const std::string& object = verb.processor;
  if (!object.empty() && STR("*-!$").find(object[0]) != STR::npos) {
    verb.result = run_catalogued(STR(object).substr(0, 63), verb.next);
    return;
  }
  const STR name = first_word(run.sentence).substr(0, 63);
  if (const int function = findgci(name)) {
    verb.result = callgci(function, {});
    return;
  }
  std::string path = verb.options.u ? home_path(object) : object;
  std::string directory = verb.field(9);
  if (directory.empty()) {
    const std::size_t slash = path.find_last_of('/');
    directory = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  } else if (verb.options.u) {
    directory = home_path(directory);
  }
  verb.result = run_object_file(name, path, directory, verb.next);
}

void run_by_letter(CommandRun& run, Verb& verb) {
  switch (verb.dispatch) {
    case 'B': run_compiled(run, verb); break;
    case 'D':
    case 'S': run_os_command(run, verb); break;
    case 'E':
    case 'U': run_program(run, verb); break;
    case 'P': run_program_line(run, verb); break;
    case 'I': run_built_in(run, verb); break;
    case 'Q': run_query(run, verb); break;
    default:
      (void)warning(msg::dispatch_unknown, verb.word, verb.field(3));
      verb.result = -1;
      break;
  }
}

// In SQL procedure-call mode only programs and the verbs marked for it (option G) run; the
// words that would leave the engine end the procedure. False when the verb is refused.
bool procedure_may_run(const CommandRun& run, const Verb& verb) {
  if (!in_procedure_call()) return true;
  if (verb.options.g) {
    note_procedure_action();
    return true;
  }
  if (verb.dispatch == 'B') return true;
  const STR word = first_word(run.sentence);
  static constexpr STR leaving[] = {"Q", "LO", "QUIT", "ABORT", "LOGOUT"};
  if (std::find(std::begin(leaving), std::end(leaving), word) != std::end(leaving)) {
    if (output_switches.exec_mode_flags & exec_mode::procedure_acted)
      fatal_error(unwind_code::procedure_refused);
    fatal(msg::procedure_word_refused, word);
  }
  if ((output_switches.exec_mode_flags & exec_mode::procedure_acted) && word == "CALL")
    (void)warning(msg::not_executable, word);
  else
    (void)warning(msg::procedure_verb_refused, word);
  return false;
}

// DELETE FROM is the SQL statement, run by the verb DELETE.SQL.
bool is_sql_delete(const CommandRun& run, const Verb& verb) {
  if (verb.dispatch != 'B' || first_word(run.sentence) != "DELETE") return false;
  STR rest = after_first_word(run.sentence);
  const std::size_t start = rest.find_first_not_of(" \t");
  if (start == STR::npos) return false;
  std::string second(first_word(rest.substr(start)));
  ltu(second);
  return second == "FROM";
}

bool takes_exit_status() { return Pshmseg == nullptr || Pshmseg->exit_status.load() == 0; }

// Select list 0 ends with the command at the command level, or at every level when so
// configured, unless the verb keeps it.
void close_list_zero(const Verb& verb) {
  // A command at the command level ends the time limits of remote hosts and what a lost
  // connection's locks still refuse.
  if (command_level() == 0) net_table_clear();
  if (verb.options.k) return;
  if (shm_config().clear_list0 != 0 || command_level() == 0) SELclose(Select[0]);
}

}  // namespace

Next run_verb(CommandRun& run, STR word, const std::string& record) {
  Verb verb(word, record);
  if (is_sql_delete(run, verb)) {
    int status = 0;
    std::string sql = DBread(VOC, "DELETE.SQL", status);
    if (status != read_status::found) {
      (void)warning(msg::word_not_in_voc, "DELETE.SQL");
      set_return_code(-1);
      return Next::done;
    }
    verb = Verb(word, std::move(sql));
  }
  verb_option_text = verb.field(5);
  if (Pshmseg) Pshmseg->exit_status = 0;
  const int flavour_before = Flavor;
  try {
    Layer layer(LayerKind::verb);
    if (verb.dispatch == 0) {
      (void)warning(msg::dispatch_unknown, verb.word, "");
      verb.result = -1;
    } else {
      str_store(verb_option_text, ATvar[at::option]);
      Flavor = verb_flavour(verb);
      // Inside a transaction only a program, or a verb that says it may (option H), runs.
      if (run.transaction_level > 0 && !verb.options.h && verb.dispatch != 'B')
        fatal(msg::verb_refused_in_transaction, verb.word);
      if (procedure_may_run(run, verb)) {
        if (verb.options.f) set_flavor_env(Flavor);
        if (verb.dispatch == 'Q' && run.typed) run.sentence = *run.typed;
        if (verb.options.p && verb.dispatch != 'Q') sentence_build(run.sentence, verb.record);
        if (case_upper_count == 2) ltu(run.sentence);
        if (verb.options.m) {
          // The output is operating-system text, which the terminal maps as it maps any other.
          if (Pctrl[0].unit) Pctrl[0].unit->flags &= ~pu::no_map;
          os_output_flag = true;
        }
        if (verb.options.z) DBfree_fdlist(VOC);
        run_by_letter(run, verb);
      }
    }
  } catch (const FatalUnwind& unwind) {
    if (unwind.status != unwind_code::normal_end) throw;
  }
  Flavor = flavour_before;
  if (!verb.next) {
    close_list_zero(verb);
    if (!verb.options.n && takes_exit_status())
      set_return_code(verb.dispatch == 'E' ? -verb.result : verb.result);
  }
  set_flavor_env(-1);
  if (run.typed) run.sentence = *run.typed;
  if (verb.options.z) DBfree_fdlist(VOC);
  if (verb.next) {
    run.sentence = std::move(*verb.next);
    run.typed.reset();
    run.substitutions = 0;
    return Next::sentence;
  }
  if (verb.options.x && verb.result > 0 && Data_stack.pending && !run.in_paragraph) {
    run.sentence = std::string(input(0, 0, 0));
    run.typed.reset();
    run.substitutions = 0;
    return Next::sentence;
  }
  return Next::done;
}

}  // namespace kestrune
