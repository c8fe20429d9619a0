// XMLExecute: the command made into a TOXML sentence, run with its output in memory.

#include "xml/output/execute.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/values/at_variables.h"
#include "device/print_channel.h"
#include "interp/run/sentences.h"
#include "os/file.h"
#include "os/shared/shared.h"
#include "xml/errors.h"
#include "xml/mapping.h"
#include "xml/output/columns.h"
#include "xml/output/writer.h"

namespace kestrune {

namespace {

bool word_break(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '(' || c == ')'; }

// A word of the command outside quoted literals, with its place.
struct CommandWord {
  std::size_t at;
  std::string text;
};

// The words of `text` outside its quoted literals, and the places of its ";" outside them.
std::vector<CommandWord> words_outside_quotes(STR text, std::vector<std::size_t>& semicolons, bool sql) {
  std::vector<CommandWord> words;
  char quote = 0;
  std::size_t start = STR::npos;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    const bool opens = c == '\'' || c == '"' || (!sql && c == '\\');
    if (opens || word_break(c)) {
      if (start != STR::npos) words.push_back({start, std::string(text.substr(start, i - start))});
      start = STR::npos;
      if (opens) quote = c;
      if (c == ';') semicolons.push_back(i);
      continue;
    }
    if (start == STR::npos) start = i;
  }
  return words;
}

bool has_word(const std::vector<CommandWord>& words, STR upper, STR lower) {
  return std::any_of(words.begin(), words.end(),
                     [&](const CommandWord& w) { return w.text == upper || w.text == lower; });
}

std::string lowered(STR text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trimmed(STR text) {
  const std::size_t from = text.find_first_not_of(' ');
  if (from == STR::npos) return {};
  return std::string(text.substr(from, text.find_last_not_of(' ') - from + 1));
}

std::vector<std::string> split(STR text, char at) {
  std::vector<std::string> parts;
  for (std::size_t from = 0;;) {
    const std::size_t end = text.find(at, from);
    parts.emplace_back(text.substr(from, end == STR::npos ? STR::npos : end - from));
    if (end == STR::npos) break;
    from = end + 1;
  }
  return parts;
}

// The options: separated by field marks, or by blanks when they are one field of several words.
std::vector<std::string> option_items(STR options) {
  const std::string text = trimmed(options);
  if (text.empty()) return {};
  std::vector<std::string> items = split(text, static_cast<char>(mark::field));
  if (items.size() == 1 && text.find(' ') != std::string::npos) {
    items.clear();
    for (std::string& word : split(text, ' '))
      if (!word.empty()) items.push_back(std::move(word));
  }
  return items;
}

// The mapping name as one quoted literal of the statement's language; nothing when it holds
// every quote that language has.
std::optional<std::string> quoted_name(STR given, bool sql) {
  std::string name(given);
  if (name.size() >= 2 && (name[0] == '\'' || name[0] == '"') && name.back() == name[0])
    name = name.substr(1, name.size() - 2);
  if (sql) {
    std::string quoted = "'";
    for (const char c : name) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
  }
  for (const char q : {'"', '\'', '\\'})
    if (name.find(q) == std::string::npos) return std::string(1, q) + name + q;
  return std::nullopt;
}

// The nested sentence's terminal output goes, instead of to the screen, to a file of our own
// beside the XML documents, made for it alone and removed however the sentence ends; DIVERT.OUT
// is given back as it was.
class TerminalCapture {
 public:
  TerminalCapture() : was_diverting_(output_switches.divert), was_only_(output_switches.divert_only) {
    saved_ = divert_path();
    static int made = 0;
    const std::string directory = xml_file_directory();
    path_ = (directory.empty() ? std::string(".") : directory) + "/.xmlexecute." +
            std::to_string(os::process_id()) + "." + std::to_string(++made);
    os::OpenOptions options;
    options.access = os::Access::write;
    options.create = options.exclusive = true;
    options.mode = 0600;
    const os::Result made_file = os::open_file(path_, options);
    if (!made_file.ok()) {
      path_.clear();
      return;
    }
    (void)os::close_file(static_cast<int>(made_file.value));
    if (!divert_open(path_)) return;
    output_switches.divert = output_switches.divert_only = true;
  }
  ~TerminalCapture() {
    output_switches.divert = was_diverting_;
    output_switches.divert_only = was_only_;
    (void)divert_open(saved_.value_or(std::string()));
    if (!path_.empty()) (void)os::remove_file(path_);
  }
  TerminalCapture(const TerminalCapture&) = delete;
  TerminalCapture& operator=(const TerminalCapture&) = delete;

  /// What the sentence printed so far.
  std::string text() {
    Pflush(0);
    std::string out;
    if (path_.empty()) return out;
    const os::Result opened = os::open_file(path_, os::OpenOptions{});
    if (!opened.ok()) return out;
    const int fd = static_cast<int>(opened.value);
    char buffer[4096];
    for (;;) {
      const os::Result got = os::read_here(fd, buffer);
      if (!got.ok() || got.value <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got.value));
    }
    (void)os::close_file(fd);
    return out;
  }

 private:
  bool was_diverting_, was_only_;
  std::optional<std::string> saved_;
  std::string path_;
};

// The memory sink is on for the nested sentence only, however it ends.
class MemoryOutput {
 public:
  MemoryOutput() { xml_memory() = {true, {}, {}}; }
  ~MemoryOutput() { xml_memory().on = false; }
  MemoryOutput(const MemoryOutput&) = delete;
  MemoryOutput& operator=(const MemoryOutput&) = delete;
};

}  // namespace

std::optional<std::string> xml_execute_sentence(STR command, STR options, bool& schema_only) {
  std::string sentence(command);
  std::vector<std::size_t> semicolons;
  const std::vector<CommandWord> words = words_outside_quotes(sentence, semicolons, true);
  const bool sql = has_word(words, "SELECT", "select");
  if (sql && !semicolons.empty()) sentence[semicolons.front()] = ' ';
  if (!has_word(words, "TOXML", "toxml")) sentence += " TOXML";
  bool described = false;
  schema_only = false;
  for (const std::string& item : option_items(options)) {
    std::string name = item, value;
    if (const std::size_t eq = item.find('='); eq != std::string::npos) {
      name = item.substr(0, eq);
      value = item.substr(eq + 1);
    } else if (const std::size_t vm = item.find(static_cast<char>(mark::value)); vm != std::string::npos) {
      name = item.substr(0, vm);
      value = item.substr(vm + 1);
    }
    name = lowered(trimmed(name));
    value = trimmed(value);
    if (name == "withdtd") {
      sentence += " WITHDTD";
      described = true;
    } else if (name == "schemaonly") {
      sentence += " SCHEMAONLY";
      described = schema_only = true;
    } else if (name == "xmlmapping") {
      const std::optional<std::string> quoted = quoted_name(value, sql);
      if (!quoted) {
        warning(msg::xml_mapping_unquotable, value);
        return std::nullopt;
      }
      sentence += " XMLMAPPING " + *quoted;
    } else if (name == "elements") {
      sentence += " ELEMENTS";
    } else {
      xml_options().set(name, value);
    }
  }
  if (!described) sentence += " WITHSCHEMA";
  if (sql) sentence += ";";
  return sentence;
}

XmlExecuteResult xml_execute(STR command, STR options) {
  XmlExecuteResult result;
  xml_options() = {};
  bool schema_only = false;
  const std::optional<std::string> sentence = xml_execute_sentence(command, options, schema_only);
  if (!sentence) {
    xml_options() = {};
    result.status = -1;
    return result;
  }
  std::string captured;
  int code = 0;
  {
    const MemoryOutput memory;
    TerminalCapture terminal;
    execute_sentence(*sentence, false);
    code = std::atoi(str_load(ATvar[at::system_return_code]).take().c_str());
    captured = terminal.text();
    result.document = std::move(xml_memory().main);
    result.description = std::move(xml_memory().secondary);
  }
  xml_memory() = {};
  xml_options() = {};
  if (code == -1 || code == -2) {
    result.status = code;
    std::replace(captured.begin(), captured.end(), static_cast<char>(mark::field), ' ');
    std::replace(captured.begin(), captured.end(), '\n', ' ');
    if (!captured.empty()) captured.pop_back();
    if (!schema_only && !captured.empty()) xml_set_error(xml_error_code::query_failed, captured);
  }
  return result;
}

}  // namespace kestrune
