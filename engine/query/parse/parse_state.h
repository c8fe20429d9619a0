#pragma once
// What the grammar's actions share with each other and with the lexer while one statement is
// parsed: saved token texts, the last number and comparison, subquery levels and their
// counters, and the field and table that comparisons and field names refer to.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/model/dict_item.h"

namespace kestrune {

struct query_block;
struct table_ref;
struct field_ref;
struct SqlParseState;

/// A text saved by a marker rule. Its buffer is kept and grows between statements.
struct SavedText {
  std::string text;
  void take(const std::string& word) { text.assign(word); }
};

/// The counters of one subquery level.
struct SubqueryLevel {
  int distinct_fn_count = 0;
  int select_distinct_count = 0;
  int having_depth = 0;
  int when_depth = 0;
};

struct ParseState {
  std::vector<query_block*> subquery_stack;  // the enclosing blocks of the one being built
  std::vector<SubqueryLevel> levels{1};      // indexed by depth; [0] the top level
  int subquery_depth() const { return static_cast<int>(subquery_stack.size()); }
  int where_depth = 0;
  int setfn_depth = 0;
  bool setfn_nested = false;

  std::int16_t setfn_code = 0;  // 377 SUM, 507 AVG, 518 MIN, 519 MAX, 378 COUNT, 522 COUNT(*)
  std::int16_t cmp_code = 0;    // 1 greater ... 9 SAID
  int saved_number = 0;

  SavedText saved_lexeme;
  bool saved_lexeme_quoted = false;
  char saved_lexeme_radix = 0;  // the X or B before the quote of a bit string; 0 none
  SavedText saved_literal;
  SavedText saved_keyword;
  SavedText saved_token;
  SavedText saved_qualifier_text;

  std::shared_ptr<field_ref> current_field;  // the field of the current retrieval clause
  table_ref* current_table = nullptr;

  std::string saved_field_record;  // the record found for the last field name
  bool saved_field_in_voc = false;
  std::string saved_field2_record;
  bool saved_field2_in_voc = false;

  bool value_seen = false;
  bool when_mode = false;             // comparisons belong to a WHEN clause
  bool inside_with = false;           // a WITH or WHEN clause is being read
  std::size_t column_text_start = 0;  // positions in the echo text
  std::size_t column_text_end = 0;
  bool exists_context = false;

  // Retrieval sentences.
  bool after_plain_phrase = false;  // the last selection phrase was a comparison without WITH
  /// The field references the field-name rules made; a rule's value is an index here.
  std::vector<std::shared_ptr<field_ref>> fields;
  /// The qualifier lists of the sentence, each its own record; a list's value is an index here.
  std::vector<ColumnClause> qualifier_lists;
  std::shared_ptr<field_ref> second_field;  // the second field of a field-to-field comparison
  bool second_field_last = false;           // the field named last is `second_field`
  std::shared_ptr<SqlParseState> sql;       // what the SQL rules keep between their reductions

  /// Forgets everything of the previous statement; saved texts keep their buffers.
  void reset();
};

}  // namespace kestrune
