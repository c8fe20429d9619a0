#include "exec/run/verb_prompts.h"

#include <array>
#include <charconv>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "file/descriptor.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "nls/text.h"
#include "platform/config.h"
#include "query/parse/lexer/lexer_words.h"
#include "record/files/open_by_name.h"
#include "sqlcat/state.h"

namespace kestrune {

namespace {

// The keyword that names the tape as a REFORMAT target.
constexpr int tape_keyword = 244;
constexpr int longest_answer = 256;

STR trimmed(STR text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == STR::npos) return {};
  return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

std::string ask(std::uint32_t prompt_character) {
  Pflush(0);
  return std::string(trimmed(input(prompt_character, longest_answer, 0)));
}

std::vector<std::string> label_prompts() {
  return label_prompts_of(readmsg(msg::query_label_prompts.number)).value_or(std::vector<std::string>{});
}

std::optional<std::int16_t> label_number(STR text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value > 32767) return std::nullopt;
  return static_cast<std::int16_t>(value);
}

// The settings in the order they are asked for, with the least value each takes.
struct LabelSetting {
  std::int16_t stmt_block::LabelSettings::*field;
  std::int16_t least;
};
constexpr std::array<LabelSetting, 6> label_order = {{
    {&stmt_block::LabelSettings::count, 1},
    {&stmt_block::LabelSettings::rows, 1},
    {&stmt_block::LabelSettings::skip, 0},
    {&stmt_block::LabelSettings::indent, 0},
    {&stmt_block::LabelSettings::size, 1},
    {&stmt_block::LabelSettings::space, 0},
}};

void read_label_settings(stmt_block& stmt) {
  stmt.labels = {};
  const std::vector<std::string> prompts = label_prompts();
  std::size_t given = 0;
  while (given < label_order.size()) {
    Pprint(0, given < prompts.size() ? STR(prompts[given]) : STR());
    const std::string line = ask('?');
    // Input that has ended answers nothing, ever again.
    if (line.empty() && input_eof) fatal(msg::query_label_setting_refused, "missing at the end of the input");
    for (std::size_t start = 0; start <= line.size();) {
      std::size_t end = line.find(',', start);
      if (end == std::string::npos) end = line.size();
      const STR value = trimmed(STR(line).substr(start, end - start));
      start = end + 1;
      if (value.empty() && end == line.size() && start > line.size()) break;
      if (given == label_order.size() && (value == "C" || value == "c")) {
        stmt.labels.compress_blank = true;
        continue;
      }
      const std::optional<std::int16_t> number =
          given < label_order.size() ? label_number(value) : std::nullopt;
      if (!number || *number < label_order[given].least) fatal(msg::query_label_setting_refused, value);
      stmt.labels.*label_order[given].field = *number;
      ++given;
    }
  }
}

// A text that the message file does not hold comes back as "Message[" and its number.
bool missing_text(STR text) { return text.starts_with("Message["); }

}  // namespace

std::optional<std::vector<std::string>> label_prompts_of(STR text) {
  if (missing_text(text)) return std::nullopt;
  std::vector<std::string> prompts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(',', start);
    prompts.emplace_back(text.substr(start, end == STR::npos ? STR::npos : end - start));
    if (end == STR::npos) break;
    start = text.find_first_not_of(" \t", end + 1);
    if (start == STR::npos) start = text.size();
  }
  if (prompts.size() != label_order.size()) return std::nullopt;
  return prompts;
}

bool token_descriptions_well_formed(STR text) {
  constexpr std::size_t descriptions = 12;
  return !missing_text(text) && !text.empty() && text.back() == mark::field &&
         record_fields(text).size() == descriptions;
}

void query_texts_check() {
  static bool checked = false;
  if (checked) return;
  if (!token_descriptions_well_formed(readmsg(msg::query_token_descriptions.number)))
    fatal(msg::startup_text_missing, msg::query_token_descriptions.number);
  if (!label_prompts_of(readmsg(msg::query_label_prompts.number)))
    fatal(msg::startup_text_missing, msg::query_label_prompts.number);
  checked = true;
}

void ask_label_settings(query_block& top, int page_width) {
  stmt_block& stmt = *top.stmt;
  read_label_settings(stmt);
  const auto& labels = stmt.labels;
  const int width = (labels.size + labels.space) * labels.count + labels.indent;
  if (page_width < width) fatal(msg::query_label_setting_refused, "of " + std::to_string(width) + " columns");
  stmt.label_lines.assign(static_cast<std::size_t>(labels.rows), std::string());
  if (labels.indent != 0) {
    for (int row = 1; row <= labels.rows; ++row) {
      printmsg(msg::query_label_heading_prompt, row);
      std::string text(input('?', longest_answer, 0));
      // Cut or padded to the heading's width, in characters.
      const std::size_t cut = NLSSTRskip(text, labels.indent).position;
      text.resize(std::min(cut, text.size()));
      text.append(static_cast<std::size_t>(std::max<long>(0, labels.indent - NLSSTRlen(text))), ' ');
      stmt.label_lines[static_cast<std::size_t>(row - 1)] = std::move(text);
    }
  }
  stmt.options |= stmt_option::vertical;
  stmt.label_position = 0;
}

OwnedFile ask_reformat_target(query_block& top, FDESC& voc) {
  stmt_block& stmt = *top.stmt;
  const table_ref* source = top.first_table();
  if (source && source->open_file && source->open_file->type == DBTYPE::DISTRIBUTED)
    fatal(msg::query_reformat_distributed_source, source->display_name);
  if (stmt.options & stmt_option::detail_suppressed) fatal(msg::query_reformat_cancelled);
  printmsg(msg::query_reformat_prompt);
  const std::string name = ask('?');
  if (name.empty()) fatal(msg::query_reformat_cancelled);
  OwnedFile target;
  int status = 0;
  const int opened = DBopenfileo(target, voc, "", name, status, 0);
  if (opened == open_by_name::not_a_file) {
    std::string record = DBread(voc, name, status);
    if (status == read_status::found && field_of(record, 1).starts_with("K") &&
        std::atoi(std::string(field_of(record, 2)).c_str()) == tape_keyword) {
      stmt.options |= stmt_option::reformat_to_tape;
      return OwnedFile();
    }
    fatal(msg::query_reformat_target_unknown, name);
  }
  if (opened != open_by_name::opened) fatal(msg::query_reformat_target_unopened, name);
  // An SQL table takes the records only from a user who may insert into it or update it.
  // A target refused is closed as the fatal error unwinds past its owner.
  if (!(sql_rights(target->sql.get()) & (sql_right::change | sql_right::insert | sql_right::update)))
    fatal(msg::not_permitted);
  if (target->type == DBTYPE::DISTRIBUTED) fatal(msg::query_reformat_distributed_target, name);
  if (source && source->open_file && source->open_file->device == target->device &&
      source->open_file->inode == target->inode)
    fatal(msg::query_reformat_into_source, name);
  stmt.options &= ~stmt_option::vertical;
  return target;
}

std::vector<std::string> ask_search_strings() {
  std::vector<std::string> strings;
  for (;;) {
    printmsg(msg::query_search_prompt);
    Pflush(0);
    // A text is as long as the longest record id the configuration allows.
    std::string text(input(':', file_layer_config().max_key, 0));
    if (text.empty()) return strings;
    strings.push_back(std::move(text));
  }
}

}  // namespace kestrune
