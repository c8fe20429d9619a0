#include "exec/run/query_execute.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/process/process_hooks.h"
#include "base/records/dynamic_array.h"
#include "base/values/at_variables.h"
#include "builtins/report_totals.h"
#include "device/channel_maps.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/terminfo.h"
#include "exec/change/row_change.h"
#include "exec/change/scan_errors.h"
#include "exec/optimise/access.h"
#include "exec/plan/plan_step.h"
#include "exec/report/report.h"
#include "exec/report/xml_rows.h"
#include "exec/rows/column_value.h"
#include "exec/rows/run/engine.h"
#include "exec/rows/run/join.h"
#include "exec/rows/run/predicate.h"
#include "exec/rows/run/run_state.h"
#include "exec/run/tape_dump.h"
#include "exec/run/verb_prompts.h"
#include "exec/view/compile.h"
#include "exec/view/view.h"
#include "file/access/keyfile.h"
#include "file/descriptor.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "interp/code/itype.h"
#include "interp/machine/program.h"
#include "nls/map.h"
#include "nls/session/session.h"
#include "platform/config.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"
#include "query/model/block.h"
#include "query/model/cursor_hooks.h"
#include "query/model/sql_settings.h"
#include "query/parse/grammar.h"
#include "query/parse/lexer/lexer_words.h"
#include "query/parse/lexer_host.h"
#include "query/parse/names/association_members.h"
#include "query/parse/names/catalog_names.h"
#include "query/parse/names/output_columns.h"
#include "query/parse/parser/parser.h"
#include "query/parse/query_files.h"
#include "query/parse/sql_actions.h"
#include "record/files/kept_records.h"
#include "record/files/open_by_name.h"
#include "record/scan.h"
#include "record/select/select.h"
#include "txn/transaction.h"
#include "vec/correlatives.h"

namespace kestrune {

namespace {

using T = grammar::QueryGrammar::token;

QueryCommandServices* services = nullptr;

std::optional<std::string> read_record(FDESC& file, STR id, bool* answered = nullptr) {
  int status = 0;
  std::string record = DBread(file, id, status);
  if (answered) *answered = status == read_status::found || status == read_status::not_found;
  if (status != read_status::found) return std::nullopt;
  return record;
}

// The record of a word of the sentence: none, and no warning, for a word longer than any id
// of the file. `answered`: whether the file answered, found or not, rather than failing.
std::optional<std::string> read_word_record(FDESC& file, STR word, bool* answered = nullptr) {
  if (answered) *answered = true;
  if (file.max_key > 0 && word.size() > static_cast<std::size_t>(file.max_key)) return std::nullopt;
  return read_record(file, word, answered);
}

// The lexer's view of the account: the VOC, the dictionaries of the statement's tables and the
// command level's services.
class EngineLexerHost : public LexerHost {
 public:
  EngineLexerHost(FDESC& voc, QueryStatement& statement) : voc_(voc), statement_(statement) {}
  QueryParse* parse = nullptr;

  std::optional<std::string> dictionary_record(STR word) override {
    FDESC* dictionary = dictionary_of(current_table());
    if (!dictionary) return std::nullopt;
    return read_word_id(*dictionary, word);
  }
  std::optional<std::string> voc_record(STR word, bool sql) override { return voc_read_folded(word, sql); }
  std::optional<std::string> remote_record(STR file, STR id) override {
    OwnedFile target;
    int status = 0;
    if (DBopenfileo(target, voc_, "", file, status, 0) != open_by_name::opened) return std::nullopt;
    return read_record(*target, id);
  }
  std::string file_path(STR word, STR part, bool in_dictionary) override {
    // A pointer the catalog made for the word need not be in the VOC.
    if (const auto found = catalog_words_.find(std::string(word)); found != catalog_words_.end()) {
      if (part.empty()) return std::string(field_of(found->second, 2));
      if (part == "DICT") return std::string(field_of(found->second, 3));
      return {};
    }
    FDESC* holder = in_dictionary ? dictionary_of(current_table()) : &voc_;
    if (!holder) return {};
    // The pointers are read as the statement's words are: kept while their file's count stands.
    KeyFile found = DBkeyfile(*holder, part, word, read_kept);
    return found.path ? *found.path : std::string();
  }
  // Hashed, dynamic and B-tree files take ids up to MAXKEY bytes, directory files up to 255.
  std::size_t longest_record_id() override {
    return static_cast<std::size_t>(std::max<std::int32_t>(255, file_layer_config().max_key));
  }
  int flavour_keyword(STR name) override {
    const std::optional<std::string> record = voc_read_folded(name, true);
    if (!record || !starts_upper(field_of(*record, 1), "K")) return 0;
    return std::atoi(std::string(field_of(*record, 2)).c_str());
  }

  int statement_kind() override { return static_cast<int>(statement_.kind()); }
  std::uint32_t statement_options() override { return statement_.stmt() ? statement_.stmt()->options : 0; }
  void set_tape_mode(int mode) override {
    if (statement_.stmt()) statement_.stmt()->tape_mode = static_cast<std::int16_t>(mode);
  }
  void set_record_tree_field(int field) override {
    if (statement_.stmt()) statement_.stmt()->record_tree_field = static_cast<std::int16_t>(field);
  }
  bool dictionary_open() override { return dictionary_of(current_table()) != nullptr; }

  std::string expand_prompts(STR text) override {
    return services ? services->expand_prompts(text) : std::string(text);
  }
  std::optional<std::string> continuation_line() override {
    return services ? services->continuation_line() : std::nullopt;
  }
  void keep_sentence(STR sentence) override {
    if (services) services->keep_sentence(sentence);
  }

  // A column of SQL: a dictionary item of a table of the block being read or, failing that, of
  // a block it lies in, whose blocks in between then depend on the enclosing row (correlated).
  // TABLE.COLUMN names the table by its name or correlation name; TABLE.* all its columns. A
  // name that two tables of one block have is ambiguous. Names of columns may hold dots.
  std::optional<ResolvedName> sql_column(STR word) override {
    const bool delimited = parse && parse->lexer.lex_delimited != 0;
    const std::size_t join_dot = parse ? parse->lexer.lex_dot_at : 0;
    const bool qualified = word.find('.') != STR::npos;
    if (!delimited && !may_name_column(word)) return std::nullopt;
    for (query_block* block = statement_.building; block; block = block->parent) {
      // A dotted word that names no table's column may be a column's own name (LINE.PRICE).
      std::optional<ResolvedName> found;
      if (qualified) found = qualified_column(*block, word, delimited, join_dot);
      if (!found) found = plain_column(*block, word, delimited);
      if (!found) continue;
      if (found->token == T::TK_AMBIGUOUS) return found;
      // The blocks between the one being read and the one that has the column are correlated.
      for (query_block* inner = statement_.building; inner && inner != block; inner = inner->parent)
        inner->correlated = true;
      return found;
    }
    return std::nullopt;
  }
  std::optional<std::string> catalog_table(STR word) override {
    CatalogWord where;
    if (parse) {
      where.delimited = parse->lexer.lex_delimited != 0;
      where.dot_at = parse->lexer.lex_dot_at;
      where.underscore_at = parse->lexer.lex_underscore_at;
    }
    if (!catalog()) return std::nullopt;
    std::optional<std::string> pointer = catalog()->table_pointer(word, where);
    if (pointer) catalog_words_[std::string(word)] = *pointer;
    return pointer;
  }
  std::optional<std::string> catalog_refresh(STR word) override {
    missing_ids_.clear();
    kept_voc_words().forget();
    if (!catalog()) return std::nullopt;
    std::optional<std::string> pointer = catalog()->refresh_pointer(word);
    if (pointer) catalog_words_[std::string(word)] = *pointer;
    return pointer;
  }
  // @OLD and @NEW are the rows of the running trigger, in a query or in the query of an INSERT;
  // @TMP is the account's temporary table in a query, and elsewhere a word like any other.
  std::optional<std::string> trigger_table(STR word) override {
    const query_stmt_kind kind = statement_.kind();
    if (word == "@TMP") {
      if ((kind != query_stmt_kind::sort && kind != query_stmt_kind::list) || !catalog() ||
          !catalog()->tables_available())
        return std::nullopt;
      return catalogued(word, catalog()->sql_temp_pointer(word));
    }
    const TriggerContext::Frame* trigger = running_trigger();
    const query_block* top = statement_.top();
    const bool insert = (kind == query_stmt_kind::insert_query || kind == query_stmt_kind::insert_values) &&
                        top && top->target;
    if (!trigger || (kind != query_stmt_kind::list && !insert)) {
      warning(msg::query_trigger_table_outside);
      return std::nullopt;
    }
    if (!catalog() || !catalog()->tables_available()) return std::nullopt;
    std::string pointer = catalog()->sql_trigger_pointer(word, trigger->schema, trigger->table);
    if (pointer.empty()) return std::nullopt;
    return catalogued(word, std::move(pointer));
  }
  std::string catalogued(STR word, std::string pointer) {
    catalog_words_[std::string(word)] = pointer;
    return pointer;
  }
  int sql_rewrite(std::string& statement, bool /*text_owned*/) override;
  std::string typed_statement(std::size_t position) override;

 private:
  table_ref* current_table() {
    if (parse && parse->state.current_table) return parse->state.current_table;
    query_block* block = statement_.building ? statement_.building : statement_.top();
    return block ? block->first_table() : nullptr;
  }
  static FDESC* dictionary_of(table_ref* table) {
    if (!table) return nullptr;
    if (table->using_dictionary) return table->using_dictionary.get();
    if (!table->file) return nullptr;
    // A table named in SQL has its dictionary opened once its columns are first looked up.
    if (!table->file->dictionary && !table->file->dictionary_path.empty())
      table->file->dictionary = sql_table_files().open(table->file->dictionary_path, false);
    return table->file->dictionary.get();
  }
  void resolved_in(table_ref* table) {
    if (parse) parse->state.current_table = table;
  }
  // A table given a correlation name is known by that name alone, so that inside its block the
  // table's own name reaches the enclosing block's table of that name.
  static bool names_table(const table_ref& table, STR name) {
    if (table.correlation_named) return table.display_name == name;
    if (table.file && table.file->name == name) return true;
    return table.display_name == name;
  }

  int keyword_of(STR word, bool& refused);

  // The record of a word in the VOC or a dictionary. A word that holds operators and is not
  // found is cut at them, and every word cut from its rest looks up the same parts again: the
  // parts not found are kept, a few thousand of them, and not looked up again while the
  // statement is read (the statement itself only writes a catalog pointer, which forgets them).
  std::optional<std::string> read_word_id(FDESC& file, STR word, bool* answered = nullptr) {
    const bool cut_part = word.find_first_of(query_operators) != STR::npos;
    auto& missing = missing_ids_[&file];
    if (answered) *answered = true;
    if (cut_part && missing.contains(word)) return std::nullopt;
    // A dictionary's records are kept for the next statements while its count stands; the
    // VOC's words are kept by `read_voc_id`.
    KeptRecords* kept = &file == &voc_ ? nullptr : kept_records(file);
    if (kept) {
      if (const std::optional<std::string>* known = kept->find(file, word)) return *known;
    }
    bool read_answered = false;
    std::optional<std::string> record = read_word_record(file, word, &read_answered);
    if (answered) *answered = read_answered;
    if (kept && read_answered) kept->keep(file, word, record);
    if (!record && cut_part && missing.size() < missing_ids_kept) missing.emplace(word);
    return record;
  }
  struct WordHash {
    using is_transparent = void;
    std::size_t operator()(STR word) const { return std::hash<STR>{}(word); }
  };
  static constexpr std::size_t missing_ids_kept = 4096;
  std::map<const FDESC*, std::unordered_set<std::string, WordHash, std::equal_to<>>> missing_ids_;

  // The VOC record of a word as it was first read. The lexer classifies a word, the rewrite of
  // an SQL statement takes its keyword, and the names of columns test it again: each id is read
  // from the VOC once, found or not, and kept for the statements after while nobody changes the
  // VOC (record/files/kept_records.h). A catalog pointer written during the parse forgets them.
  std::optional<std::string> read_voc_id(STR word) {
    KeptRecords& kept = kept_voc_words();
    if (const std::optional<std::string>* known = kept.find(voc_, word)) return *known;
    bool answered = false;
    std::optional<std::string> record = read_word_id(voc_, word, &answered);
    if (answered) kept.keep(voc_, word, record);
    return record;
  }

  // Whether a dictionary record names a column: a D or I item, or an A or S item of a field
  // number whose type is one letter.
  static bool is_column_record(STR record) {
    const STR type = field_of(record, 1);
    if (type.empty()) return false;
    const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
    if (kind == 'D' || kind == 'I') return true;
    return (kind == 'A' || kind == 'S') && (type.size() == 1 || type[1] == ' ') &&
           is_integer(field_of(record, 2));
  }
  std::optional<std::string> column_record(query_block& block, table_ref& table, STR name) {
    if (!dictionary_of(&table)) return std::nullopt;
    std::optional<std::string> record = parse && parse->files ? dictionary_item(*parse->files, table, name)
                                                              : read_record(*dictionary_of(&table), name);
    if (!record || !is_column_record(*record) || !visible(block, table, *record, name)) return std::nullopt;
    return record;
  }
  // First normal form: under SET SQL ONENF (outside CREATE VIEW) a table shows no multivalued
  // column, and a table that carries an association shows only that association's members and
  // its key; a query of one table sees all its columns.
  bool visible(query_block& block, const table_ref& table, STR record, STR name) {
    if ((block.is_top() && block.tables.size() == 1) || table.view) return true;
    const bool restricted = (sql_settings().option_word & sql_option_bit::one_nf) &&
                            statement_.kind() != query_stmt_kind::create_view;
    const bool unnested = !table.association.empty();
    if (!restricted && !unnested) return true;
    // Where the table's association was not found, a column's own name stands for its association.
    const auto names_it = [&](STR association) {
      return association == table.association || (table.association_setup == -1 && name == table.association);
    };
    const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(field_of(record, 1)[0])));
    const STR location = field_of(record, 2);
    if (kind == 'D') {
      const bool key = location == "0";
      if (unnested) return key || names_it(field_of(record, 7));
      return key || location.empty() || !starts_upper(field_of(record, 6), "M");
    }
    if (kind == 'I') {
      if (location == "@ID" || (location.starts_with("FIELD(@ID,") && location.ends_with(")"))) return true;
      const bool multivalued = starts_upper(field_of(record, 6), "M");
      if (unnested) return multivalued && names_it(field_of(record, 7));
      return !multivalued;
    }
    // A or S: field 4 names the association by its label, field 5 says S or M.
    const std::int32_t field = std::atoi(std::string(location).c_str());
    const std::string label = assoc_label_from_field4(field, field_of(record, 4));
    const bool key = field == 0 && field_of(record, 8).empty();
    if (unnested) {
      const STR association = !label.empty()                 ? STR(label)
                              : !field_of(record, 4).empty() ? field_of(record, 4)
                                                             : name;
      return key || names_it(association);
    }
    const STR sm = field_of(record, 5);
    const bool multivalued = starts_upper(sm, "M") || (!starts_upper(sm, "S") && !label.empty());
    return !multivalued || key;
  }
  std::vector<table_ref*> tables_of(query_block& block) {
    std::vector<table_ref*> tables;
    for (const auto& table : block.tables) tables.push_back(table.get());
    if (block.target && std::find(tables.begin(), tables.end(), block.target) == tables.end())
      tables.push_back(block.target);
    return tables;
  }
  // A keyword of the statement is no column, unless a dictionary read as data has columns named
  // like the keywords FMT, CONV and ASSOC, or the account's list of reserved keywords leaves it out.
  bool may_name_column(STR word) {
    const std::optional<std::string> record = voc_read_folded(word, true);
    if (!record || !starts_upper(field_of(*record, 1), "K")) return true;
    const int number = std::atoi(std::string(field_of(*record, 2)).c_str());
    if (number == T::TK_SEMICOLON || number == 506 || number == 522) return false;
    if (number == T::TK_NOISE && upper_equals(word, "FOR")) return false;
    query_block* block = statement_.building;
    table_ref* first = block ? block->first_table() : nullptr;
    if (first && first->file && first->file->dictionary_as_data &&
        (number == T::TK_FMT || number == T::TK_CONV || number == T::TK_ASSOC))
      return true;
    if (!reserved_) reserved_ = &reserved_numbers();
    return !reserved_->contains(number);
  }
  // The keyword numbers that the VOC's SQL.KEYWORDS lists, made again only when the record is
  // not the one they were made from.
  const std::set<int>& reserved_numbers() {
    static std::optional<std::string> made_from;
    static std::set<int> numbers;
    static bool made = false;
    std::optional<std::string> list = read_voc_id("SQL.KEYWORDS");
    if (made && list == made_from) return numbers;
    numbers.clear();
    if (list)
      for (const std::string& listed : phrase_words(phrase_text_get(*list)))
        numbers.insert(std::atoi(listed.c_str()));
    made_from = std::move(list);
    made = true;
    return numbers;
  }
  std::optional<ResolvedName> plain_column(query_block& block, STR word, bool delimited) {
    if (delimited && word == "@ASSOC_ROW") {
      const table_ref* first = block.first_table();
      if (first && !first->view) return ResolvedName{T::TK_ASSOCROW, {}, std::string(word)};
    }
    const auto listed = [&](table_ref* table) {
      return std::any_of(block.using_columns.begin(), block.using_columns.end(),
                         [&](const UsingColumn& c) { return c.name == word; }) &&
             table != block.target;
    };
    std::optional<ResolvedName> found;
    table_ref* found_in = nullptr;
    for (table_ref* table : tables_of(block)) {
      std::optional<std::string> record = column_record(block, *table, word);
      if (!record) continue;
      if (found) {
        // The INSERT's target is searched after its query's tables, and is never a second one.
        if (table == block.target) break;
        resolved_in(nullptr);
        return ResolvedName{T::TK_AMBIGUOUS, {}, std::string(word)};
      }
      found = ResolvedName{T::TK_FIELDNM, std::move(*record), std::string(word)};
      found_in = table;
      // A column of a JOIN's USING list stands for the column of the first table that has it.
      if (listed(table)) break;
    }
    if (found) resolved_in(found_in);
    return found;
  }
  std::optional<ResolvedName> qualified_column(query_block& block, STR word, bool delimited,
                                               std::size_t join_dot) {
    for (std::size_t dot = word.find('.'); dot != STR::npos; dot = word.find('.', dot + 1)) {
      // A delimited name is split only where a dot joins its parts.
      if (delimited && dot != join_dot) continue;
      const STR qualifier = word.substr(0, dot);
      const STR rest = word.substr(dot + 1);
      for (table_ref* table : tables_of(block)) {
        if (!names_table(*table, qualifier)) continue;
        if (rest == "*") {
          resolved_in(table);
          return ResolvedName{T::TK_FILESTAR, {}, "*"};
        }
        if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
          if (rest.size() >= 2 && rest.back() == rest.front() && parse &&
              parse->lexer.lex_last_token == T::TK_EVAL) {
            resolved_in(table);
            return ResolvedName{T::TK_EVALTEXT, {}, std::string(rest.substr(1, rest.size() - 2))};
          }
          return ResolvedName{T::TK_BADWORD, {}, std::string(word)};
        }
        if (rest == "@ASSOC_ROW") return ResolvedName{T::TK_ASSOCROW, {}, std::string(rest)};
        if (std::optional<std::string> record = column_record(block, *table, rest)) {
          resolved_in(table);
          return ResolvedName{T::TK_FIELDNM, std::move(*record), std::string(rest)};
        }
      }
    }
    return std::nullopt;
  }

  // The VOC record of a word; in SQL a word the VOC lacks is tried once in upper case, and that
  // record is taken only when it is a keyword or a verb.
  std::optional<std::string> voc_read_folded(STR word, bool sql) {
    if (auto found = read_voc_id(word)) return found;
    if (!sql) return std::nullopt;
    std::string upper(word);
    ltu(upper);
    if (upper == word) return std::nullopt;
    std::optional<std::string> found = read_voc_id(upper);
    if (found && !starts_upper(field_of(*found, 1), "K") && !starts_upper(field_of(*found, 1), "V"))
      return std::nullopt;
    return found;
  }

  // The SQL catalog's names, opened on first need for this statement.
  CatalogNames* catalog() {
    if (!catalog_ && parse && parse->files) {
      const std::string home = process_hooks().home();
      std::optional<std::string> dict_dict = parse->files->voc_path("DICT.DICT", "");
      catalog_ = std::make_unique<CatalogNames>(*parse->files, voc_, home + "/sql/catalog",
                                                dict_dict ? *dict_dict : home + "/DICT.DICT");
    }
    return catalog_.get();
  }

  FDESC& voc_;
  QueryStatement& statement_;
  std::unique_ptr<CatalogNames> catalog_;
  const std::set<int>* reserved_ = nullptr;           // the keyword numbers of SQL.KEYWORDS, read once
  std::map<std::string, std::string> catalog_words_;  // the pointers the catalog made, by word
  // The statement as it came to the rewrite, and for each word of the rewritten text where it
  // ends there and where it ended in the statement.
  std::string typed_;
  struct WordPlace {
    std::size_t rewritten_end, typed_end;
  };
  std::vector<WordPlace> places_;
};

// The words of an SQL statement as the rewrite cuts them: quoted texts whole; a comma, a
// parenthesis, | and ; each a word of its own. A word is cut as the lexer cuts it where the two
// would differ: a hexadecimal or bit string (X'...', B'...') is one word, and so is a name whose
// parts are joined by a dot or an underscore next to a double quote ("T"."C", T."C",
// "PH"_"TEL"), which the catalog reads as one name.
struct SqlWord {
  std::string text;
  std::size_t end;  // where it ends in the statement
};

// Past the closing quote of the quoted part that opens at `at`, a doubled quote standing for
// one; the end of the text when the quote is never closed.
std::size_t quoted_part_end(STR text, std::size_t at) {
  const char quote = text[at];
  std::size_t end = at + 1;
  while (end < text.size()) {
    if (text[end] == quote) {
      if (end + 1 < text.size() && text[end + 1] == quote) {
        end += 2;
        continue;
      }
      return end + 1;
    }
    ++end;
  }
  return text.size();
}

bool ends_sql_word(char c) { return STR(" \t,()|;'\"").find(c) != STR::npos; }
bool joins_name(char c) { return c == '.' || c == '_'; }

std::vector<SqlWord> sql_words(STR text) {
  std::vector<SqlWord> words;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    if (c == ',' || c == '(' || c == ')' || c == '|' || c == ';') {
      words.push_back({std::string(1, c), i + 1});
      ++i;
      continue;
    }
    std::size_t end = i;
    bool after_identifier = false;  // the word so far ends with a part in double quotes
    if (c == '\'' || c == '"') {
      end = quoted_part_end(text, i);
      after_identifier = c == '"';
    } else if (std::strchr("XBxb", c) && i + 1 < text.size() && text[i + 1] == '\'') {
      end = quoted_part_end(text, i + 1);
    } else {
      while (end < text.size() && !ends_sql_word(text[end])) ++end;
      if (end < text.size() && text[end] == '"' && end > i && joins_name(text[end - 1])) {
        end = quoted_part_end(text, end);
        after_identifier = true;
      }
    }
    // "T"."C": a closing double quote followed by a dot or an underscore goes on with the name.
    while (after_identifier && end < text.size() && joins_name(text[end])) {
      ++end;
      after_identifier = false;
      while (end < text.size() && !ends_sql_word(text[end])) ++end;
      if (end < text.size() && text[end] == '"' && joins_name(text[end - 1])) {
        end = quoted_part_end(text, end);
        after_identifier = true;
      }
    }
    words.push_back({std::string(text.substr(i, end - i)), end});
    i = end;
  }
  return words;
}

// The keywords that end a select list being moved behind its FROM clause. `word` is the word as
// typed, `next` the keyword number of the word after it (0 for none), and `after_from` whether
// the level's FROM clause has begun.
bool flushes_select_list(int k, int previous, STR word, int next, bool after_from) {
  static constexpr int always[] = {
      T::TK_DETSUP,    T::TK_HEADER, T::TK_DBLSPC,   T::TK_FIRST,     T::TK_FOOTING,  T::TK_COLSUP,
      T::TK_NOPAGE,    T::TK_SAMPLD, T::TK_COLSPC,   T::TK_LPTR,      T::TK_SQUAWK,   T::TK_MARGIN,
      T::TK_VERT,      T::TK_WHEN,   T::TK_REQUIRE,  T::TK_FORCE,     T::TK_GTOTAL,   T::TK_FRMFEED,
      T::TK_GROUP,     T::TK_DETAIL, T::TK_COUNTSUP, T::TK_SEMICOLON, T::TK_WHERE,    T::TK_NOOPTIMIZE,
      T::TK_HAVING,    T::TK_ORDER,  T::TK_COLUMN,   T::TK_EXPLAIN,   T::TK_SPACE,    T::TK_SPACES,
      T::TK_GRAND,     T::TK_NOWAIT, T::TK_UNION,    T::TK_TOXML,     T::TK_ELEMENTS, T::TK_WITHDTD,
      T::TK_XMLMAPPING};
  for (const int a : always)
    if (a == k) return true;
  // DOUBLE SPACE, but not AS DOUBLE; SUPPRESS, but not BREAK SUPPRESS or AS SUPPRESS.
  if (k == T::TK_DOUBLE) return previous != T::TK_AS;
  if (k == T::TK_SUPPRESS) return previous != T::TK_BREAK && previous != T::TK_AS;
  // After the FROM clause, FOR UPDATE ends the list as NOWAIT does, and so do COUNT SUPPRESS
  // and NO OPTIMIZE; a FOR UPDATE written before FROM, a COUNT( and a column named NO stay in it.
  if (!after_from) return false;
  if (k == T::TK_NOISE) return word.size() == 3 && starts_upper(word, "FOR");
  const bool no_word = k == T::TK_NEQUAL && word.size() == 2 && (word[1] == 'O' || word[1] == 'o');
  if ((k == T::TK_COUNT && next == T::TK_SUPPRESS) || (no_word && next == T::TK_OPTIMIZE))
    return previous != T::TK_BREAK && previous != T::TK_AS;
  return false;
}

// What the rewrite makes of a word besides its keyword number.
constexpr int select_word = -1;  // a V record of SELECT
constexpr int open_word = -2, close_word = -3;

/// The rewrite of one statement, word by word: each select list is held back until the FROM
/// clause of its level has gone out, a level for the statement and one for each subquery.
class SelectListMover {
 public:
  /// Where a word of the rewritten text ends there, and where it ended as typed.
  struct Place {
    std::size_t rewritten_end, typed_end;
  };

  explicit SelectListMover(const std::vector<SqlWord>& words) : words_(words), levels_(1) {}

  /// Takes word `i`, of keyword number `k` (0 for none), before a word of keyword number `next`.
  void take(std::size_t i, int k, int next) {
    if (k == select_word) return select_list(i);
    Level& level = levels_.back();
    if (k == open_word) {
      ++level.depth;
      return emit(i);
    }
    if (k == close_word) return close(i);
    if (k == T::TK_FROM && level.depth == 0 && level.mode == collecting) {
      level.mode = passing;
      append(i, "FROM");
      previous_ = k;
      return;
    }
    if (k != 0 && level.depth == 0 &&
        flushes_select_list(k, previous_, words_[i].text, next, level.mode == passing))
      flush();
    emit(i);
    if (k == T::TK_SEMICOLON && levels_.size() == 1) ended_ = true;
    if (k != 0) previous_ = k;
  }

  /// The statement's ";" has been taken.
  bool ended() const { return ended_; }
  bool any_select() const { return any_select_; }
  /// The rewritten words, without the last space, and their places.
  std::string& text() {
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    return out_;
  }
  const std::vector<Place>& places() const { return out_places_; }

 private:
  enum Mode { collecting, passing };  // the select list is held back; words go out
  struct Level {
    Mode mode = passing;
    int depth = 0;
    std::string pending;
    std::vector<Place> pending_places;  // ends within `pending`
  };

  std::string upper_word(std::size_t at) const {
    std::string w = words_[at].text;
    ltu(w);
    return w;
  }

  // Word `i` to the output or, while its level collects a select list, to the level's list.
  void emit(std::size_t i) {
    Level& level = levels_.back();
    const bool pending = level.mode == collecting;
    std::string& to = pending ? level.pending : out_;
    to.append(words_[i].text);
    (pending ? level.pending_places : out_places_).push_back({to.size(), words_[i].end});
    to.push_back(' ');
  }

  // `text` for word `i`, to the output whatever the level collects.
  void append(std::size_t i, STR text) {
    out_.append(text);
    out_places_.push_back({out_.size(), words_[i].end});
    out_.push_back(' ');
  }

  // The level's held-back select list goes out.
  void flush() {
    Level& level = levels_.back();
    if (level.mode == passing && level.pending.empty()) return;
    for (const Place& place : level.pending_places)
      out_places_.push_back({out_.size() + place.rewritten_end, place.typed_end});
    out_.append(level.pending);
    level.pending.clear();
    level.pending_places.clear();
    level.mode = passing;
  }

  // A select list starts: at the start, after UNION [ALL], after the INTO name of a view's
  // compile (CVIEW name INTO path SELECT ...), or inside parentheses (a subquery or a member
  // of a UNION).
  void select_list(std::size_t i) {
    const bool after_union = i > 0 && (upper_word(i - 1) == "UNION" ||
                                       (i > 1 && upper_word(i - 1) == "ALL" && upper_word(i - 2) == "UNION"));
    const bool view_query = i == 4 && upper_word(0) == "CVIEW" && upper_word(2) == "INTO";
    if (view_query) any_select_ = true;
    if (after_union || view_query) {
      levels_.back().mode = collecting;
      return emit(i);
    }
    if (i > 0 && words_[i - 1].text != "(") return emit(i);
    if (i > 0) {
      // The parenthesis belongs to the new level: its ")" closes that level, not a depth of
      // the enclosing one.
      --levels_.back().depth;
      levels_.push_back(Level{});
    }
    any_select_ = true;
    levels_.back().mode = collecting;
    emit(i);
  }

  // A ")" closes a subquery's level, or a depth of the level.
  void close(std::size_t i) {
    if (levels_.back().depth == 0 && levels_.size() > 1) {
      flush();
      levels_.pop_back();
      append(i, ")");
      return;
    }
    --levels_.back().depth;
    emit(i);
  }

  const std::vector<SqlWord>& words_;
  std::vector<Level> levels_;
  std::string out_;
  std::vector<Place> out_places_;
  bool any_select_ = false;
  bool ended_ = false;
  int previous_ = 0;
};

int EngineLexerHost::keyword_of(STR word, bool& refused) {
  std::optional<std::string> record = voc_read_folded(word, true);
  // An R record stands for the record it names, which may be another R record; a chain that
  // leads nowhere, or back to one of its own pointers, refuses the statement.
  std::set<std::string> followed;
  while (record && starts_upper(field_of(*record, 1), "R")) {
    std::string pointer(field_of(*record, 2));
    pointer += mark::field;
    pointer += field_of(*record, 3);
    if (!followed.insert(pointer).second) {
      refused = true;
      return 0;
    }
    record = remote_record(field_of(*record, 2), field_of(*record, 3));
    if (!record) {
      refused = true;
      return 0;
    }
  }
  if (!record) return 0;
  const std::string type(field_of(*record, 1).substr(0, 2));
  // Phrases do not stand in SQL statements.
  if (type.starts_with("PH")) refused = true;
  if (type.starts_with("V") && field_of(*record, 2) == "SELECT") return -1;
  if (!type.starts_with("K")) return 0;
  const std::string number(field_of(*record, 2));
  return number.empty() ? 0 : std::atoi(number.c_str());
}

// Moves each select list of the statement behind its FROM clause, so that the grammar meets
// the tables before the columns: SELECT A, B FROM T WHERE C = 1 ; reads as
// FROM T SELECT A , B WHERE C = 1 ; and a subquery likewise inside its parentheses. The verb
// that started the statement keeps its place. 0, or USEERR for a phrase, an R record that leads
// nowhere or a missing ";".
int EngineLexerHost::sql_rewrite(std::string& statement, bool /*text_owned*/) {
  typed_ = statement;
  places_.clear();
  const std::vector<SqlWord> words = sql_words(statement);
  if (words.empty()) return T::TK_USEERR;
  const auto kind_of_word = [&](const std::string& word, bool& refused) -> int {
    if (word == ";") return T::TK_SEMICOLON;
    if (word == "(") return open_word;
    if (word == ")") return close_word;
    // Quoted texts, names with a quoted part and X'...' strings are copied without a look-up.
    if (word.find_first_of("'\"") != std::string::npos) return 0;
    return keyword_of(word, refused);
  };
  SelectListMover mover(words);
  bool refused = false;
  int k = kind_of_word(words[0].text, refused);
  for (std::size_t i = 0; i < words.size() && !mover.ended(); ++i) {
    if (refused) return T::TK_USEERR;
    const int next = i + 1 < words.size() ? kind_of_word(words[i + 1].text, refused) : 0;
    if (k == T::TK_EXPLAIN && statement_.stmt()) statement_.stmt()->options |= stmt_option::explain;
    if (k == T::TK_NOOPTIMIZE && statement_.stmt()) statement_.stmt()->options |= stmt_option::no_optimize;
    mover.take(i, k, next);
    k = next;
  }
  if (!mover.any_select()) {
    places_ = {{0, 0}};  // read as typed
    return 0;
  }
  if (!mover.ended()) return T::TK_USEERR;
  // The verb stays where the lexer read it; the moved statement follows.
  const std::size_t verb_start = statement.find_first_not_of(" \t");
  const std::size_t verb_end = statement.find_first_of(" \t", verb_start);
  const std::string& moved = mover.text();
  // A verb that stays in place (UPDATE, DELETE) is already the moved text's first word.
  const bool leads =
      words[0].text.size() == (verb_end == std::string::npos ? statement.size() : verb_end) - verb_start &&
      !(moved.starts_with(words[0].text) &&
        (moved.size() == words[0].text.size() || moved[words[0].text.size()] == ' '));
  std::string text = leads ? statement.substr(0, verb_end) + " " : std::string();
  for (const SelectListMover::Place& place : mover.places())
    places_.push_back({text.size() + place.rewritten_end, place.typed_end});
  text.append(moved);
  statement = std::move(text);
  return 0;
}

std::string EngineLexerHost::typed_statement(std::size_t position) {
  if (places_.empty()) {
    // Never rewritten: the lexer reads the statement given to the executor.
    const std::string& given = statement_.stmt() ? statement_.stmt()->text_copy : typed_;
    return position <= given.size() ? given.substr(0, position) : std::string();
  }
  // Read as typed: the place is the same.
  if (places_.size() == 1 && places_.front().rewritten_end == 0)
    return typed_.substr(0, std::min(position, typed_.size()));
  for (const WordPlace& place : places_)
    if (place.rewritten_end >= position) return typed_.substr(0, place.typed_end);
  return typed_;
}

// The row engine's rows go to the report writer.
class ReportRowSink : public QueryRowSink {
 public:
  int output_record(query_block& block, const std::string* row) override {
    query_block* up = &block;
    while (up->parent) up = up->parent;
    query_block& top = *up;
    const table_ref* first = top.first_table();
    if (!row && !top.stmt->modes.item) {
      // The writer asks for the record's values (`column_values`) once it has set @NI, @NV and
      // @NS: a dictionary item of an exploded row sees the row's value position.
      report_output_record(top,
                           {first ? STR(first->key) : STR(), first ? STR(first->record) : STR(), nullptr});
      return 0;
    }
    if (top.stmt->modes.item) {
      if (first) report_list_item(top, first->key, first->record);
      return 0;
    }
    // A held row (sorted, or of a set operation) is one field a column: the writer reads the
    // columns in place. The views are taken out of the sink while the row is output, so that a
    // report run from within this one has views of its own.
    std::vector<STR> fields;
    fields.swap(fields_);
    fields.clear();
    const STR line = row ? STR(*row) : STR();
    for (std::size_t from = 0;;) {
      const std::size_t at = line.find(mark::field, from);
      fields.push_back(line.substr(from, at == STR::npos ? STR::npos : at - from));
      if (at == STR::npos) break;
      from = at + 1;
    }
    fields.resize(top.output_columns.size());
    ReportRow handed{first ? STR(first->key) : STR(), first ? STR(first->record) : STR(), nullptr, &fields};
    report_output_record(top, handed);
    fields_.swap(fields);
    return 0;
  }
  int put_row(query_block& block, const std::string* row) override { return output_record(block, row); }

 private:
  std::vector<STR> fields_;
};

// The SQL row changes of the row loops.
class EngineRowChanges : public QueryRowChanges {
 public:
  int write_row(query_block& block, char source, const std::string* row) override {
    return sql_write_row(block, source, row);
  }
  int delete_current(query_block& block) override { return sql_delete_current(block); }
  int update_current(query_block& block) override { return sql_update_current(block); }
};

// Dictionary items the row engine cannot read as fields.
class EngineItemCode : public QueryItemCode {
 public:
  std::string eval_itype(const column_binding& binding, STR key, STR record, bool expression) override {
    ProgramRef code = binding.desc.compiled_code;
    if (!code) code = loaditype(binding.desc.record);
    if (!code) fatal(msg::itype_has_no_code);
    const ByexpcalcScope exploded(expression);
    return EvalItype(code, record, key);
  }
  std::string apply_correlatives(const column_binding& binding, STR key, STR record, STR value) override {
    return kestrune::apply_correlatives(key, record, value, binding.desc.correlative);
  }
};

EngineRowChanges row_changes_instance;
EngineItemCode item_code_instance;

// The report's hooks: WHEN decides the values shown; REFORMAT writes its records into the
// target file.
class EngineReportHooks : public ReportHooks {
 public:
  OwnedFile target;
  std::unique_ptr<ReformatTape> tape;
  // A value shown under WHEN: the entry's condition decided at that value of the current row.
  bool when_true(query_block& block, RestrictionEntry& entry, int field, int value, int subvalue) override {
    if (!entry.condition) return true;
    return eval_predicate(block, entry.condition.get(), {field, value, subvalue}) == Truth::true_;
  }
  bool write_tape_block(query_block& /*block*/, STR bytes) override { return tape && tape->write(bytes); }
  bool write_record(query_block& /*block*/, STR key, STR record) override {
    if (!target) return false;
    int status = 0;
    return DBwrite(*target, key, record, 0, status) == WriteResult::written;
  }
  // The output columns' values of the record or row now current.
  std::vector<std::string> column_values(query_block& block) override {
    std::vector<std::string> values;
    output_values(block, values);
    return values;
  }
  void column_values_into(query_block& block, const std::vector<std::string*>& texts) override {
    output_values(block, texts);
  }
};

bool is_reformat(const stmt_block& stmt) {
  return stmt.kind == query_stmt_kind::reformat || stmt.kind == query_stmt_kind::sreformat;
}

// The closing message of a report, chosen by whether a sample was taken and whether WHEN
// conditions decided which values were shown (the second count is the lines of values).
const Message& closing_message(const query_block& top) {
  const stmt_block& stmt = *top.stmt;
  const table_ref* first = top.first_table();
  const bool sampled =
      top.sample_interval != 1 || (top.first_limit != 0 && top.rows_taken == top.first_limit);
  const bool summing = stmt.kind == query_stmt_kind::sum_stat;
  if (stmt.sql()) {
    int conditions = 0;
    for (const RestrictionEntry& entry : top.restrictions)
      if (entry.condition) ++conditions;
    const bool by_values =
        top.restrictions.size() == 1 && conditions == 1 && !top.set_functions && top.grouping == 0;
    if (sampled) return by_values ? msg::query_sampled_listed_values : msg::query_sampled_listed;
    return by_values ? msg::query_records_listed_values : msg::query_records_listed;
  }
  const bool exploded = first && first->value_mode == 1;
  const bool restricted = !top.restrictions.empty();
  if (!exploded && sampled && !restricted)
    return summing ? msg::query_sampled_summed : msg::query_sampled_listed;
  if (!exploded && sampled)
    return summing ? msg::query_sampled_summed_values : msg::query_sampled_listed_values;
  if (!exploded && restricted)
    return summing ? msg::query_records_summed_values : msg::query_records_listed_values;
  return summing ? msg::query_records_summed : msg::query_records_listed;
}

// The closing message goes to the report's channel, after its margin; an empty report on a
// printer says so on the terminal too.
void report_closing(query_block& top, std::int64_t count) {
  const stmt_block& stmt = *top.stmt;
  const Message& message = closing_message(top);
  const auto n = static_cast<std::int32_t>(count);
  const std::int32_t lines = top.output_count;
  if (stmt.margin_given && stmt.margin > 0) Pprint(stmt.print_channel, std::string(stmt.margin, ' '));
  if (stmt.print_channel != 0) {
    Pprintmsg(stmt.print_channel, message.number, n, lines);
    if (count != 0) return;
  }
  warning(message, n, lines);
}

// A report that printed nothing owes its channel no new page, unless FORCE keeps the page
// state as the report left it.
void empty_report_page_state(const stmt_block& stmt, std::int64_t count) {
  if (count != 0 || (stmt.options & stmt_option::force)) return;
  if (stmt.print_channel < 0 || stmt.print_channel >= channel_count) return;
  if (PrintUnit* unit = Pctrl[stmt.print_channel].unit.get()) unit->flags &= ~pu::top_pending;
}

// The terminal's standard sequences that send output to its auxiliary printer and back.
constexpr int printer_off_sequence = 119, printer_on_sequence = 120;

// AUXPORT: the report goes through the terminal's auxiliary printer; under national language
// support the channel takes the printer's map meanwhile, and the terminal's again after.
void auxport_switch(int channel, bool on) {
  const STR sequence = Terminfo ? Terminfo->string(on ? printer_on_sequence : printer_off_sequence) : STR();
  if (!sequence.empty()) Pprint(channel, sequence);
  if (!NLSon) return;
  const std::string name = on ? job_map_names().aux : job_map_names().terminal;
  MapPair pair;
  if (NLSfindmap(name, pair) != 0) {
    warning(msg::map_unknown, name);
    return;
  }
  if (PrintUnit* unit = Pctrl[channel].unit.get()) {
    unit->map_name = name;
    unit->map = pair.output;
  }
}

// The message of the rows a change made.
void change_closing(const stmt_block& stmt, std::int32_t rows) {
  switch (stmt.kind) {
    case query_stmt_kind::insert_values:
    case query_stmt_kind::insert_query:
      if (rows == 1)
        warning(msg::query_row_inserted);
      else
        warning(msg::query_rows_inserted, rows);
      break;
    case query_stmt_kind::delete_:
      if (rows == 1)
        warning(msg::query_row_deleted);
      else
        warning(msg::query_rows_deleted, rows);
      break;
    default:
      if (rows == 1)
        warning(msg::query_row_updated);
      else
        warning(msg::query_rows_updated, rows);
      break;
  }
}

ReportSettings settings_for(const QueryStatement& statement) {
  ReportSettings settings;
  settings.pick_syntax = statement.pick_syntax;
  settings.flavour = (Flavor & flavour::piopen) ? 4 : (Flavor & flavour::information) ? 1 : 0;
  settings.in2 = (Flavor & flavour::in2) != 0;
  settings.right_justify_whole =
      DBshmseg && config_has(DBshmseg->config, config_flag::report_right_text_whole);
  settings.item_mode = statement.stmt()->modes.item;
  settings.ids_suppressed = statement.stmt()->modes.id_suppressed;
  return settings;
}

// An SQL expression without a format of its own is laid out by its type: text and bits to the
// left, the rest to the right; a set function over a field keeps the field's layout.
void expression_format(column_spec& shown) {
  const query_column* column = shown.column.get();
  if (!column || !shown.format.empty()) return;
  const bool field = column->is_leaf() && column->kind == column_kind::field;
  if (field && column->set_function == 0) return;
  // SUM, AVG, MIN and MAX of a field keep the width of the field's own item.
  std::int32_t width = field && column->item_width > 0 ? column->item_width : 10;
  switch (field ? ValueClass::text : column->data_class) {
    case ValueClass::date: width = 11; break;
    case ValueClass::time: width = 8; break;
    case ValueClass::number:
      if (column->sql_length >= 9) width = column->sql_length + 2;
      break;
    case ValueClass::integer:
      if (column->sql_length > 10 || column->sql_length == 5) width = column->sql_length + 1;
      break;
    default: break;
  }
  if (column->set_function == query_token::count) width = 10;
  const bool left = column->set_function != query_token::count &&
                    (column->data_class == ValueClass::text || column->data_class == ValueClass::bit);
  shown.width = width;
  shown.format = std::to_string(width) + (left ? 'L' : 'R');
}

// An SQL column without a heading of its own is headed as its dictionary item is (a field by
// its own item, though its binding may hold another item of the field), else by the name it was
// given in the statement.
void sql_default_headings(query_block& top) {
  for (const std::unique_ptr<column_spec>& column : top.output_columns) {
    if (!column->heading.empty()) continue;
    if (column->binding) {
      const query_column* own = column->column.get();
      const bool field =
          own && own->is_leaf() && own->kind == column_kind::field && !own->dict_record.empty();
      const std::string& record = field ? own->dict_record : column->binding->desc.record;
      const STR type = field_of(record, 1);
      const int at = !type.empty() && (type[0] == 'A' || type[0] == 'S') ? 3 : 4;
      column->heading = std::string(field_of(record, at));
    }
    if (column->heading.empty()) column->heading = column->field_id_text;
  }
  for (const std::unique_ptr<column_spec>& column : top.output_columns) expression_format(*column);
}

// A PERCENT column prints a computed number: right-justified at its decimals, unconverted, and
// wide enough for the decimals and a few digits.
void computed_total_formats(query_block& top) {
  for (const std::unique_ptr<column_spec>& column : top.output_columns) {
    if (!column->percent) continue;
    column->width = std::max(column->width, column->percent_places + 4);
    const std::string width = std::to_string(column->width);
    column->format = width + "R" + std::to_string(column->percent_places) + "#" + width;
    column->conversion.clear();
  }
}

// The report's rows come from the row engine.
std::int64_t report_rows(QueryStatement& statement) {
  ReportRowSink rows;
  return query_run(statement, &rows);
}

// WITHIN: each id named reports its record and, below it, the records its tree field lists.
std::int64_t report_record_trees(query_block& top) {
  table_ref& first = *top.first_table();
  for (const ColumnPtr& id : first.explicit_ids)
    if (id) report_record_tree(top, top.stmt->record_tree_field, id->text);
  first.explicit_ids.clear();
  return report_totals(top).records_listed;
}

void report_missing_ids(query_block& top);

// TOXML: the rows are one XML document, which ends where a report has its closing message.
std::int64_t run_xml_report(QueryStatement& statement) {
  query_block& top = *statement.top();
  const XmlStart start = report_xml_begin(top);
  if (start != XmlStart::rows) return start == XmlStart::done ? 0 : -1;
  const std::int64_t count = report_rows(statement);
  if (!report_xml_end(top) || count < 0) return -1;
  report_missing_ids(top);
  return report_totals(top).records_listed;
}

// A report: the writer laid out over the statement's print channel, fed by the row engine.
std::int64_t run_report(QueryStatement& statement) {
  query_block& top = *statement.top();
  // The report has the channel to itself from its first page to its closing line.
  const int channel = top.stmt->print_channel;
  (void)Popen(channel);
  struct ChannelClose {
    int channel;
    bool auxport;
    ~ChannelClose() {
      try {
        if (auxport) auxport_switch(channel, false);
      } catch (...) {
        // The report is over either way: the terminal is given back as far as it can be.
      }
      (void)Pclose(channel);
    }
  } closing{channel, (top.stmt->options & stmt_option::auxport) != 0};
  if (closing.auxport) auxport_switch(channel, true);
  const std::unique_ptr<ReportSink> sink = channel_sink(channel);
  EngineReportHooks hooks;
  stmt_block& stmt = *top.stmt;
  if (stmt.sql()) sql_default_headings(top);
  // ID.SUPP: the leading key columns are not shown.
  if (stmt.modes.id_suppressed && !stmt.modes.item && !top.output_columns.empty()) {
    const std::size_t keys =
        std::min<std::size_t>(std::max<int>(stmt.key_column_count, 1), top.output_columns.size());
    for (SortKey& key : top.sort_keys)
      for (std::size_t i = 0; i < keys; ++i)
        if (key.output_column == top.output_columns[i].get()) key.output_column = nullptr;
    top.output_columns.erase(top.output_columns.begin(),
                             top.output_columns.begin() + static_cast<std::ptrdiff_t>(keys));
    stmt.output_column_count =
        static_cast<std::int16_t>(std::max<int>(0, stmt.output_column_count - static_cast<int>(keys)));
    top.columns_reduced = true;
  }
  // The plan, and EXPLAIN's question, come before the report's first page.
  if (query_plan(statement) == -1) return -1;
  report_begin(top, *sink, hooks, settings_for(statement));
  if (stmt.options & stmt_option::label) ask_label_settings(top, sink->page_width());
  if (is_reformat(stmt)) {
    hooks.target = ask_reformat_target(top, *services->voc());
    if (stmt.options & stmt_option::reformat_to_tape) {
      hooks.tape = std::make_unique<ReformatTape>(statement);
      if (!hooks.tape->ready()) return -1;
    }
  }
  computed_total_formats(top);
  // The ITEM verbs print each record whole.
  if (stmt.modes.item) top.output_columns.clear();
  if (!report_format(top)) return -1;
  if (top.xml_options & xml_option::output) return run_xml_report(statement);
  const std::int64_t count = stmt.record_tree_field >= 0 ? report_record_trees(top) : report_rows(statement);
  if (count < 0) return -1;
  report_finish(top);
  // A record whose values WHEN rejects everywhere is not listed, and not counted.
  const std::int64_t listed =
      stmt.modes.item || is_reformat(stmt) ? count : report_totals(top).records_listed;
  if (!is_reformat(stmt)) empty_report_page_state(stmt, listed);
  if (!stmt.summary_suppressed && !stmt.modes.item && !is_reformat(stmt)) report_closing(top, listed);
  if (hooks.tape) hooks.tape->finish(listed);
  report_missing_ids(top);
  return listed;
}

// The output columns become the sort keys, ascending, so that SAVING UNIQUE and DISTINCT can
// drop the rows whose values repeat as they leave the sort.
void sort_by_output_columns(query_block& top) {
  stmt_block& stmt = *top.stmt;
  if (stmt.options & stmt_option::sorted) {
    warning(msg::query_sort_replaced);
    top.sort_keys.clear();
  }
  stmt.options |= stmt_option::sorted;
  for (const std::unique_ptr<column_spec>& column : top.output_columns) {
    const column_binding* binding = column->binding;
    const bool bare_key = binding && binding->desc.field_number == 0 && binding->desc.correlative.empty();
    if (!bare_key && top.first_table()) top.first_table()->sorted_by_data = true;
    SortKey key;
    key.binding = column->binding;
    key.output_column = column.get();
    key.name = column->field_id_text;
    // A multivalued field of a retrieval sentence is sorted value by value, as the list saves it.
    if (!stmt.sql() && binding && binding->multivalued()) {
      key.association_sort = true;
      top.exploded_sort = true;
    }
    top.sort_keys.push_back(std::move(key));
  }
}

// The result of a statement whose list could not be saved under its name: the statement ends,
// and @SELECTED keeps its former value.
constexpr std::int64_t statement_saved_nothing = -2;

// SELECT and SSELECT: the ids go to the select list the sentence names.
std::int64_t run_select(QueryStatement& statement) {
  query_block& top = *statement.top();
  const int number = top.stmt->output_list;
  if (top.stmt->modes.search) statement_of(top).search_strings = ask_search_strings();
  // SAVING UNIQUE, and DISTINCT into a select list, keep each value once.
  if (top.stmt->modes.unique_saving || (top.stmt->sql() && top.distinct)) {
    sort_by_output_columns(top);
    statement_of(top).unique_sort = true;
  }
  SELLIST list{};
  SELinit(list);
  if (SELmake(list, list_kind::memory) != 0) fatal(msg::sort_list_failed);
  statement_of(top).output_list = &list;
  // An index on the key holds the ids, one on a plain field what a unique sort of it would save.
  const std::optional<std::int64_t> from_index = select_from_index(statement, list);
  if (from_index && *from_index >= 0)
    ATvar[at::selected].store_integer(static_cast<std::int32_t>(*from_index));
  const std::int64_t count = from_index ? *from_index : query_run(statement, nullptr);
  statement_of(top).output_list = nullptr;
  if (count < 0) {
    SELclose(list);
    return -1;
  }
  // NO.SELECT only prints the keys it finds: it makes no list.
  const bool quiet = top.stmt->modes.search && top.stmt->modes.no_select;
  SELclose(Select[number]);
  // An SQL query's list is made even when it is empty, for the next sentence to read as such;
  // a sentence that selects nothing leaves no list.
  if ((count > 0 || top.stmt->sql()) && !quiet) {
    SELcpy(Select[number], list);
    if (SELactivate(Select[number]) != 0) fatal(msg::sort_list_failed);
  } else {
    SELclose(list);
  }
  // A list saved under a name is reported by the save.
  if (!top.stmt->summary_suppressed && !quiet && top.stmt->save_list_name.empty())
    warning(msg::list_selected, static_cast<std::int32_t>(count), number);
  return count;
}

}  // namespace

int query_save_list(query_block& top, STR name) {
  (void)top;
  if (!services || services->save_list(name) < 0) return -1;
  return 0;
}

namespace {

// INSERT, UPDATE and DELETE inside the statement's own transaction; a failure rolls it back.
std::int64_t run_change(QueryStatement& statement) {
  query_block& top = *statement.top();
  stmt_block& stmt = *top.stmt;
  // The statement's own transaction runs at level 2 at least, so the reading of each table is
  // chosen inside it.
  if (sql_statement_begin(top) != 0) return -1;
  // SQUAWK: each row changed is reported as it is written.
  sql_set_squawk(top, stmt.modes.squawk);
  std::int64_t result = 0;
  if (sql_check_statement_locks(top) != 0) {
    result = -1;
  } else if (stmt.kind == query_stmt_kind::insert_values) {
    // The grammar keeps the VALUES list with the statement; the row is built from the block.
    if (!top.value_column) top.value_column = stmt.value_column;
    result = sql_write_row(top, 'E', nullptr) == 0 ? 1 : -1;
  } else {
    statement_of(top).changes = &row_changes_instance;
    result = query_run(statement, nullptr) < 0 ? -1 : 0;
  }
  if (result < 0) {
    (void)sql_statement_end(top, false);
    return -1;
  }
  if (sql_statement_end(top, true) != 0) return -1;
  const std::int32_t rows = stmt.kind == query_stmt_kind::insert_values ? 1 : stmt.affected_rows;
  change_closing(stmt, rows);
  return rows;
}

// CHECK.SUM: the three totals of the records, of the first output column's values when one is
// named (the leading key columns are not counted).
std::int64_t run_checksum(QueryStatement& statement) {
  query_block& top = *statement.top();
  stmt_block& stmt = *top.stmt;
  if (stmt.options & stmt_option::key_columns_first) {
    const std::size_t keys =
        std::min<std::size_t>(std::max<int>(stmt.key_column_count, 1), top.output_columns.size());
    top.output_columns.erase(top.output_columns.begin(),
                             top.output_columns.begin() + static_cast<std::ptrdiff_t>(keys));
    top.columns_reduced = true;
  }
  const std::int64_t count = query_run(statement, nullptr);
  if (count < 0) return -1;
  std::string heading;
  for (const std::unique_ptr<column_spec>& column : top.output_columns) {
    if (column->hidden) continue;
    heading = column->heading;
    if (heading.empty() && column->binding) heading = std::string(field_of(column->binding->desc.record, 4));
    break;
  }
  if (heading.empty() && top.first_table()) heading = top.first_table()->display_name;
  const std::array<std::int32_t, 3>& sums = top.check_sums;
  const double average =
      count == 0 ? 0.0
                 : static_cast<double>(static_cast<std::uint32_t>(sums[0])) / static_cast<double>(count);
  warning(msg::query_checksum, heading, static_cast<std::uint32_t>(sums[0]), average,
          static_cast<std::int32_t>(count), static_cast<std::uint32_t>(sums[1]),
          static_cast<std::uint32_t>(sums[2]));
  return count;
}

// Whether `key` sorts by the record key itself: no field location and no correlative.
bool sorts_by_bare_key(const SortKey& key) {
  const column_binding* binding = key.binding;
  return binding && binding->desc.field_number == 0 && binding->desc.correlative.empty();
}

// The order a retrieval sentence's output takes. The verbs that only count or sum are not
// sorted. A sorted sentence without sort keys is in key order, and SSELECT, SORT and
// SREFORMAT order equal sort values by key.
void settle_sort_order(QueryStatement& statement, QueryFiles& files) {
  query_block& top = *statement.top();
  stmt_block& stmt = *top.stmt;
  table_ref* first = top.first_table();
  switch (stmt.kind) {
    case query_stmt_kind::sum_stat:
    case query_stmt_kind::tload:
    case query_stmt_kind::count:
    case query_stmt_kind::checksum: stmt.options &= ~stmt_option::sorted; break;
    default:
      if (first && first->inquire) stmt.options &= ~stmt_option::sorted;
      break;
  }
  if (stmt.options & stmt_option::sorted) {
    const bool ties_by_key = stmt.kind == query_stmt_kind::sselect || stmt.kind == query_stmt_kind::sort ||
                             stmt.kind == query_stmt_kind::sreformat;
    if (top.sort_keys.empty() || (ties_by_key && !sorts_by_bare_key(top.sort_keys.back())))
      query_key_columns(statement, files, false);
  }
  if (!top.restrictions.empty() && first && first->needs_record) first->read_record = true;
}

// Where the ";" that ends the first statement of `text` stands, quoted texts and names passed
// over (and, under the PICK-syntax switch, texts between backslashes); npos when none does.
std::size_t statement_end(STR text, bool pick_syntax) {
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"' || (pick_syntax && c == '\\')) {
      quote = c;
    } else if (c == ';') {
      return i;
    }
  }
  return STR::npos;
}

// What follows the ";" at `end`, blanks trimmed; empty when it is nothing or a "--" comment.
std::string text_after_statement(STR text, std::size_t end) {
  const std::size_t from = text.find_first_not_of(' ', end + 1);
  if (from == STR::npos || text.substr(from).starts_with("--")) return {};
  return std::string(text.substr(from, text.find_last_not_of(' ') - from + 1));
}

// The parse of one statement through the account's VOC: its lexer host, its files and the
// parser's state, wired to each other.
struct StatementParse {
  EngineLexerHost host;
  std::unique_ptr<QueryFiles> files;
  QueryParse parse;

  StatementParse(FDESC& voc, QueryStatement& statement)
      : host(voc, statement), files(engine_query_files(voc)), parse(host) {
    kept_voc_words().start(voc);
    host.parse = &parse;
    parse.statement = &statement;
    parse.files = files.get();
  }

  // Parses `text`, begun by `verb`; true when it parsed, the statement's top block then built.
  // A ";" ends the statement: a comment after it is dropped, and a second statement after it
  // refuses the line, so that nothing on it is lost without a word.
  bool run(STR text, STR verb, bool pick_syntax) {
    const std::size_t end = statement_end(text, pick_syntax);
    const std::string after = end == STR::npos ? std::string() : text_after_statement(text, end);
    parse.lexer.start(end == STR::npos ? text : text.substr(0, end + 1), verb, pick_syntax);
    // Every refusal of a statement says something: a rule that fails without a message of its
    // own is reported here.
    const std::uint64_t given_before = messages_given;
    if (query_parse(parse) != 0) {
      if (messages_given == given_before && !parse.lexer.abandoned)
        warning(msg::query_statement_not_compiled, parse.lexer.query_echo);
      return false;
    }
    if (!after.empty()) {
      warning(msg::sql_second_statement, after);
      return false;
    }
    parse.statement->building = parse.statement->top();
    if (!parse.statement->sql) settle_sort_order(*parse.statement, *files);
    return !parse.statement->sql || sql_association_setup(*parse.statement, *files) == 0;
  }
};

// Gives `statement` its top block holding `text`, ready to be parsed.
query_block& statement_begin(QueryStatement& statement, STR text) {
  query_block* top = query_block_new(statement, nullptr);
  statement.building = top;
  top->stmt->text = std::string(text);
  top->stmt->text_copy = std::string(text);
  return *top;
}

void choose_input_list(query_block& top) {
  table_ref* first = top.first_table();
  if (!first || !first->input_list || first->input_list->state == ListState::active) return;
  // With the strict rules a list that is named must be active, list 0 as any other.
  const bool strict = DBshmseg && config_has(shm_config(), config_flag::strict_select_list);
  if (first->list_number != 0) {
    if (strict) fatal(msg::list_not_active, static_cast<int>(first->list_number));
    warning(msg::query_list_number_refused, static_cast<int>(first->list_number));
    first->list_number = 0;
    first->input_list = &Select[0];
    if (Select[0].state == ListState::active) return;
  } else if (strict && top.stmt->modes.from_list_given) {
    fatal(msg::list_not_active, 0);
  }
  // List 0 is not active either: the sentence reads the whole file.
  first->input_list = nullptr;
}

// An SQL query: SELECT listing its rows, or filling a select list (TO SLIST n), or saving it
// under a name (TO SLIST 'name'). It runs in a transaction of its own when the isolation level
// asks for one, and reads its tables as the level in force says.
std::int64_t run_sql_query(QueryStatement& statement) {
  query_block& top = *statement.top();
  const stmt_block& stmt = *top.stmt;
  if (sql_statement_begin(top) != 0) return -1;
  if (sql_check_statement_locks(top) != 0) {
    (void)sql_statement_end(top, false);
    return -1;
  }
  const bool selecting = stmt.kind == query_stmt_kind::select || stmt.kind == query_stmt_kind::sselect;
  std::int64_t count = selecting ? run_select(statement) : run_report(statement);
  if (count >= 0 && selecting && !stmt.save_list_name.empty() &&
      query_save_list(top, stmt.save_list_name) != 0)
    count = statement_saved_nothing;
  if (count < 0 && count != statement_saved_nothing) {
    (void)sql_statement_end(top, false);
    return count;
  }
  if (sql_statement_end(top, true) != 0) return -1;
  return count;
}

// Whether an SQL statement reads a select list (FROM ... SLIST n) or fills one (TO SLIST).
bool names_select_list(const QueryStatement& statement) {
  const query_block* top = statement.top();
  if (statement.kind() == query_stmt_kind::select || statement.kind() == query_stmt_kind::sselect)
    return true;
  for (const query_block* block = top; block; block = block->next)
    for (const std::unique_ptr<table_ref>& table : block->tables)
      if (table->list_number >= 0 && table->list_number <= 10) return true;
  return false;
}

// A change through a view needs a view that takes changes, whether or not any row comes to be
// changed; false after the warning.
bool view_takes_change(query_block& top) {
  const query_stmt_kind kind = top.stmt->kind;
  table_ref* changed = nullptr;
  if (kind == query_stmt_kind::delete_ || kind == query_stmt_kind::update)
    changed = top.first_table();
  else if (kind == query_stmt_kind::insert_values || kind == query_stmt_kind::insert_query)
    changed = top.target;
  if (!changed || !changed->open_file || changed->open_file->type != DBTYPE::VIEW) return true;
  if (changed->view && !changed->view->not_updatable) return true;
  warning(msg::query_view_takes_no_change, changed->display_name);
  return false;
}

// `parse` is the parse that made the statement; null for a prepared one, which is never CREATE VIEW.
std::int64_t run_parsed(QueryStatement& statement, QueryParse* parse) {
  query_block& top = *statement.top();
  stmt_block& stmt = *top.stmt;
  if (!stmt.sql()) {
    // REQUIRE: the sentence runs only over an active select list.
    if (const table_ref* first = top.first_table(); first && first->require) {
      const SELLIST& list = first->input_list ? *first->input_list : Select[0];
      if (list.state != ListState::active) {
        warning(msg::query_require_no_list);
        return -1;
      }
    }
    choose_input_list(top);
    // The file's tree field counts only with WITHIN, which lists the tree of a named record.
    if (!(stmt.options & stmt_option::within)) stmt.record_tree_field = -1;
    if (const table_ref* first = top.first_table();
        stmt.record_tree_field >= 0 && (!first || first->explicit_ids.empty())) {
      warning(msg::query_record_tree_no_id);
      return -1;
    }
  }
  // SEARCH * searches the whole file.
  if (table_ref* first = top.first_table(); first && stmt.modes.search && first->explicit_ids.size() == 1 &&
                                            first->explicit_ids.front() &&
                                            first->explicit_ids.front()->text == "*")
    first->explicit_ids.clear();
  // The ITEM verbs, REFORMAT, SEARCH and CHECK.SUM read each whole record.
  if (table_ref* first = top.first_table();
      first && (first->whole_record || first->text_search || stmt.kind == query_stmt_kind::checksum))
    first->needs_record = first->read_record = true;
  if (stmt.kind == query_stmt_kind::create_view && parse) {
    const SqlParseState& sql = sql_parse_state(*parse);
    return write_view_compile_result(top, sql.view_name, sql.view_into_name);
  }
  // The views the statement reads run their own queries first.
  if (stmt.sql() && query_views_open(statement) != 0) return -1;
  if (stmt.sql() && !view_takes_change(top)) return -1;
  // An active select list 0 is for the next statement to read: an SQL statement that names no
  // list would leave it for a later one.
  if (stmt.sql() && Select[0].state == ListState::active && !names_select_list(statement))
    fatal(msg::sql_active_list_unnamed);
  if (stmt.sql() && query_views_execute(statement) != 0) {
    warning(msg::query_view_cursors_failed);
    return -1;
  }
  switch (stmt.kind) {
    case query_stmt_kind::set_sql:
    case query_stmt_kind::call: return 0;
    case query_stmt_kind::insert_values:
    case query_stmt_kind::insert_query:
    case query_stmt_kind::delete_:
    case query_stmt_kind::update: return run_change(statement);
    case query_stmt_kind::select:
    case query_stmt_kind::sselect: return stmt.sql() ? run_sql_query(statement) : run_select(statement);
    case query_stmt_kind::tdump: return run_tdump(statement);
    case query_stmt_kind::tload: return run_tload(statement);
    case query_stmt_kind::checksum: return run_checksum(statement);
    case query_stmt_kind::count: {
      const std::int64_t count = query_run(statement, nullptr);
      if (count >= 0 && !stmt.summary_suppressed)
        warning(msg::query_records_counted, static_cast<std::int32_t>(count));
      return count;
    }
    default:
      if (stmt.sql() && (stmt.kind == query_stmt_kind::list || stmt.kind == query_stmt_kind::sort))
        return run_sql_query(statement);
      if (is_report_kind(stmt.kind)) return run_report(statement);
      warning(msg::query_kind_not_closed, static_cast<int>(stmt.kind));
      return -1;
  }
}

// After the closing message: each explicit id that was not found, once. Ids the optimiser took
// from the selection are checked against it, not reported.
void report_missing_ids(query_block& top) {
  table_ref* first = top.first_table();
  if (!first || top.stmt->kind == query_stmt_kind::create_view) return;
  if (const plan_step* step = plan_step_of(top, first); step && step->repeat_check) return;
  // The ids of a table read by its keys alone are its rows: none is looked for in a file.
  if (first->access_method == access::key_only) return;
  // On the report's channel, which a report still has open here.
  const int channel = top.stmt->print_channel;
  for (const ColumnPtr& id : first->explicit_ids) {
    if (!id) continue;
    if (channel != 0)
      Pprintmsg(channel, msg::exec_id_not_on_file.number, id->text);
    else
      warning(msg::exec_id_not_on_file, id->text);
  }
  first->explicit_ids.clear();
}

// Sets the report's counters: @NI, @NS and @NB to `item`, @NV and @ND to `value`.
void reset_report_counters(std::int32_t item, std::int32_t value) {
  static const std::array<std::optional<int>, 5> places = [] {
    std::array<std::optional<int>, 5> found;
    const char* const names[] = {"@NI", "@NS", "@NB", "@NV", "@ND"};
    for (std::size_t i = 0; i < found.size(); ++i) found[i] = find_at_variable(names[i]);
    return found;
  }();
  for (std::size_t i = 0; i < places.size(); ++i)
    if (places[i]) ATvar[*places[i]].store_integer(i < 3 ? item : value);
}

// What a statement leaves behind, run or failed: the row's @-variables empty and the report's
// counters at their start, so that the next sentence's items see none of this one's.
void clear_row_variables() {
  Byexpcalc = false;
  str_store(STR(), ATvar[at::filename]);
  str_store(STR(), ATvar[at::id]);
  str_store(STR(), ATvar[at::record]);
  reset_report_counters(0, 1);
}

// A UNION's members are prepared again from their texts, each as a cursor of its own.
int prepare_union(QueryStatement& statement) {
  query_block* top = statement.top();
  if (!top || !top->union_tree) return 0;
  SqlCursorHooks* hooks = cursor_hooks();
  if (!hooks) return -1;
  return hooks->union_tree_prepare(*top->union_tree) == 0 ? 0 : -1;
}

}  // namespace

void set_query_command_services(QueryCommandServices* given) { services = given; }

std::unique_ptr<QueryStatement> query_parse_nested(STR text, QueryStatement& outer,
                                                   const std::function<void(QueryStatement&)>& prepare) {
  FDESC* voc = services ? services->voc() : nullptr;
  if (!voc) {
    warning(msg::queries_unavailable, STR("SELECT"));
    return nullptr;
  }
  auto statement = std::make_unique<QueryStatement>();
  statement->outer = &outer;
  statement_begin(*statement, text);
  if (prepare) prepare(*statement);
  StatementParse parse(*voc, *statement);
  // A view whose query is a UNION reads its members as cursors of their own.
  if (!parse.run(text, "SELECT", false) || prepare_union(*statement) != 0) return nullptr;
  return statement;
}

FDESC* query_account_voc() { return services ? services->voc() : nullptr; }

// A statement that the SQL interface prepares for a client's cursor.
constexpr std::uint32_t cursor_prepared_with_markers = 0x100000;

int query_prepare(STR verb, STR text, bool pick_syntax, SQCURSOR* cursor, std::uint32_t cursor_flags,
                  QueryStatement& statement) {
  FDESC* voc = services ? services->voc() : nullptr;
  if (!voc) {
    warning(msg::queries_unavailable, verb);
    return -1;
  }
  query_texts_check();
  query_block_free(statement);
  statement.pick_syntax = pick_syntax;
  query_block& top = statement_begin(statement, text);
  top.sql_statement = cursor;
  top.sql_statement_flags = cursor_flags;
  StatementParse parse(*voc, statement);
  int result = parse.run(text, verb, pick_syntax) ? prepare_union(statement) : -1;
  // A retrieval sentence has no rows for a cursor to fetch.
  if (result == 0 && !statement.sql) {
    warning(msg::query_sentence_not_sql);
    result = -1;
  }
  // A client's statement runs where no one answers at the terminal and no one reads its row
  // reports: it cannot ask for keys (INQUIRE) or report each row it changes (SQUAWK).
  if (result == 0 && (top.sql_statement_flags & cursor_prepared_with_markers)) {
    const table_ref* first = top.first_table();
    if (top.stmt->modes.squawk) {
      warning(msg::query_cursor_squawk);
      result = 1;
    } else if (first && first->inquire) {
      warning(msg::query_cursor_inquire);
      result = 1;
    }
  }
  if (result != 0) query_block_free(statement);
  return result;
}

std::int64_t query_run_prepared(QueryStatement& statement) {
  if (!statement.top()) return -1;
  statement.building = statement.top();
  // A query with TO SLIST fills its select list; a cursor prints no report.
  const query_stmt_kind kind = statement.kind();
  const bool to_list = kind == query_stmt_kind::select || kind == query_stmt_kind::sselect;
  std::int64_t count = to_list ? run_select(statement) : run_parsed(statement, nullptr);
  if (to_list && count >= 0 && !statement.stmt()->save_list_name.empty() &&
      query_save_list(*statement.top(), statement.stmt()->save_list_name) != 0)
    return 1;
  ATvar[at::selected].store_integer(static_cast<std::int32_t>(count < 0 ? -1 : count));
  return count;
}

void plug_query_execution() {
  set_query_item_code(&item_code_instance);
  set_default_row_changes(&row_changes_instance);
  set_index_runs({&index_plan_ids, &index_run_ids});
  set_nested_query_parser(&query_parse_nested);
  plug_views();
}

namespace {

// A sentence runs while no other sentence of the process does: one begun by a program that a
// query calls (an I-descriptor's subroutine, say) would take over the query's print channel and
// select lists in the middle of its rows.
bool sentence_running = false;

class SentenceRunning {
 public:
  SentenceRunning() {
    if (sentence_running) fatal(msg::query_statement_running);
    sentence_running = true;
  }
  ~SentenceRunning() { sentence_running = false; }
  SentenceRunning(const SentenceRunning&) = delete;
  SentenceRunning& operator=(const SentenceRunning&) = delete;
};

// While a statement runs, a wait for the user (the page pause, a prompt) lets go, at the input
// poll interval, of the group latches that its scans hold between rows: writers of those groups
// need not wait for the user.
class ScanLatchesLetGo {
 public:
  ScanLatchesLetGo() : was_(input_wait_hook) { input_wait_hook = release_scan_latches; }
  ~ScanLatchesLetGo() { input_wait_hook = was_; }
  ScanLatchesLetGo(const ScanLatchesLetGo&) = delete;
  ScanLatchesLetGo& operator=(const ScanLatchesLetGo&) = delete;

 private:
  void (*was_)();
};

// NOWAIT of a statement typed at the shell is that statement's own: the process waits for no
// lock while it runs, and afterwards waits as it did before.
class StatementNoWait {
 public:
  StatementNoWait() : was_(srverrflg.no_wait) { sql_settings().option_word &= ~sql_option_bit::no_wait; }
  void take() {
    if (sql_settings().option_word & sql_option_bit::no_wait) srverrflg.no_wait = true;
  }
  ~StatementNoWait() {
    srverrflg.no_wait = was_;
    sql_settings().option_word &= ~sql_option_bit::no_wait;
  }
  StatementNoWait(const StatementNoWait&) = delete;
  StatementNoWait& operator=(const StatementNoWait&) = delete;

 private:
  bool was_;
};

}  // namespace

std::int64_t query_execute(STR verb, STR text, STR /*second*/, bool pick_syntax, std::uint32_t flags) {
  const SentenceRunning running;
  const ScanLatchesLetGo let_go;
  query_texts_check();
  FDESC* voc = services ? services->voc() : nullptr;
  if (!voc) {
    warning(msg::queries_unavailable, verb);
    ATvar[at::selected].store_integer(-1);
    return -1;
  }
  QueryStatement statement;
  statement.pick_syntax = pick_syntax;
  statement_begin(statement, text);
  Byexpcalc = false;
  StatementParse parse(*voc, statement);

  std::int64_t count = -1;
  StatementNoWait no_wait;
  const auto work = [&] {
    if (!parse.run(text, verb, pick_syntax) || prepare_union(statement) != 0) return;
    no_wait.take();
    count = run_parsed(statement, &parse.parse);
    if (count >= 0) report_missing_ids(*statement.top());
  };
  // The end of the session (an operator's quit, a log-out, input that has ended) is not the
  // statement's to keep: it goes on to the enclosing layer once the statement is cleaned up.
  std::optional<int> passed_on;
  if (flags & query_call::own_layer) {
    if (const std::optional<int> status = run_in_layer(LayerKind::query, work)) {
      if ((*status >= unwind_code::abort && *status <= unwind_code::quit) ||
          *status == unwind_code::input_ended)
        passed_on = status;
      count = -1;
      if (query_block* t = statement.top(); t && t->stmt->statement_transaction)
        (void)sql_statement_end(*t, false);
    }
  } else {
    work();
  }
  if (count == statement_saved_nothing)
    count = 1;
  else if (count < 0)
    ATvar[at::selected].store_integer(-1);
  else
    ATvar[at::selected].store_integer(static_cast<std::int32_t>(count));
  query_block_free(statement);
  clear_row_variables();
  if (passed_on) fatal_error(*passed_on);
  return count;
}

}  // namespace kestrune
