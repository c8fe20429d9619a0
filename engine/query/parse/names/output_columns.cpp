// Output columns, sort keys, field references and default column lists.

#include "query/parse/names/output_columns.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "conv/numbers/format.h"
#include "file/descriptor.h"
#include "query/parse/grammar.h"
#include "query/parse/query_files.h"

namespace kestrune {

namespace {

using T = grammar::QueryGrammar::token;

std::string field_of_record(STR record, int n) { return dyn_extract(record, n, 0, 0); }

query_block* building(QueryStatement& statement) {
  return statement.building ? statement.building : statement.top();
}

bool format_accepted(STR code) {
  std::string out;
  return format(STR(), code, out) != ConvStatus::bad_code;
}

// A column that is not the record key, or carries a correlative or an A or F conversion, needs
// the record read.
bool needs_record(const dict_item_desc& desc) {
  if (desc.field_number != 0 || !desc.correlative.empty()) return true;
  std::size_t start = 0;
  const std::string& conv = desc.conversion;
  while (start <= conv.size()) {
    const std::size_t end = std::min(conv.find(mark::value, start), conv.size());
    if (end > start && (conv[start] == 'A' || conv[start] == 'F')) return true;
    start = end + 1;
  }
  return false;
}

bool is_key_column(const dict_item_desc& desc) {
  return desc.key_part != 0 || (desc.field_number == 0 && desc.correlative.empty());
}

// An item that can stand as a column: its type letter A, D, I or S, in either case.
bool is_item_type(STR record) {
  const std::string type = field_of_record(record, 1);
  if (type.empty()) return false;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
  return letter == 'A' || letter == 'D' || letter == 'I' || letter == 'S';
}

}  // namespace

std::shared_ptr<field_ref> field_ref_new(QueryStatement& statement, STR name, STR record, table_ref* table,
                                         query_block* block, bool from_voc, bool warn) {
  auto ref = std::make_shared<field_ref>();
  ref->name = std::string(name);
  ref->record = std::string(record);
  ref->from_voc = from_voc;
  ref->scope = table;
  ref->resolved_block = block;
  ref->resolved_outer = block && statement.building && block != statement.building;
  if (statement.sql && table && !table->association.empty()) {
    // An unnested table shows only its association's members and its key.
    const dict_item_desc desc = dict_item_describe({statement, table}, *ref, nullptr);
    const bool member = !desc.association.empty() && STR(desc.association).ends_with(table->association);
    if (!member && desc.field_number != 0 && desc.key_part == 0) {
      if (warn) warning(msg::query_item_not_in_table, name, table->display_name);
      return nullptr;
    }
  }
  return ref;
}

void dictionary_layout(const QueryStatement& statement, const dict_item_desc& desc, column_spec& shown) {
  std::string fmt = desc.format;
  if (!fmt.empty() && !format_accepted(fmt)) {
    fmt += 'L';
    if (!format_accepted(fmt) && !statement.pick_syntax) fmt = "10L";
  }
  if (fmt.empty() && !statement.pick_syntax) fmt = "10L";
  shown.width = desc.width;
  if (shown.width == 0) {
    shown.width = 10;
    if (statement.pick_syntax || fmt.starts_with('0')) {
      shown.hidden = true;
      std::size_t digits = 0;
      while (digits < fmt.size() && fmt[digits] >= '0' && fmt[digits] <= '9') ++digits;
      fmt = fmt.empty() ? "10L" : "10" + fmt.substr(digits);
    }
  }
  shown.format = fmt;
}

column_spec* colspec_new(QueryStatement& statement, const field_ref& ref, const ColumnRoles& roles,
                         const ColumnClause* clause) {
  query_block* block = building(statement);
  auto shown = std::make_unique<column_spec>();
  shown->kind = 'F';
  shown->total = roles.total;
  shown->average = roles.average;
  shown->percent = roles.percent;
  shown->percent_places = roles.percent_places;
  shown->qualifiers = ref.qualifiers;
  constexpr int enum_flag = 3;
  shown->accumulators = roles.total || roles.average || roles.percent || ref.qualifiers[enum_flag] ? 1 : 0;

  dict_item_desc desc = dict_item_describe({statement, ref.scope}, ref, clause);
  desc.ref_kind = ref_kind::field;
  shown->location = desc.location;
  shown->value_mode = desc.value_mode;
  shown->field_id_text = ref.name;
  shown->override_flags = desc.override_flags | (clause ? clause->override_flags : 0);
  if (!desc.association.empty() && desc.association != ref.name) shown->association = desc.association;
  shown->heading = desc.heading;
  if (shown->heading.empty()) {
    const bool named = ref.qualifiers[1] || ref.qualifiers[2] || ref.qualifiers[3] || ref.qualifiers[4];
    shown->heading = named && !ref.qualifier_text.empty() ? ref.qualifier_text + " " + ref.name : ref.name;
  }
  if (roles.calc && desc.item_type == 'I') {
    // The loader reports how many totals the expression keeps.
    shown->accumulators = desc.code_flags;
    if (shown->accumulators == 0) {
      shown->accumulators = 1;
      shown->total = true;
    } else {
      shown->calc = true;
    }
  } else if (roles.calc) {
    shown->accumulators = 1;
    shown->total = true;
  }
  shown->conversion = desc.conversion;
  if (ref.scope && needs_record(desc)) ref.scope->needs_record = ref.scope->read_record = true;

  dictionary_layout(statement, desc, *shown);
  const std::string& fmt = shown->format;

  bool created = false;
  const char justification = fmt.find('R') != std::string::npos ? 'R' : desc.justification;
  desc.justification = justification;
  shown->binding = qcol_scope(*block, ref.scope, std::move(desc), created);
  if (statement.stmt()) ++statement.stmt()->output_column_count;
  block->output_columns.push_back(std::move(shown));
  block->last_output_column = block->output_columns.back().get();
  return block->last_output_column;
}

int query_sort_key_add(QueryStatement& statement, const field_ref* ref, bool descending, bool association,
                       int position, const ColumnClause* clause) {
  query_block* block = building(statement);
  SortKey key;
  key.descending = descending;
  key.association_sort = association;
  char justification = 'L';
  ValueClass data_class = ValueClass::text;
  if (position > 0) {
    if (position > static_cast<int>(block->output_columns.size())) return 1;
    column_spec* column = block->output_columns[static_cast<std::size_t>(position - 1)].get();
    key.output_column = column;
    key.binding = column->binding;
    key.name = column->field_id_text;
    if (column->binding) {
      justification = column->binding->desc.justification;
      data_class = column->binding->desc.data_class;
    } else if (column->column) {
      justification = column->column->right_justified ? 'R' : 'L';
      data_class = column->column->data_class;
    }
  } else {
    dict_item_desc desc = dict_item_describe({statement, ref->scope}, *ref, clause);
    desc.ref_kind = ref_kind::field;
    justification = desc.justification;
    data_class = desc.data_class;
    key.name = ref->name;
    table_ref* first = block->first_table();
    if (association && first && first->exploded_association.empty())
      first->exploded_association = desc.association.empty() ? ref->name : desc.association;
    const bool data_column = !is_key_column(desc);
    if (ref->scope && needs_record(desc)) ref->scope->needs_record = ref->scope->read_record = true;
    bool created = false;
    key.binding = qcol_scope(*block, ref->scope, std::move(desc), created);
    if (data_column && ref->scope) ref->scope->sorted_by_data = true;
  }
  block->sort.directions.push_back(descending ? 0 : 1);
  block->sort.justifications.push_back(justification == 'L' || justification == 'U' ? 1 : 0);
  block->sort.compare_types.push_back(static_cast<std::int32_t>(data_class));
  block->sort_keys.push_back(std::move(key));
  return 0;
}

std::string text_squeeze_blanks(STR text) {
  std::string out;
  char quote = 0;
  bool pending_blank = false;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t';
    if (quote) {
      out += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (blank) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    if (c == '\'' || c == '"' || c == '\\') quote = c;
    out += c;
  }
  return out;
}

std::string phrase_text_get(STR record) {
  int n = 2;
  std::string text = field_of_record(record, n);
  while (!text.empty() && text.back() == '_') {
    const std::optional<STR> more = dyn_xtract(record, n + 1, 0, 0);
    if (!more) break;
    text.back() = ' ';
    text += *more;
    ++n;
  }
  return text_squeeze_blanks(text);
}

std::optional<std::string> dictionary_item(QueryFiles& files, table_ref& table, STR id) {
  for (const auto& [name, content] : table.temporary_items)
    if (name == id && !content.empty()) return content;
  FDESC* dictionary = table.using_dictionary                 ? table.using_dictionary.get()
                      : table.file && table.file->dictionary ? table.file->dictionary.get()
                                                             : nullptr;
  if (!dictionary) return std::nullopt;
  return files.read(*dictionary, id);
}

std::vector<std::string> phrase_words(STR words) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && words[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < words.size() && words[i] != ' ') ++i;
    if (i > start) out.emplace_back(words.substr(start, i - start));
  }
  return out;
}

namespace {

bool is_quoted(STR word) { return word.starts_with('\'') || word.starts_with('"') || word.starts_with('\\'); }

// The words of a phrase: a PH dictionary item's, the text given, or the phrase record given.
std::optional<std::string> phrase_source_words(QueryFiles& files, table_ref& table, STR name,
                                               PhraseSource source, STR given) {
  if (source == PhraseSource::text) return std::string(given);
  if (source != PhraseSource::dictionary_record) return phrase_text_get(given);
  const std::optional<std::string> record = dictionary_item(files, table, name);
  if (!record || !STR(*record).starts_with("PH")) return std::nullopt;
  return phrase_text_get(*record);
}

// The expansion of a phrase into the output items it names: inner phrases are expanded in
// place, and the keywords that take a word with them drop out with it.
class PhraseExpansion {
 public:
  PhraseExpansion(QueryFiles& files, table_ref& table, STR name, STR words)
      : files_(files), table_(table), open_phrases_{std::string(name)} {
    push_words(words, {});
  }

  std::vector<std::string> run() {
    while (!pending_.empty()) {
      const PendingWord next = pending_.front();
      pending_.erase(pending_.begin());
      if (next.closes)
        open_phrases_.erase(next.text);
      else if (skip_word_)
        skip_word_ = false;
      else
        take(next.text);
    }
    return std::move(result_);
  }

  bool id_suppressed() const { return id_suppressed_; }
  bool assoc_row() const { return assoc_row_; }

 private:
  // Words still to scan, front first; an inner phrase puts its words, then a mark that closes
  // it, in front of them.
  struct PendingWord {
    std::string text;
    bool closes = false;  // the end of an inner phrase's words
  };

  void push_words(STR text, const std::string& closing) {
    std::vector<PendingWord> words;
    for (std::string& word : phrase_words(text)) words.push_back({std::move(word), false});
    if (!closing.empty()) words.push_back({closing, true});
    pending_.insert(pending_.begin(), words.begin(), words.end());
  }

  void take(const std::string& word) {
    if (const std::optional<std::string> record = dictionary_item(files_, table_, word)) {
      if (!STR(*record).starts_with("PH")) result_.push_back(word);
      // A phrase that is open already is skipped, so that phrases naming each other end.
      else if (open_phrases_.insert(word).second)
        push_words(phrase_text_get(*record), word);
      return;
    }
    if (is_quoted(word)) return;
    if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])) != 0) return;
    const std::optional<std::string> voc = files_.voc_record(word);
    if (!voc || !STR(*voc).starts_with('K'))
      result_.push_back(word);
    else
      take_keyword(word, std::atoi(field_of_record(*voc, 2).c_str()));
  }

  void take_keyword(const std::string& word, int keyword) {
    switch (keyword) {
      case T::TK_BY:
      case T::TK_BYDSC:
      case T::TK_BYEXP:
      case T::TK_BYEXDSC:
      case T::TK_ASSOCWITH: skip_word_ = true; break;
      case T::TK_IDSUP: id_suppressed_ = true; break;
      case T::TK_BRKSUP:
        // The next word goes, and a quoted text after it.
        skip_word_ = true;
        if (pending_.size() > 1 && is_quoted(pending_[1].text)) pending_.erase(pending_.begin() + 1);
        break;
      case T::TK_ASSOCROW:
        if (!table_.association.empty() && !assoc_row_) {
          result_.push_back(word);
          assoc_row_ = true;
        }
        break;
      default: break;
    }
  }

  QueryFiles& files_;
  table_ref& table_;
  std::vector<PendingWord> pending_;
  std::set<std::string> open_phrases_;
  std::vector<std::string> result_;
  bool id_suppressed_ = false;
  bool assoc_row_ = false;
  bool skip_word_ = false;
};

}  // namespace

std::string phrase_expand(QueryStatement& statement, QueryFiles& files, table_ref& table, STR name,
                          PhraseSource source, STR given, bool add_id) {
  (void)statement;
  const std::optional<std::string> words = phrase_source_words(files, table, name, source, given);
  if (!words) return {};
  PhraseExpansion expansion(files, table, name, *words);
  std::vector<std::string> result = expansion.run();
  if (add_id && !expansion.id_suppressed() && dictionary_item(files, table, "@ID"))
    result.insert(result.begin(), "@ID");
  if (!table.association.empty() && !result.empty() && !expansion.assoc_row())
    result.emplace_back("@ASSOC_ROW");
  std::string out = "PH";
  out += mark::field;
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (i) out += ' ';
    out += result[i];
  }
  return out;
}

}  // namespace kestrune

namespace kestrune {

int query_default_columns(QueryStatement& statement, QueryFiles& files, bool id_only, table_ref* only) {
  query_block* block = building(statement);
  table_ref* first = block->first_table();
  if (!first) return 0;
  auto add = [&](table_ref& table, STR name, STR record) {
    const std::shared_ptr<field_ref> ref =
        field_ref_new(statement, name, record, &table, block, false, false);
    if (!ref) return false;
    colspec_new(statement, *ref, {}, nullptr);
    return true;
  };
  if (id_only) {
    const std::optional<std::string> id = dictionary_item(files, *first, "@ID");
    if (!id || !is_item_type(*id)) fatal(msg::query_no_id_item);
    add(*first, "@ID", *id);
    return 1;
  }
  int made = 0;
  // The columns of the joins' USING lists come first, once each.
  const auto in_using_list = [&](STR word) {
    return std::any_of(block->using_columns.begin(), block->using_columns.end(),
                       [&](const UsingColumn& c) { return c.name == word; });
  };
  if (!only)
    for (const UsingColumn& column : block->using_columns)
      if (add(*column.table, column.name, column.record)) ++made;
  for (const auto& owned : block->tables) {
    table_ref& table = *owned;
    if (only && &table != only) continue;
    std::string phrase =
        phrase_expand(statement, files, table, "@SELECT", PhraseSource::dictionary_record, {}, false);
    if (phrase.empty())
      phrase = phrase_expand(statement, files, table, "@", PhraseSource::dictionary_record, {}, true);
    if (phrase.empty())
      phrase = phrase_expand(statement, files, table, "@KEY", PhraseSource::dictionary_record, {}, false);
    if (phrase.empty()) {
      phrase = "PH";
      phrase += mark::field;
      phrase += "@ID";
    }
    const std::string words = field_of_record(phrase, 2);
    for (const std::string& word : phrase_words(words)) {
      if (!only && in_using_list(word)) continue;
      const std::optional<std::string> record = dictionary_item(files, table, word);
      if (!record || !is_item_type(*record)) continue;
      if (add(table, word, *record)) ++made;
    }
  }
  return made;
}

}  // namespace kestrune

namespace kestrune {

void query_key_columns(QueryStatement& statement, QueryFiles& files, bool output_mode) {
  query_block* block = building(statement);
  table_ref* first = block->first_table();
  stmt_block* stmt = statement.stmt();
  if (!first || !stmt) return;
  if (output_mode) stmt->key_column_count = 0;
  auto add = [&](STR name, STR record) {
    const std::shared_ptr<field_ref> ref = field_ref_new(statement, name, record, first, block, false, false);
    if (!ref) return;
    if (output_mode) {
      colspec_new(statement, *ref, {}, nullptr);
      stmt->options |= stmt_option::key_columns_first;
    } else {
      query_sort_key_add(statement, ref.get(), false, false, 0, nullptr);
    }
  };
  const std::optional<std::string> key = dictionary_item(files, *first, "@KEY");
  if (!key) {
    std::optional<std::string> id = dictionary_item(files, *first, "@ID");
    if (!id) {
      const bool directory =
          first->open_file && (first->open_file->type == 1 || first->open_file->type == 19);
      id = std::string(directory ? msg::query_directory_id_item.text : msg::query_default_id_item.text);
    }
    add("@ID", *id);
    return;
  }
  if (key->size() <= 1 || !STR(*key).starts_with("PH")) return;
  std::string words = field_of_record(*key, 2);
  for (const std::string& word : phrase_words(words)) {
    const std::optional<std::string> record = dictionary_item(files, *first, word);
    if (!record || !is_item_type(*record)) continue;
    add(word, *record);
    if (output_mode) ++stmt->key_column_count;
  }
}

}  // namespace kestrune
