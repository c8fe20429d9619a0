// LIST.DIFF, LIST.INTER, LIST.UNION and MERGE.LIST: two lists of keys combined into a third.
// Each input is sorted with its duplicates dropped, then the two are merged in one pass, so the
// result holds each key once, in ascending order.

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/paths/paths.h"
#include "base/text/string_functions.h"
#include "base/text/strings.h"
#include "command/lists/saved_lists.h"
#include "command/session/session.h"
#include "command/session/verb_support.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "conv/codes/conversion.h"
#include "conv/numbers/format.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "file/access/keyfile.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "nls/session/session.h"
#include "nls/text.h"
#include "os/file.h"
#include "record/files/open_by_name.h"
#include "record/scan.h"
#include "record/select/select.h"
#include "sort/sort.h"
#include "sort/sort_list.h"

namespace kestrune {

/// The operations of `list_set_verb`; MERGE.LIST reads its own from the sentence.
enum class ListSet { intersection = 1, difference = 2, union_of = 3, from_sentence = 4 };

int list_set_verb(ListSet operation);

namespace {

constexpr int kw_nopage = 30, kw_lptr = 33, kw_owrite = 34, kw_no_numbers = 202, kw_hex = 207;
constexpr int kw_terminal = 208, kw_to = 61, kw_countsup = 293, kw_dict = 20, kw_data = 63, kw_pdict = 204;
constexpr int kw_diff = 601, kw_inter = 602, kw_union = 603;

/// Where the result goes.
enum class Output { none, record, select_list, terminal, printer };

/// The state of one run.
struct ListSetRun {
  ListSet operation;
  bool numbered = false;  // MERGE.LIST: numbered lists in and out
  Output output = Output::none;
  bool no_paging = false, overwrite = false, no_numbers = false, hexadecimal = false, quiet = false;
  bool printer_asked = false;
  std::string first_name;
  std::string target_name, target_account;  // a saved list
  std::string record_prefix, record_id;     // a record
  OwnedFile target_file;
  int target_list = -1;  // MERGE.LIST
  std::string record;    // the record being built
  SELLIST result;
  std::int64_t count = 0;
};

/// A select list as the sort fills it.
class SortedCopy final : public SortList {
 public:
  explicit SortedCopy(SELLIST& list) : list_(list) {}
  bool make() override { return SELmake(list_, list_kind::memory) == 0; }
  void append(STR id) override {
    (void)SELappend(list_, id);
    ++list_.id_count;
  }
  bool activate() override { return SELactivate(list_) == 0; }
  bool has_key_layout() const override { return false; }

 private:
  SELLIST& list_;
};

/// Gives each key of `text` to the sort: one item per piece between field marks, its own key and
/// its id.
void add_keys(STR text) {
  for (;;) {
    const std::size_t mark_at = text.find(static_cast<char>(mark::field));
    const STR key = text.substr(0, mark_at);
    std::string item;
    item.reserve(2 * key.size() + 4);
    item.append(key);
    item += "\xFE\xFF\xFF";
    item.append(key);
    item += '\n';
    qinsert(std::move(item));
    if (mark_at == STR::npos) return;
    text.remove_prefix(mark_at + 1);
  }
}

/// Sorts the keys of `list` into `sorted`, ascending with repeats dropped, through the sort
/// engine, which spills a large list to run files; `list` is read to its end and closed, and
/// `sorted` is active.
void sort_keys(SELLIST& list, SELLIST& sorted) {
  SELclose(sorted);
  SortList* const enclosing = Outselptr;
  SortedCopy sink(sorted);
  struct Finish {
    SortList* enclosing;
    ~Finish() {
      sortfin();
      Outselptr = enclosing;
    }
  } finish{enclosing};
  sortinit();
  Outselptr = &sink;
  srtkey = 1;
  Qjust[0] = sort_just::left;
  Qdir[0] = 1;
  pelopt = 1;
  std::string id;
  while (list.state != ListState::idle && readnext(list, id) == 0) add_keys(id);
  SELclose(list);
  qinsert(std::string());
}

/// One sorted input of the merge, read one key at a time.
struct SortedInput {
  SELLIST list;
  std::string key;
  bool has_key = false;

  void next() { has_key = list.state != ListState::idle && readnext(list, key) == 0; }
};

/// The directory of the file of saved lists of `account`, or of this account when it is empty;
/// with national language support on, checked to have no character-set map of its own. Nothing
/// after a message.
std::optional<std::string> checked_directory(const std::string& account) {
  std::optional<std::string> directory;
  if (!account.empty()) {
    directory = account_saved_lists(account);
    if (!directory) return std::nullopt;
  } else {
    const KeyFile found = VOC.in_use ? DBkeyfile(VOC, "", saved_lists_file) : KeyFile{};
    if (!found.path || found.path->empty()) {
      printmsg(msg::list_file_not_in_voc, saved_lists_file);
      return std::nullopt;
    }
    directory = *found.path;
  }
  switch (check_list_file(*directory)) {
    case ListFileCheck::usable: return directory;
    case ListFileCheck::not_opened:
      if (account.empty()) {
        printmsg(msg::list_file_not_in_voc, saved_lists_file);
      } else {
        printmsg(msg::account_no_saved_lists, saved_lists_file, account);
      }
      return std::nullopt;
    case ListFileCheck::own_map:
      if (account.empty()) {
        printmsg(msg::list_file_has_map, saved_lists_file);
      } else {
        printmsg(msg::account_list_file_has_map, saved_lists_file, account);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

/// Sorts the keys of the saved list `name` of this account, read from its record, into `input`.
/// False after a message; an empty name names no list.
bool sort_saved_list(STR name, SortedInput& input) {
  if (name.empty()) {
    warning(msg::list_word_missing);
    return false;
  }
  const std::optional<std::string> directory = checked_directory("");
  if (!directory) return false;
  const std::optional<std::string> path = saved_list_path(*directory, name);
  if (!path) return false;
  SELLIST list;
  if (SELactivate(list, *path) != 0) return false;
  list.keep_spill_file = true;  // the file is the saved list's record
  sort_keys(list, input.list);
  return true;
}

// The bytes of `text` that hold at most `characters` characters and `bytes` bytes; with national
// language support on, cut between characters, never inside one.
std::size_t fitting_prefix(STR text, std::size_t characters, std::size_t bytes) {
  if (NLSon == 0) return std::min({text.size(), characters, bytes});
  std::size_t end = NLSSTRskip(text, static_cast<long>(characters)).position;
  while (end > bytes) end = NLSSTRbackskip(text.substr(0, end), 1);
  return end;
}

void print_key(const ListSetRun& run, int channel, STR key) {
  constexpr std::size_t longest_line = 256;
  std::string line;
  int column = 0;
  if (!run.no_numbers) {
    const std::string mask = run.count <= 999 ? "R%3" : run.count <= 9999 ? "R%4" : "R%5";
    std::string number;
    (void)format(std::to_string(run.count), mask, number);
    line = number + " ";
    column = static_cast<int>(line.size());
  }
  const PrintUnit* unit = Pctrl[channel].unit.get();
  int room = (unit ? unit->width : 80) - column;
  if (run.hexadecimal) room /= 2;
  const auto columns = static_cast<std::size_t>(std::max(room, 0));
  const std::size_t left = longest_line - std::min(line.size(), longest_line);
  if (run.hexadecimal) {
    // Two digits a byte: the key is cut by its bytes.
    std::string hex;
    (void)oconv(key.substr(0, columns), "MX0C", hex);
    line += hex.substr(0, left);
  } else {
    line += key.substr(0, fitting_prefix(key, columns, left));
  }
  Pprint(channel, line);
  Pcrlf(channel);
}

void append(ListSetRun& run, STR key) {
  ++run.count;
  switch (run.output) {
    case Output::record:
      if (run.count > 1) run.record += static_cast<char>(mark::field);
      run.record += key;
      break;
    case Output::select_list: SELappend(run.result, key); break;
    case Output::terminal: print_key(run, 0, key); break;
    case Output::printer: print_key(run, 1, key); break;
    case Output::none: break;
  }
}

/// Merges the two sorted inputs in one pass, holding one key of each. With `same`, the second
/// input is the first list again and `b` is not read: its keys are those of `a`.
void merge(ListSetRun& run, SortedInput& a, SortedInput& b, bool same) {
  a.next();
  if (same) {
    if (run.operation == ListSet::difference) return;
    for (; a.has_key; a.next()) append(run, a.key);
    return;
  }
  b.next();
  while (a.has_key && b.has_key) {
    const int order = STRcmp(a.key, b.key);
    if (order == 0) {
      if (run.operation != ListSet::difference) append(run, a.key);
      a.next();
      b.next();
    } else if (order < 0) {
      if (run.operation != ListSet::intersection) append(run, a.key);
      a.next();
    } else {
      if (run.operation == ListSet::union_of) append(run, b.key);
      b.next();
    }
  }
  if (run.operation == ListSet::intersection) return;
  for (; a.has_key; a.next()) append(run, a.key);
  if (run.operation == ListSet::union_of)
    for (; b.has_key; b.next()) append(run, b.key);
}

// ---- the sentence of MERGE.LIST ---------------------------------------------------------

/// A list number 0 to 10; nothing after warning 1744 (none), 1428 (not an integer) or 20050.
std::optional<int> merge_list_number(std::optional<STR> word, bool integer_is_1436) {
  if (!word) {
    warning(msg::list_word_missing);
    return std::nullopt;
  }
  const std::optional<std::int64_t> n = decimal_integer(*word);
  if (!n) {
    if (integer_is_1436) {
      printmsg(msg::list_word_unexpected, *word);
    } else {
      warning(msg::list_number_bad);
    }
    return std::nullopt;
  }
  if (*n < 0 || *n >= select_list_count) {
    warning(msg::list_number_out_of_range);
    return std::nullopt;
  }
  return static_cast<int>(*n);
}

/// Reads MERGE.LIST's words and takes its two lists. False after a message, nothing changed.
bool merge_list_inputs(ListSetRun& run, SortedInput& first, SortedInput& second, bool& same) {
  std::optional<int> a, b;
  bool to_seen = false, words = false;
  while (const std::optional<STR> word = verb_word()) {
    words = true;
    const int key = getkey(*word);
    if (key == kw_to) {
      if (to_seen) {
        printmsg(msg::list_option_twice, *word);
        return false;
      }
      to_seen = true;
      const std::optional<int> n = merge_list_number(verb_word(), false);
      if (!n) return false;
      run.target_list = *n;
    } else if (key == kw_countsup) {
      if (run.quiet) {
        printmsg(msg::list_option_twice, *word);
        return false;
      }
      run.quiet = true;
    } else if (!a) {
      a = merge_list_number(*word, true);
      if (!a) return false;
      const std::optional<STR> op = verb_word();
      if (!op) {
        warning(msg::list_word_missing);
        return false;
      }
      const int op_key = getkey(*op);
      if (op_key == kw_diff) {
        run.operation = ListSet::difference;
      } else if (op_key == kw_inter) {
        run.operation = ListSet::intersection;
      } else if (op_key == kw_union) {
        run.operation = ListSet::union_of;
      } else {
        printmsg(msg::list_word_unexpected, *op);
        return false;
      }
      b = merge_list_number(verb_word(), false);
      if (!b) return false;
    } else {
      printmsg(msg::list_word_unexpected, *word);
      return false;
    }
  }
  // Without the two lists there is nothing to combine.
  if (!words || !a) {
    warning(msg::list_word_missing);
    return false;
  }
  if (run.target_list < 0) run.target_list = 0;
  for (const int n : {*a, *b}) {
    if (Select[n].state == ListState::idle) {
      warning(msg::list_not_active, n);
      return false;
    }
  }
  // The same list twice: both inputs are its keys.
  same = *a == *b;
  sort_keys(Select[*a], first.list);
  if (!same) sort_keys(Select[*b], second.list);
  Select[*a].id_count = 0;
  Select[*b].id_count = 0;
  run.output = Output::select_list;
  return true;
}

// ---- the sentence of LIST.DIFF, LIST.INTER and LIST.UNION ----------------------------------

void read_options(ListSetRun& run) {
  while (const std::optional<STR> word = verb_word()) {
    switch (getkey(*word)) {
      case kw_nopage: run.no_paging = true; break;
      case kw_lptr:
        run.output = Output::printer;
        run.printer_asked = true;
        break;
      case kw_owrite: run.overwrite = true; break;
      case kw_no_numbers: run.no_numbers = true; break;
      case kw_hex: run.hexadecimal = true; break;
      case kw_terminal:
        if (!run.printer_asked) run.output = Output::terminal;
        break;
      default: printmsg(msg::list_word_unexpected, *word); break;
    }
  }
}

std::string answer_to(const Message& prompt) {
  printmsg(prompt);
  STR line = input(' ', 0, 0);
  while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
  return std::string(line);
}

// "(" [DICT|DATA|PDICT] file [id] names a record of a file.
bool choose_record(ListSetRun& run, STR text) {
  text = strip_blanks(text.substr(1));
  constexpr STR separators = " \t)";
  const auto next_part = [&]() -> STR {
    const std::size_t start = text.find_first_not_of(separators);
    if (start == STR::npos) {
      text = {};
      return {};
    }
    text.remove_prefix(start);
    const std::size_t end = text.find_first_of(separators);
    const STR part = text.substr(0, end);
    text = end == STR::npos ? STR() : text.substr(end);
    return part;
  };
  STR file = next_part();
  if (file.empty()) {
    printmsg(msg::list_file_missing);
    return false;
  }
  const int key = getkey(file);
  if (key == kw_dict || key == kw_pdict || key == kw_data) {
    if (key != kw_data) run.record_prefix = key == kw_dict ? "DICT" : "PDICT";
    file = next_part();
    if (file.empty()) {
      printmsg(msg::list_prefix_without_file);
      return false;
    }
  }
  const std::size_t rest = text.find_first_not_of(separators);
  run.record_id = rest == STR::npos ? run.first_name : std::string(text.substr(rest));
  run.target_file = open_in_voc(VOC, run.record_prefix, file);
  if (!run.target_file) {
    printmsg(msg::file_unreachable, file);
    return false;
  }
  run.target_name = std::string(file);
  int status = 0;
  DBprobe(*run.target_file, run.record_id, status);
  if (status == 0 && !run.overwrite) {
    printmsg(msg::list_record_exists, run.record_id, file);
    return false;
  }
  run.output = Output::record;
  return true;
}

bool choose_output(ListSetRun& run) {
  const std::string answer = answer_to(msg::list_output_prompt);
  if (STR(answer).starts_with('(')) return choose_record(run, answer);
  STR text = answer;
  const std::size_t end = text.find_first_of(" \t");
  run.target_name = std::string(text.substr(0, end));
  if (end != STR::npos) run.target_account = std::string(strip_blanks(text.substr(end)));
  // An empty name cannot be a record of the file.
  if (run.target_name.empty()) {
    printmsg(msg::list_word_missing);
    return false;
  }
  run.output = Output::select_list;
  return true;
}

/// Where the result goes as a saved list: the file of saved lists and the record's path in it.
struct SavedTarget {
  std::string directory;
  std::string path;
};

/// The target saved list, checked against OWRITE through the same resolution the write uses.
/// Nothing after a message.
std::optional<SavedTarget> saved_target(const ListSetRun& run) {
  const std::optional<std::string> directory = checked_directory(run.target_account);
  if (!directory) return std::nullopt;
  const std::optional<std::string> record_path = saved_list_path(*directory, run.target_name);
  if (!record_path) return std::nullopt;
  os::FileInfo info;
  const os::Result found = os::path_info(*record_path, info);
  if ((found.ok() || found.error != ENOENT) && !run.overwrite) {
    printmsg(msg::saved_list_exists, run.target_name);
    return std::nullopt;
  }
  return SavedTarget{*directory, *record_path};
}

// The result replaces the saved list only once it is written whole: a write that fails leaves
// the list that was there.
bool write_saved_list(ListSetRun& run, const SavedTarget& target) {
  if (SELactivate(run.result) != 0) return false;
  if (!write_saved_ids(run.result, true, target.directory, target.path)) return false;
  printmsg(msg::saved_list_written, static_cast<int>(run.count), run.target_name);
  return true;
}

// MERGE.LIST's result becomes its target list, which stays inactive when the result is empty.
bool finish_numbered_list(ListSetRun& run) {
  if (SELactivate(run.result) != 0) return false;
  SELLIST& target = Select[run.target_list];
  SELclose(target);
  target.id_count = 0;
  if (run.count > 0) {
    SELcpy(target, run.result);
    target.id_count = static_cast<std::int32_t>(run.count);
  }
  SELclose(run.result);
  if (!run.quiet) printmsg(msg::list_selected, static_cast<int>(run.count), run.target_list);
  return true;
}

// Sends the merged keys and finishes the output. False when the result could not be stored.
bool finish_output(ListSetRun& run, const std::optional<SavedTarget>& saved) {
  switch (run.output) {
    case Output::record: {
      int status = 0;
      if (DBwrite(*run.target_file, run.record_id, run.record, 0, status) != WriteResult::written) {
        if (run.record_prefix.empty()) {
          printmsg(msg::list_record_not_written, run.record_id, run.target_name);
        } else {
          printmsg(msg::list_dict_record_not_written, run.record_id, run.target_name);
        }
        return false;
      }
      return true;
    }
    case Output::select_list: return run.numbered ? finish_numbered_list(run) : write_saved_list(run, *saved);
    case Output::terminal:
      Pcrlf(0);
      Pclose(0);
      return true;
    case Output::printer: Pclose(1); return true;
    case Output::none: return true;
  }
  return true;
}

// Reads the sentence and both inputs, opens the output, merges and finishes. -1 when it stops
// before an output is opened or when the result cannot be stored; otherwise the keys produced.
int run_list_set(ListSetRun& run) {
  SortedInput first, second;
  bool same = false;
  if (run.numbered) {
    if (!merge_list_inputs(run, first, second, same)) return -1;
  } else {
    const std::optional<STR> name = verb_word();
    run.first_name = name ? std::string(*name) : std::string();
    if (!sort_saved_list(run.first_name, first)) return -1;
    read_options(run);
    const std::string second_name = answer_to(msg::list_second_prompt);
    if (!sort_saved_list(second_name, second)) return -1;
    if (run.output == Output::none && !choose_output(run)) return -1;
  }
  // Both inputs are read before the output is opened, so a target that is also an input keeps
  // its keys until the result replaces them.
  std::optional<SavedTarget> saved;
  switch (run.output) {
    case Output::terminal: {
      Popen(0);
      if (PrintUnit* unit = Pctrl[0].unit.get()) {
        if (run.no_paging) {
          unit->flags &= ~pu::pause;
        } else {
          unit->flags |= pu::pause;
        }
      }
      break;
    }
    case Output::printer: Popen(1); break;
    case Output::select_list:
      if (run.numbered) break;
      saved = saved_target(run);
      if (!saved) return -1;
      break;
    case Output::record:
    case Output::none: break;
  }
  if (run.output == Output::select_list && SELmake(run.result, list_kind::memory) != 0) return -1;
  run.count = 0;
  merge(run, first, second, same);
  if (!finish_output(run, saved)) return -1;
  set_selected(static_cast<int>(run.count));
  return static_cast<int>(run.count);
}

int verb_LIST_DIFF() { return list_set_verb(ListSet::difference); }
int verb_LIST_INTER() { return list_set_verb(ListSet::intersection); }
int verb_LIST_UNION() { return list_set_verb(ListSet::union_of); }
int verb_MERGE_LIST() { return list_set_verb(ListSet::from_sentence); }

const VerbRows list_set_verbs{{
    {35, "LIST.DIFF", verb_LIST_DIFF},
    {36, "LIST.INTER", verb_LIST_INTER},
    {38, "LIST.UNION", verb_LIST_UNION},
    {43, "MERGE.LIST", verb_MERGE_LIST},
}};

}  // namespace

int list_set_verb(ListSet operation) {
  ListSetRun run;
  run.operation = operation;
  run.numbered = operation == ListSet::from_sentence;
  int result = -1;
  // What the run holds is released by its destructors on every way out; a normal end raised
  // inside it ends the verb as a failure, and any other unwind goes on to the caller.
  const std::optional<int> unwound = run_in_layer(LayerKind::verb, [&] { result = run_list_set(run); });
  if (unwound) {
    if (*unwound == unwind_code::normal_end) return -1;
    fatal_error(*unwound);
  }
  return result;
}

}  // namespace kestrune
