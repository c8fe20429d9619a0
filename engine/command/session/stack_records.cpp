#include "command/session/stack_records.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "base/time/dates.h"
#include "base/values/at_variables.h"
#include "command/session/session.h"
#include "command/terminal_text.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "platform/home.h"
#include "platform/session/children.h"
#include "record/files/open_by_name.h"

namespace kestrune {

namespace {

constexpr STR editor_file_name = "&ED&";
constexpr STR saved_lists_name = "&SAVEDLISTS&";

// The editor's &ED&, opened on first use and kept open for the process.
FDESC editor_file;

bool make_file(STR name) {
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) return false;
  const std::string program = std::string(*home) + "/bin/create.file";
  return few(program, {"NO_P", std::string(name), "1"}, run_flag::keep_return) == 0;
}

STR type_code(STR record) {
  const STR field1 = record.substr(0, record.find(mark::field));
  const std::size_t length = !field1.empty() && (field1[0] == 'P' || field1[0] == 'p') ? 2 : 1;
  return field1.substr(0, std::min(length, field1.size()));
}

bool type_is(STR record, STR code) {
  std::string type(type_code(record));
  ltu(type);
  return type == code;
}

std::string at_text(int slot) { return str_load(ATvar[static_cast<std::size_t>(slot)]).take(); }

bool whole_number(STR word, int& value) {
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size() && value >= 0;
}

}  // namespace

int history_open(bool warn, bool create) {
  if (editor_file.in_use) return 0;
  // The editor's file stays open for the process.
  const auto opened = [] {
    int status = 0;
    return VOC.in_use &&
           DBopenfileo(editor_file, VOC, "", editor_file_name, status, 0) == open_by_name::opened;
  };
  if (opened()) return 0;
  if (create && make_file(editor_file_name) && opened()) return 0;
  if (warn) warning(msg::file_unreachable, editor_file_name);
  return 1;
}

FDESC* StackRecords::file(bool create) {
  if (mode_ == StackMode::command_level) return voc_.in_use ? &voc_ : nullptr;
  return history_open(true, create) == 0 ? &editor_file : nullptr;
}

bool StackRecords::right_type(STR record) const {
  if (mode_ == StackMode::editor) return type_is(record, "E");
  return type_is(record, "S") || type_is(record, "PA");
}

// Reads `name` as given, then in upper case; `key` is the form found.
bool StackRecords::find(STR name, std::string& key, std::string& record) {
  FDESC* f = file(false);
  if (!f) return false;
  std::string upper(name);
  ltu(upper);
  for (const std::string& candidate : {std::string(name), upper}) {
    int status = 0;
    record = DBread(*f, candidate, status);
    if (status == read_status::found) {
      key = candidate;
      return true;
    }
  }
  return false;
}

bool StackRecords::find_reported(STR name, std::string& key, std::string& record, bool typed) {
  const bool editor = mode_ == StackMode::editor;
  if (!find(name, key, record)) {
    if (file(false)) printmsg(editor ? msg::editor_record_missing : msg::stack_record_missing, name);
    return false;
  }
  if (typed && !right_type(record)) {
    printmsg(editor ? msg::editor_record_wrong_type : msg::stack_record_wrong_type, key);
    return false;
  }
  return true;
}

void StackRecords::remove(STR name) {
  const bool editor = mode_ == StackMode::editor;
  std::string key, record;
  if (!find_reported(name, key, record, true)) return;
  if (DBdelete(*file(false), key, 0) != WriteResult::written) {
    printmsg(msg::stack_write_failed, editor ? editor_file_name : STR("VOC"));
    return;
  }
  printmsg(editor ? msg::editor_record_deleted : msg::stack_record_deleted, key);
}

void StackRecords::list(STR name) {
  std::string key, record;
  if (!find_reported(name, key, record, false)) return;
  say("");
  say(fmt::format("     {}", key));
  const std::vector<STR> fields = split_at(record, mark::field);
  for (std::size_t i = 0; i < fields.size(); ++i) say(fmt::format("{:03d} {}", i + 1, fields[i]));
}

void StackRecords::load(STR name, CommandStack& stack) {
  std::string key, record;
  if (!find_reported(name, key, record, true)) return;
  const std::vector<STR> fields = split_at(record, mark::field);
  std::string pending;
  bool continuing = false;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    std::string line(fields[i]);
    const bool continues = !line.empty() && line.back() == '_';
    if (continues) line.back() = ' ';
    pending = continuing ? pending + line : line;
    continuing = continues;
    if (!continuing) stack.push(std::move(pending));
  }
  if (continuing) stack.push(std::move(pending));
}

void StackRecords::save(STR argument, CommandStack& stack) {
  const bool editor = mode_ == StackMode::editor;
  // ".Sn name" saves sentences 1 to n; ".S name [n[,m]]" sentences n to m.
  int newer = 1, older = 1;
  std::size_t at = 0;
  STR rest = argument;
  if (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0]))) {
    while (at < rest.size() && std::isdigit(static_cast<unsigned char>(rest[at]))) ++at;
    if (!whole_number(rest.substr(0, at), older)) older = stack.size();
    rest.remove_prefix(at);
  }
  std::vector<std::string> words;
  for (std::size_t start = 0; start < rest.size();) {
    const std::size_t end = rest.find_first_of(" \t,", start);
    if (end != start) words.emplace_back(rest.substr(start, end - start));
    if (end == STR::npos) break;
    start = end + 1;
  }
  // The name is the first word; a comma belongs to the range words only after it.
  if (words.empty()) {
    warning(msg::stack_name_missing);
    return;
  }
  const std::string name = words[0];
  std::vector<int> range;
  for (std::size_t i = 1; i < words.size(); ++i) {
    int value = 0;
    if (!whole_number(words[i], value)) {
      warning(msg::stack_bad_number, words[i]);
      return;
    }
    range.push_back(value);
  }
  if (!range.empty()) {
    newer = range[0];
    older = range.size() > 1 ? range[1] : range[0];
    if (newer > older) std::swap(newer, older);
  }
  newer = std::max(newer, 1);
  older = std::min(std::max(older, newer), stack.size());

  std::vector<std::string> sentences;
  for (int n = older; n >= newer; --n)
    if (const auto& slot = stack.sentence(n); n <= stack.depth() && slot && !slot->empty())
      sentences.push_back(*slot);

  std::string record;
  if (editor) {
    record = "E" + readmsg(msg::saved_editor_entry.number) + timedate();
  } else {
    record = (sentences.size() == 1 ? "S" : "PA") + readmsg(msg::saved_entry_on.number) + timedate() +
             readmsg(msg::saved_entry_by.number) + at_text(at::logname);
  }
  for (const std::string& sentence : sentences) record += mark::field + sentence;
  if (!file(true)) return;
  (void)ask_and_write(name, record);
}

// Asks about a record that exists, and about another name, until the record is written or the
// user gives up.
bool StackRecords::ask_and_write(std::string name, const std::string& record) {
  const bool editor = mode_ == StackMode::editor;
  for (;;) {
    std::string key, existing_record;
    int status = 0;
    existing_record = DBread(*file(false), name, status);
    bool another_name = false;
    if (status != read_status::found) return write(name, record);
    if (existing_record.empty() || !right_type(existing_record)) {
      if (editor) {
        printmsg(msg::editor_record_wrong_type, name);
        return false;
      }
      printmsg(msg::stack_record_wrong_type, name);
      another_name = true;
    }
    while (!another_name) {
      printmsg(editor ? msg::editor_overwrite : msg::stack_overwrite, name);
      const std::string reply = ask(0, 1);
      if (editor) {
        if (reply_is_yes(reply)) return write(name, record);
        printmsg(msg::editor_not_saved, name);
        return false;
      }
      const char c =
          reply.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(reply[0])));
      if (c == 'A') return false;
      if (c == 'O') return write(name, record);
      if (c == 'N') another_name = true;
    }
    printmsg(msg::stack_new_name);
    name = ask('?', 256);
    if (name.empty()) return false;
  }
}

bool StackRecords::write(const std::string& name, const std::string& record) {
  const bool editor = mode_ == StackMode::editor;
  int status = 0;
  if (DBwrite(*file(false), name, record, 0, status) != WriteResult::written) {
    printmsg(msg::stack_write_failed, editor ? editor_file_name : STR("VOC"));
    return false;
  }
  printmsg(editor ? msg::editor_record_saved : msg::stack_record_saved, name);
  return true;
}

// ---- Saved stacks in &SAVEDLISTS&

std::string stack_record_id() { return "&&S." + at_text(at::logname) + "." + at_text(at::userno); }

int histload(std::optional<STR> id, bool warn) {
  const std::string key = id ? std::string(*id) : stack_record_id();
  const OwnedFile lists = open_in_voc(VOC, "", saved_lists_name);
  if (!lists) {
    if (warn) warning(msg::file_unreachable, saved_lists_name);
    return -1;
  }
  int status = 0;
  const std::string record = DBread(*lists, key, status);
  if (status != read_status::found) {
    if (warn) warning(msg::record_not_in_file, key, saved_lists_name);
    return -1;
  }
  // One sentence a line; the last line may lack its end.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < record.size()) {
    const std::size_t end = record.find_first_of(STR("\n\xFE", 2), start);
    lines.emplace_back(record.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  CommandStack& stack = sentence_stack();
  for (std::string& line : lines) stack.push(std::move(line));
  return 0;
}

int histsave(std::optional<STR> id) {
  const std::string key = id ? std::string(*id) : stack_record_id();
  const OwnedFile lists = open_in_voc(VOC, "", saved_lists_name);
  if (!lists) {
    warning(msg::file_unreachable, saved_lists_name);
    return -1;
  }
  std::vector<std::string> sentences = sentence_stack().newest_first();
  std::string record;
  for (auto it = sentences.rbegin(); it != sentences.rend(); ++it) {
    if (it->empty() || sentence_has_password(*it)) continue;
    record += *it;
    record += mark::field;
  }
  int status = 0;
  if (DBwrite(*lists, key, record, 0, status) != WriteResult::written) {
    warning(msg::stack_write_failed, saved_lists_name);
    return -1;
  }
  return 0;
}

}  // namespace kestrune
