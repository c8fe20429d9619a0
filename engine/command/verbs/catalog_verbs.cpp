// CATALOG, which hands compiled programs to the installation's catalogue program, and LIMIT, the
// size limit of the cache of loaded programs.

#include <optional>
#include <string>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/process_hooks.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "command/command.h"
#include "command/session/session.h"
#include "command/session/verb_support.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "device/input.h"
#include "file/access/companion.h"
#include "file/open/open.h"
#include "interp/machine/program.h"
#include "platform/session/children.h"
#include "record/files/open_by_name.h"
#include "record/select/file_select.h"
#include "record/select/select.h"

namespace kestrune {
namespace {

namespace option {
constexpr int force = 65, local = 67, no_xref = 70, complete = 203, kilobytes = 256;
}

constexpr int longest_answer = 100;
constexpr std::int64_t largest_limit_kb = 1048576;

bool is_catalogue_mark(char c) { return c == '!' || c == '$' || c == '*' || c == '-'; }

// What a CATALOG sentence asks for, gathered before the program runs.
struct CatalogRun {
  bool gci = false;
  int flavour = 0;
  bool information_like = false;  // INFORMATION and PI/Open
  bool all = false;
  bool force = false, no_xref = false, local = false, complete = false;
  bool list_mode = false;
  std::string catalogue, file, program, object_file;
  bool program_prompted = false;
  std::vector<std::string> program_words;
};

// An answer to a prompt; nothing for an empty one, which ends the verb.
std::optional<std::string> prompt_for(const Message& prompt) {
  printmsg(prompt);
  std::string answer(strip_blanks(input(' ', longest_answer, 0)));
  if (answer.empty()) return std::nullopt;
  return answer;
}

// The trailing options, dropped from the words: a word that is none of them ends the scan and
// cancels "all programs" when it lies past the "*".
void trailing_options(CatalogRun& run, std::vector<std::string>& words) {
  const std::size_t first = run.all ? 3 : 2;
  while (words.size() > first) {
    switch (getkey(words.back())) {
      case option::force: run.force = true; break;
      case option::local: run.local = true; break;
      case option::no_xref: run.no_xref = true; break;
      case option::complete: run.complete = true; break;
      default: run.all = false; return;
    }
    words.pop_back();
  }
}

// The catalogue, file and program names, from the sentence or the prompts; false after an
// empty answer or a refused name.
bool gather_names(CatalogRun& run, const std::vector<std::string>& words) {
  if ((run.information_like || run.gci) && !run.list_mode) {
    const std::size_t at = run.gci ? 1 : 2;
    if (words.size() > at) {
      run.catalogue = words[at];
    } else if (!run.local) {
      const std::optional<std::string> answer =
          prompt_for(run.gci ? msg::gci_catalogue_name_prompt : msg::catalogue_name_prompt);
      if (!answer) return false;
      if (!run.gci && getkey(*answer) == option::local)
        run.local = true;
      else
        run.catalogue = *answer;
    }
    if (run.gci) {
      if (run.catalogue.empty() || !is_catalogue_mark(run.catalogue[0])) {
        warning(msg::gci_catalogue_name_not_global, run.catalogue);
        return false;
      }
      return true;
    }
  }
  if (words.size() > 1) {
    run.file = words[1];
  } else {
    const std::optional<std::string> answer = prompt_for(msg::program_file_prompt);
    if (!answer) return false;
    run.file = *answer;
  }
  if (run.list_mode) return true;
  if (words.size() < 3) {
    const std::optional<std::string> answer = prompt_for(msg::program_name_prompt);
    if (!answer) return false;
    const bool all_flavour =
        run.flavour == flavour::pick || run.flavour == flavour::reality || run.flavour == flavour::in2;
    if (all_flavour && *answer == "*") {
      run.all = true;
      run.list_mode = true;
      return true;
    }
    run.program = *answer;
    run.program_prompted = true;
    if (run.information_like && run.local) run.catalogue = run.program;
  } else if (run.information_like) {
    if (words.size() > 3)
      run.program = words[3];
    else if (!run.catalogue.empty() && is_catalogue_mark(run.catalogue[0]))
      run.program = run.catalogue.substr(1);
    else
      run.program = run.catalogue;
  } else {
    run.program_words.assign(words.begin() + 2, words.end());
  }
  return true;
}

// The object file of the program file, "<file>.O": found through the VOC, or given a VOC
// pointer beside the program file's when that lies elsewhere.
bool find_object_file(CatalogRun& run) {
  std::optional<std::string> object = mkdoto(VOC, run.file, false, true);
  if (!object) return false;
  run.object_file = std::move(*object);
  return true;
}

// Every record of the program file into select list 0.
bool select_all(const CatalogRun& run) {
  SELclose(Select[0]);
  OwnedFile file;
  int status = 0;
  if (DBopenfileo(file, VOC, "", run.file, status, 0) != open_by_name::opened) {
    printmsg(msg::file_unreachable, run.file);
    return false;
  }
  return sselect(*file, Select[0], false) == 0;
}

// "-S" and the path of the file that holds select list 0; "-N" when it cannot be written.
void hand_list(std::vector<std::string>& argv) {
  SELLIST& list = Select[0];
  if (list.state == ListState::building && SELactivate(list) != 0) {
    argv.emplace_back("-N");
    return;
  }
  if (!list.has_spill_file() && sel_from_buffer(list) != 0) {
    mwarning(msg::select_list_not_written, 0);
    argv.emplace_back("-N");
    return;
  }
  argv.emplace_back("-S");
  argv.push_back(list.spill_path);
}

const char* format_option(const CatalogRun& run) {
  if (run.gci) return "-GCI";
  if (run.information_like) return "-INFORMATION.FORMAT";
  if (run.flavour == flavour::reality) return "-REALITY.FORMAT";
  return "-PICK.FORMAT";
}

std::vector<std::string> catalogue_arguments(const CatalogRun& run, const std::string& verb_word) {
  std::vector<std::string> argv{verb_word};
  if (run.force) argv.emplace_back("-F");
  if (run.no_xref) argv.emplace_back("-X");
  if (run.local) {
    argv.emplace_back("-L");
    if (run.complete) argv.emplace_back("-C");
  }
  argv.emplace_back(format_option(run));
  if (run.list_mode)
    hand_list(argv);
  else
    argv.emplace_back("-N");
  argv.push_back(str_load(ATvar[at::who]).take());
  if ((run.information_like || run.gci) && !run.list_mode) argv.push_back(run.catalogue);
  if (run.gci) return argv;
  argv.push_back(run.object_file);
  if (run.list_mode) return argv;
  if (run.information_like || run.program_prompted)
    argv.push_back(run.program);
  else
    argv.insert(argv.end(), run.program_words.begin(), run.program_words.end());
  return argv;
}

int verb_CATALOG(std::span<const std::string> sentence) {
  CatalogRun run;
  run.gci = verb_option_text == "GCI";
  run.flavour = Flavor == flavour::ideal && !run.gci ? flavour::information : Flavor;
  run.information_like = !run.gci && (run.flavour == flavour::information || run.flavour == flavour::piopen);
  std::vector<std::string> words(sentence.begin(), sentence.end());
  if (words.empty()) words.emplace_back("CATALOG");
  run.all = !run.gci && words.size() >= 3 && words[2] == "*";
  trailing_options(run, words);
  if (run.flavour == flavour::pick || run.flavour == flavour::in2) run.local = true;
  if (run.flavour == flavour::reality) run.local = false;
  if (!run.gci && Select[0].state >= ListState::building && (!run.information_like || words.size() < 3))
    run.list_mode = true;
  if (run.all) run.list_mode = true;
  if (!gather_names(run, words)) return -1;
  if (!run.gci && !find_object_file(run)) return -1;
  if (run.all && !select_all(run)) return -1;
  const std::string home = process_hooks().home();
  const std::string program = home + (run.gci ? std::string("/bin/catalog") : "/bin/" + verb_option_text);
  const int result = few(program, catalogue_arguments(run, words[0]), run_flag::give_data);
  if (run.all) SELclose(Select[0]);
  return result;
}

// LIMIT [KB n]: shows the limit, or sets it to n kilobytes (0: none).
int verb_LIMIT() {
  const std::optional<STR> word = verb_word();
  if (!word) {
    printmsg(msg::limit_heading);
    if (program_cache_limit == 0)
      printmsg(msg::limit_none);
    else
      printmsg(msg::limit_kilobytes, static_cast<std::int64_t>(program_cache_limit / 1024));
    return 0;
  }
  if (getkey(*word) != option::kilobytes || word->size() < 2) {
    printmsg(msg::limit_option_unknown, *word);
    return -1;
  }
  const std::optional<STR> number = verb_word();
  const std::optional<std::int64_t> kilobytes = number ? decimal_integer(*number) : std::nullopt;
  if (!kilobytes || *kilobytes < 0 || *kilobytes > largest_limit_kb) {
    printmsg(msg::limit_number_bad);
    return -1;
  }
  program_cache_limit = static_cast<std::size_t>(*kilobytes) * 1024;
  return 0;
}

const VerbRows catalog_verbs{{
    {7, "CATALOG", verb_CATALOG},
    {34, "LIMIT", verb_LIMIT},
}};

}  // namespace
}  // namespace kestrune
