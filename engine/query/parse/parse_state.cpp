#include "query/parse/parse_state.h"

namespace kestrune {

void ParseState::reset() {
  subquery_stack.clear();
  levels.assign(1, SubqueryLevel{});
  where_depth = setfn_depth = 0;
  setfn_nested = false;
  setfn_code = cmp_code = 0;
  saved_number = 0;
  for (SavedText* saved :
       {&saved_lexeme, &saved_literal, &saved_keyword, &saved_token, &saved_qualifier_text})
    saved->text.clear();
  saved_lexeme_quoted = false;
  saved_lexeme_radix = 0;
  current_field.reset();
  current_table = nullptr;
  saved_field_record.clear();
  saved_field2_record.clear();
  saved_field_in_voc = saved_field2_in_voc = false;
  value_seen = when_mode = inside_with = exists_context = false;
  column_text_start = column_text_end = 0;
  after_plain_phrase = false;
  fields.clear();
  qualifier_lists.clear();
  second_field.reset();
  second_field_last = false;
  sql.reset();
}

}  // namespace kestrune
