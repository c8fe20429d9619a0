// The select-list verbs: lists from saved lists, records and other lists; saving, deleting and
// clearing them; and saving and loading the sentence stack under a name.

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/paths/paths.h"
#include "base/records/dynamic_array.h"
#include "base/text/string_functions.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "command/lists/saved_lists.h"
#include "command/session/session.h"
#include "command/session/stack.h"
#include "command/session/verb_support.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "device/input.h"
#include "file/access/keyfile.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "file/suspend.h"
#include "nls/maps/dirmap.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "os/files/file_mode.h"
#include "record/files/open_by_name.h"
#include "record/scan.h"
#include "record/select/select.h"

namespace kestrune {

namespace {

constexpr int kw_dict = 20, kw_pdict = 204, kw_data = 63, kw_to = 61, kw_from = 66, kw_saving = 59;
constexpr int kw_all = 37, kw_suppress = 533;
constexpr STR stack_prefix = "&&S.";

// A word read with quotes allowed; a quoted word is never a keyword.
int keyword_unless_quoted(const std::optional<VerbWord>& word) {
  return word && !word->quoted ? getkey(word->text) : 0;
}

/// The file part of a verb's words: "DICT", "PDICT" or "" (the data part), and the file's name.
struct FileWords {
  std::string prefix;
  std::string name;
  bool explicit_part = false;  // DICT, PDICT or DATA was written
};

// The prefix that keyword `key` asks for, when it is DICT, PDICT or DATA.
std::optional<std::string> part_prefix(int key) {
  if (key == kw_dict) return std::string("DICT");
  if (key == kw_pdict) return std::string("PDICT");
  if (key == kw_data) return std::string();
  return std::nullopt;
}

void clear_list(int n) {
  SELclose(Select[n]);
  Select[n].id_count = 0;
}

// The `count` ids gathered in `built` become list `target`, which is cleared when there are
// none; the count becomes @SELECTED. -1 when the list cannot be made readable.
int deliver_list(SELLIST& built, int target, int count) {
  clear_list(target);
  if (count > 0) {
    if (SELactivate(built) != 0) return -1;
    SELcpy(Select[target], built);
    printmsg(msg::list_selected, count, target);
  } else {
    printmsg(msg::list_no_ids);
    printmsg(msg::list_cleared, target);
  }
  set_selected(count);
  Select[target].id_count = count;
  return count;
}

// The ends of a verb that builds list `n` with `count` ids: made readable and announced, or
// cleared when empty. -1 when it cannot be made readable.
int finish_list(SELLIST& list, int n, int count, bool quiet) {
  if (count > 0) {
    if (SELactivate(list) != 0) return -1;
    if (!quiet) printmsg(msg::list_selected, count, n);
  } else {
    SELclose(list);
    printmsg(msg::list_no_ids);
    printmsg(msg::list_cleared, n);
  }
  set_selected(count);
  list.id_count = count;
  return count;
}

int fail_list(int n) {
  clear_list(n);
  set_selected(-1);
  return -1;
}

// ---- GET.LIST and SAVE.LIST -------------------------------------------------------------

/// Where a saved list is: the directory file, its name as messages show it, the list's name.
struct SavedList {
  std::string prefix;
  std::string file;  // empty: the default &SAVEDLISTS&
  std::string account;
  std::string name;
  int list = 0;
  bool suppress = false;
  bool default_file() const { return file.empty() && account.empty(); }
};

// "TO n" or "FROM n" after the word `key` was seen.
bool read_list_option(SavedList& saved) {
  const std::optional<int> n = list_number(verb_word());
  if (!n) return false;
  saved.list = *n;
  return true;
}

// The words that name a saved list, from the first (`word`, keyword `key`): [[DICT|PDICT|DATA]
// file] [name], then `list_keyword` (TO or FROM) and a list number.
bool list_words_after(SavedList& saved, const std::optional<VerbWord>& word, int key, int list_keyword,
                      bool& explicit_part) {
  std::optional<std::string> kept;
  if (const std::optional<std::string> prefix = part_prefix(key)) {
    const std::optional<VerbWord> file = verb_quoted_word();
    if (!file) {
      printmsg(msg::list_prefix_without_file);
      return false;
    }
    saved.prefix = *prefix;
    kept = std::string(file->text);
    explicit_part = true;
  } else if (key == list_keyword) {
    return read_list_option(saved);
  } else if (word) {
    kept = std::string(word->text);
  }
  std::optional<VerbWord> next = verb_quoted_word();
  if (next && keyword_unless_quoted(next) != list_keyword) {
    saved.name = std::string(next->text);
    if (kept) saved.file = *kept;
    next = verb_quoted_word();
  } else if (explicit_part) {
    saved.file = *kept;
  } else if (kept) {
    saved.name = *kept;
  }
  if (next && keyword_unless_quoted(next) == list_keyword) return read_list_option(saved);
  return true;
}

// The words of GET.LIST in the flavours where a file may be named: [[DICT|PDICT|DATA] file]
// [name] [TO n], with SUPPRESS allowed first.
bool get_list_words_with_file(SavedList& saved) {
  std::optional<VerbWord> word = verb_quoted_word();
  int key = keyword_unless_quoted(word);
  if (key == kw_suppress) {
    saved.suppress = true;
    word = verb_quoted_word();
    key = keyword_unless_quoted(word);
  }
  bool explicit_part = false;
  return list_words_after(saved, word, key, kw_to, explicit_part);
}

// The words of GET.LIST in the other flavours: name [account] or account name [TO n].
bool get_list_words_with_account(SavedList& saved, bool account_first) {
  std::optional<VerbWord> first = verb_quoted_word();
  if (!first) return true;
  if (keyword_unless_quoted(first) == kw_to) return read_list_option(saved);
  std::optional<VerbWord> second = verb_quoted_word();
  if (keyword_unless_quoted(first) == kw_suppress) {
    saved.suppress = true;
    if (!second) return true;
    if (keyword_unless_quoted(second) == kw_to) return read_list_option(saved);
    saved.name = std::string(second->text);
    second = verb_quoted_word();
  } else {
    saved.name = std::string(first->text);
  }
  if (second && keyword_unless_quoted(second) != kw_to) {
    if (account_first && saved.suppress == false) {
      saved.account = saved.name;
      saved.name = std::string(second->text);
    } else {
      saved.account = std::string(second->text);
    }
    second = verb_quoted_word();
  }
  if (second && keyword_unless_quoted(second) == kw_to) return read_list_option(saved);
  return true;
}

// The directory of the saved list's file, checked to be a directory. Nothing after a message.
std::optional<std::string> saved_list_directory(const SavedList& saved) {
  std::optional<std::string> path;
  if (!saved.account.empty()) {
    path = account_saved_lists(saved.account);
    if (!path) return std::nullopt;
  } else {
    const STR file = saved.file.empty() ? saved_lists_file : STR(saved.file);
    const KeyFile found = VOC.in_use ? DBkeyfile(VOC, saved.prefix, file) : KeyFile{};
    if (!found.path || found.path->empty()) {
      printmsg(msg::list_file_not_in_voc, file);
      return std::nullopt;
    }
    path = *found.path;
  }
  os::FileInfo info;
  if (const os::Result found = os::path_info(*path, info); !found.ok()) {
    mwarning(msg::list_spill_not_created, found.error, *path);
    return std::nullopt;
  }
  if (!info.is_directory) {
    const STR file = saved.file.empty() ? saved_lists_file : STR(saved.file);
    if (saved.prefix.empty()) {
      printmsg(msg::list_file_not_directory, file);
    } else {
      printmsg(msg::list_dict_not_directory, saved.prefix, file);
    }
    return std::nullopt;
  }
  switch (check_list_file(*path)) {
    case ListFileCheck::usable: return path;
    case ListFileCheck::not_opened:
      printmsg(msg::list_file_not_in_voc, saved.file.empty() ? saved_lists_file : STR(saved.file));
      return std::nullopt;
    case ListFileCheck::own_map:
      if (saved.prefix.empty()) {
        printmsg(msg::list_file_has_map, saved.file.empty() ? saved_lists_file : STR(saved.file));
      } else {
        printmsg(msg::list_dict_has_map, saved.prefix, saved.file);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

int get_list_read(const SavedList& saved) {
  const std::optional<std::string> directory = saved_list_directory(saved);
  if (!directory) return -1;
  const std::optional<std::string> record_path = saved_list_path(*directory, saved.name);
  if (!record_path) return -1;
  const std::string& path = *record_path;
  const os::Result opened = os::open_file(path, os::OpenOptions{});
  if (!opened.ok()) {
    if (opened.error != ENOENT) {
      mwarning(msg::list_spill_not_created, opened.error, path);
    } else if (saved.default_file()) {
      printmsg(msg::saved_list_missing, saved.name);
    } else if (!saved.prefix.empty()) {
      printmsg(msg::saved_list_not_in_dict, saved.name, saved.prefix, saved.file);
    } else {
      printmsg(msg::saved_list_not_in_file, saved.name,
               saved.file.empty() ? saved_lists_file : STR(saved.file));
    }
    return -1;
  }
  const int fd = static_cast<int>(opened.value);
  os::FileInfo info;
  std::string bytes;
  os::Result done = os::file_info(fd, info);
  if (done.ok()) {
    bytes.resize(static_cast<std::size_t>(info.size));
    done = os::read_at(fd, std::span<char>(bytes.data(), bytes.size()), 0);
  }
  os::close_file(fd);
  if (!done.ok()) {
    mwarning(msg::list_spill_not_created, done.error, path);
    return -1;
  }
  SELLIST& list = Select[saved.list];
  clear_list(saved.list);
  const bool spill = static_cast<std::int64_t>(bytes.size()) + 1 > selbuf_limit();
  if (SELmake(list, spill ? list_kind::spilled : list_kind::memory) != 0) return -1;
  const int count = saved_list_ids(list, bytes);
  return finish_list(list, saved.list, count, saved.suppress);
}

int verb_GET_LIST() {
  SavedList saved;
  bool parsed = false;
  if (Flavor == flavour::ideal || Flavor == flavour::pick || Flavor == flavour::in2) {
    parsed = get_list_words_with_file(saved);
  } else {
    parsed = get_list_words_with_account(saved, Flavor == flavour::information);
  }
  if (saved.name.empty()) saved.name = temp_list_name;
  if (!parsed) return fail_list(saved.list);
  const int count = get_list_read(saved);
  return count < 0 ? fail_list(saved.list) : count;
}

// SAVE.LIST: [[DICT|PDICT|DATA] file] [name] [FROM n], the same in every flavour.
bool save_list_words(SavedList& saved, bool& explicit_part) {
  const std::optional<VerbWord> word = verb_quoted_word();
  return list_words_after(saved, word, keyword_unless_quoted(word), kw_from, explicit_part);
}

// The default &SAVEDLISTS& is made when the VOC has none.
bool ensure_saved_lists() {
  const KeyFile found = VOC.in_use ? DBkeyfile(VOC, "", saved_lists_file) : KeyFile{};
  if (found.path && !found.path->empty()) return true;
  if (mkfile(saved_lists_file) != 0) {
    warning(msg::hold_file_missing, saved_lists_file);
    return false;
  }
  // A new file of saved lists records that it has no character-set map.
  if (NLSon != 0) {
    const KeyFile made = DBkeyfile(VOC, "", saved_lists_file);
    if (made.path && !made.path->empty()) {
      for (const char* setting : {"DEFAULT", "NONE"}) {
        std::string name = setting;
        (void)NLSfilemap(*made.path, name);
      }
    }
  }
  return true;
}

int save_list_write(SavedList& saved, bool explicit_part) {
  // Saving a list writes a record: it waits while the installation has updates suspended.
  wait_while_updates_suspended();
  if (saved.file.empty() && !explicit_part && !ensure_saved_lists()) return -1;
  const std::optional<std::string> directory = saved_list_directory(saved);
  if (!directory) return -1;
  const std::optional<std::string> record_path = saved_list_path(*directory, saved.name);
  if (!record_path) return -1;
  const std::string& path = *record_path;
  SELLIST& list = Select[saved.list];
  const bool active = list.state != ListState::idle;
  if (!active && (Flavor == flavour::ideal || Flavor == flavour::information || Flavor == flavour::piopen)) {
    os::FileInfo info;
    if (os::path_info(path, info).ok()) {
      printmsg(msg::list_not_active, saved.list);
      if (const os::Result gone = os::remove_file(path); !gone.ok()) {
        mwarning(msg::record_not_removed, gone.error, path, os::error_text(gone.error));
        return -1;
      }
    } else if (Flavor == flavour::ideal) {
      return -1;
    }
  }
  const std::optional<std::int64_t> count = write_saved_ids(list, active, *directory, path);
  clear_list(saved.list);
  if (!count) return -1;
  const int written = static_cast<int>(*count);
  if (saved.default_file() && !explicit_part) {
    printmsg(msg::saved_list_written, written, saved.name);
  } else if (!saved.prefix.empty()) {
    printmsg(msg::saved_list_written_dict, written, saved.name, saved.prefix, saved.file);
  } else {
    printmsg(msg::saved_list_written_file, written, saved.name, saved.file);
  }
  return written;
}

int verb_SAVE_LIST() {
  SavedList saved;
  bool explicit_part = false;
  const bool parsed = save_list_words(saved, explicit_part);
  if (saved.name.empty()) saved.name = temp_list_name;
  if (!parsed) {
    clear_list(saved.list);
    return -1;
  }
  const int written = save_list_write(saved, explicit_part);
  if (written < 0) clear_list(saved.list);
  return written;
}

// ---- DELETE.LIST --------------------------------------------------------------------------

// Every key of `file`, in ascending byte order; nothing when the file cannot be walked (a
// directory file whose directory cannot be listed), which is not a file without records.
std::optional<std::vector<std::string>> sorted_keys(FDESC& file) {
  std::vector<std::string> keys;
  STR key, record;
  std::int64_t visited = 0;
  ScanState scan;
  int at = DBscan(file, scan_mode::start, key, record, 0, true, visited, &scan);
  const bool walked = at != scan_result::unlisted;
  for (; at == scan_result::key; at = DBscan(file, scan_mode::next, key, record, 0, true, visited, &scan))
    keys.emplace_back(key);
  (void)DBscan(file, scan_mode::end, key, record, 0, true, visited, &scan);
  if (!walked) return std::nullopt;
  std::sort(keys.begin(), keys.end());
  return keys;
}

int delete_saved(FDESC& file, STR id) {
  int status = 0;
  DBprobe(file, id, status);
  // Only a record known to be absent is missing; one that cannot be looked at cannot be deleted.
  if (status == read_status::not_found) {
    printmsg(msg::saved_list_missing, id);
    return -1;
  }
  if (DBdelete(file, id, 0) != WriteResult::written) {
    printmsg(msg::saved_list_not_deleted, id);
    return -1;
  }
  printmsg(msg::saved_list_deleted, id);
  return 0;
}

int verb_DELETE_LIST() {
  OwnedFile file = open_in_voc(VOC, "", saved_lists_file);
  if (!file) {
    printmsg(msg::list_file_not_in_voc, saved_lists_file);
    return -1;
  }
  std::vector<std::pair<std::string, bool>> words;
  while (const std::optional<VerbWord> word = verb_quoted_word())
    words.emplace_back(word->text, word->quoted);
  std::vector<std::string> ids;
  if (words.empty()) {
    ids.push_back(temp_list_name);
  } else if (words.size() == 1 && words[0].first == "*" && !words[0].second) {
    std::optional<std::vector<std::string>> keys = sorted_keys(*file);
    if (!keys) {
      printmsg(msg::saved_lists_not_selected, saved_lists_file);
      file.close();
      return -1;
    }
    for (std::string& key : *keys)
      if (!STR(key).starts_with(stack_prefix)) ids.push_back(std::move(key));
  } else {
    for (auto& [text, quoted] : words) ids.push_back(text);
  }
  int result = 0;
  for (const std::string& id : ids)
    if (delete_saved(*file, id) != 0) result = -1;
  file.close();
  return result;
}

// ---- FORM.LIST, QSELECT, NSELECT ----------------------------------------------------------

}  // namespace

int list_from_record(FDESC& file, SELLIST& list, STR key, int field, int& count) {
  int status = 0;
  const std::string record = DBread(file, key, status);
  if (status != read_status::found) {
    warning(msg::list_record_missing, key);
    return -1;
  }
  const std::string part = field == 0 ? record : dyn_extract(record, field, 0, 0);
  if (part.empty()) return 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= part.size(); ++i) {
    const unsigned char c = i < part.size() ? static_cast<unsigned char>(part[i]) : 0;
    if (i == part.size() || c >= 0xFC || c == '\n') {
      SELappend(list, STR(part).substr(start, i - start));
      ++count;
      start = i + 1;
    }
  }
  return 0;
}

namespace {

// The file of FORM.LIST and QSELECT: [DICT|PDICT|DATA] file, asked for when missing or when it
// cannot be opened. False after a message or an empty answer.
bool open_list_file(OwnedFile& file, std::optional<VerbWord>& word) {
  std::string prefix;
  std::optional<std::string> name;
  if (const std::optional<std::string> part = part_prefix(keyword_unless_quoted(word))) {
    const std::optional<VerbWord> after = verb_quoted_word();
    if (!after) {
      printmsg(msg::list_prefix_without_file);
      return false;
    }
    prefix = *part;
    name = std::string(after->text);
  } else if (word) {
    name = std::string(word->text);
  }
  word.reset();
  if (name && (file = open_in_voc(VOC, prefix, *name))) return true;
  if (name) warning(msg::file_unreachable, *name);
  printmsg(msg::list_file_prompt);
  const std::string answer(input(0, 0, 0));
  return !answer.empty() && (file = open_in_voc(VOC, "", answer));
}

// The first word of an answer to a prompt for a record id, quotes allowed.
std::string prompted_id() {
  printmsg(msg::list_record_prompt);
  const std::string answer(input(0, 0, 0));
  STR text = answer;
  const std::optional<QuotedToken> token = STRtoq(&text, blank_and_tab, quotes);
  return token ? std::string(token->token) : std::string();
}

int verb_FORM_LIST() {
  OwnedFile file;
  std::optional<VerbWord> word = verb_quoted_word();
  int n = 0;
  const auto failed = [&] {
    file.close();
    return fail_list(n);
  };
  if (!open_list_file(file, word)) return failed();
  const std::optional<VerbWord> id_word = verb_quoted_word();
  const std::string id = id_word ? std::string(id_word->text) : prompted_id();
  if (id.empty()) return failed();
  if (const std::optional<VerbWord> to = verb_quoted_word(); to && keyword_unless_quoted(to) == kw_to) {
    const std::optional<STR> number = verb_word();
    const std::int64_t value = number ? leading_integer(*number) : 0;
    if (value < 0 || value >= select_list_count) {
      warning(msg::list_number_out_of_range);
      return failed();
    }
    n = static_cast<int>(value);
  }
  SELLIST& list = Select[n];
  clear_list(n);
  if (SELmake(list, list_kind::memory) != 0) return failed();
  int count = 0;
  if (list_from_record(*file, list, id, 0, count) != 0) return failed();
  file.close();
  const int result = finish_list(list, n, count, false);
  return result < 0 ? fail_list(n) : result;
}

// A whole decimal integer of 0 or more.
std::optional<int> non_negative(std::optional<STR> word) {
  if (!word) return std::nullopt;
  const std::optional<std::int64_t> value = decimal_integer(*word);
  if (!value || *value < 0 || word->find_first_of("+-") != STR::npos || *value > 0x7FFFFFFF)
    return std::nullopt;
  return static_cast<int>(*value);
}

/// What QSELECT has opened and named, cleared again when it fails.
struct QselectRun {
  OwnedFile file;
  std::optional<int> from, to;
  int fail() {
    if (from) clear_list(*from);
    if (to) clear_list(*to);
    file.close();
    set_selected(-1);
    return -1;
  }
};

int qselect(QselectRun& run) {
  OwnedFile& file = run.file;
  std::optional<int>& from = run.from;
  std::optional<int>& to = run.to;
  std::optional<int> saving;
  const auto failed = [&] { return run.fail(); };
  std::optional<VerbWord> word = verb_quoted_word();
  if (!open_list_file(file, word)) return failed();
  std::vector<std::string> ids;
  while (const std::optional<VerbWord> next = verb_quoted_word()) {
    const int key = keyword_unless_quoted(next);
    if (key != kw_saving && key != kw_to && key != kw_from) {
      ids.emplace_back(next->text);
      continue;
    }
    std::optional<int>& slot = key == kw_saving ? saving : key == kw_to ? to : from;
    if (slot) {
      printmsg(msg::list_option_twice, next->text);
      return failed();
    }
    if (key == kw_saving) {
      saving = non_negative(verb_word());
      if (!saving) {
        printmsg(msg::list_saving_bad);
        return failed();
      }
    } else {
      slot = list_number(verb_word());
      if (!slot) return failed();
    }
  }
  const int source = from.value_or(0);
  const int target = to.value_or(0);
  if (from && Select[source].state == ListState::idle) {
    printmsg(msg::list_not_active, source);
    return failed();
  }
  if (ids.empty() && Select[source].state == ListState::idle) {
    const std::string id = prompted_id();
    if (id.empty()) return failed();
    ids.push_back(id);
  }
  SELLIST built;
  if (SELmake(built, list_kind::memory) != 0) return failed();
  int count = 0;
  const int field = saving.value_or(0);
  std::string id;
  while (Select[source].state != ListState::idle && readnext(Select[source], id) == 0)
    (void)list_from_record(*file, built, id, field, count);
  if (ids.size() == 1 && ids[0] == "*") {
    const std::optional<std::vector<std::string>> keys = sorted_keys(*file);
    if (!keys) {
      SELclose(built);
      return failed();
    }
    for (const std::string& each : *keys) (void)list_from_record(*file, built, each, field, count);
  } else {
    for (const std::string& each : ids) (void)list_from_record(*file, built, each, field, count);
  }
  file.close();
  const int delivered = deliver_list(built, target, count);
  return delivered < 0 ? failed() : delivered;
}

// QSELECT runs in a layer of its own: a fatal error inside it ends the verb as a failure.
int verb_QSELECT() {
  QselectRun run;
  int result = -1;
  if (run_in_layer(LayerKind::verb, [&] { result = qselect(run); })) return run.fail();
  return result;
}

// NSELECT [DICT|PDICT|DATA] file [FROM n] [TO n]: the ids of list FROM that the file lacks, into
// list TO. A sentence it refuses changes no list and gives -1.
int verb_NSELECT() {
  const auto refused = [] {
    set_selected(-1);
    return -1;
  };
  std::optional<VerbWord> word = verb_quoted_word();
  if (!word) {
    printmsg(msg::list_file_missing);
    return refused();
  }
  std::string prefix;
  std::string name(word->text);
  if (const std::optional<std::string> part = part_prefix(keyword_unless_quoted(word))) {
    const std::optional<VerbWord> after = verb_quoted_word();
    if (!after) {
      printmsg(msg::list_prefix_without_file);
      return refused();
    }
    prefix = *part;
    name = std::string(after->text);
  }
  std::optional<int> from, to;
  while (const std::optional<STR> next = verb_word()) {
    const int key = getkey(*next);
    if (key != kw_from && key != kw_to) {
      printmsg(msg::list_word_unexpected, *next);
      return refused();
    }
    std::optional<int>& slot = key == kw_from ? from : to;
    if (slot) {
      printmsg(msg::list_option_twice, *next);
      return refused();
    }
    slot = list_number(verb_word());
    if (!slot) return refused();
  }
  const int source = from.value_or(0);
  const int target = to.value_or(0);
  if (Select[source].state == ListState::idle) {
    printmsg(msg::list_not_active, source);
    return refused();
  }
  OwnedFile file = open_in_voc(VOC, prefix, name);
  if (!file) {
    printmsg(msg::file_unreachable, name);
    return refused();
  }
  SELLIST built;
  if (SELmake(built, list_kind::memory) != 0) {
    file.close();
    return refused();
  }
  int count = 0;
  std::string id;
  while (readnext(Select[source], id) == 0) {
    int status = 0;
    DBprobe(*file, id, status);
    if (status != 1) continue;  // present, or its group could not be read: not known missing
    SELappend(built, id);
    ++count;
  }
  file.close();
  const int delivered = deliver_list(built, target, count);
  return delivered < 0 ? refused() : delivered;
}

// ---- CLEARSELECT, GET.STACK, SAVE.STACK -----------------------------------------------------

void clear_if_active(int n, bool warn) {
  if (Select[n].state != ListState::idle) {
    clear_list(n);
    printmsg(msg::list_cleared, n);
  } else if (warn) {
    warning(msg::list_not_active, n);
  }
}

int verb_CLEARSELECT() {
  const std::optional<STR> word = verb_word();
  if (!word) {
    clear_if_active(0, false);
    return 0;
  }
  if (getkey(*word) == kw_all) {
    for (int n = 0; n < select_list_count; ++n) clear_if_active(n, false);
    return 0;
  }
  const std::optional<std::int64_t> n = decimal_integer(*word);
  if (!n || *n < 0 || *n >= select_list_count) {
    warning(msg::list_number_out_of_range);
    return -1;
  }
  clear_if_active(static_cast<int>(*n), true);
  return 0;
}

int verb_GET_STACK() {
  const std::optional<STR> name = verb_word();
  if (!name) {
    warning(msg::saved_stack_name_missing);
    return -1;
  }
  if (histload(*name) != 0) return -1;
  printmsg(msg::stack_loaded, *name);
  return 0;
}

int verb_SAVE_STACK() {
  std::optional<STR> word = verb_word();
  std::string name = word ? std::string(*word) : std::string();
  if (!word) {
    printmsg(msg::stack_name_prompt);
    name = std::string(input(0, 256, 0));
    if (name.empty()) return 0;
  }
  if (histsave(STR(name)) != 0) return -1;
  printmsg(msg::stack_saved, name);
  return 0;
}

const VerbRows list_verbs{{
    {15, "CLEARSELECT", verb_CLEARSELECT},
    {20, "DELETE.LIST", verb_DELETE_LIST},
    {24, "FORM.LIST", verb_FORM_LIST},
    {28, "GET.LIST", verb_GET_LIST},
    {29, "GET.STACK", verb_GET_STACK},
    {46, "NSELECT", verb_NSELECT},
    {51, "QSELECT", verb_QSELECT},
    {57, "SAVE.LIST", verb_SAVE_LIST},
    {58, "SAVE.STACK", verb_SAVE_STACK},
}};

}  // namespace

}  // namespace kestrune
