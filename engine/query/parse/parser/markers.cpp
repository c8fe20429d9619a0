#include "query/parse/parser/markers.h"

#include <cmath>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "query/parse/grammar.h"
#include "query/parse/lexer_host.h"
#include "query/parse/parser/parser.h"
#include "query/parse/retrieval_actions.h"
#include "query/parse/sql_actions.h"

namespace kestrune {

namespace {

// The place in the echo before the word the parser holds as its lookahead, or before the end.
std::size_t column_text_position(const QueryParse& q, bool lookahead_held) {
  const std::size_t echo = q.lexer.query_echo.size();
  if (lookahead_held) {
    // The lookahead's echo may be longer than its word: a quoted word keeps its quotes.
    const std::size_t start = q.lexer.word_echo_start();
    if (start <= echo) return start;
  }
  const std::size_t back = lookahead_held ? q.lexer.lex_word.size() + 1 : 1;
  return echo >= back ? echo - back : 0;
}

void clear_selection(QueryParse& q) {
  q.state.when_mode = false;
  q.state.value_seen = false;
  q.state.current_field.reset();
}

}  // namespace

int marker_in_ex(QueryParse& q) {
  q.state.exists_context = true;
  return 0;
}

int marker_not_ex(QueryParse& q) {
  q.state.exists_context = false;
  return 0;
}

int marker_chkset(QueryParse& q) { return block_check_set_functions(q); }

int marker_knsel(QueryParse& q) {
  q.lexer.from_seen = false;
  return 0;
}

int marker_kfrom(QueryParse& q) {
  q.lexer.hints.table_context = true;
  // Where a UNION member's text begins; a subquery's FROM gives the place back when it opens.
  SqlParseState& sql = sql_parse_state(q);
  sql.enclosing_from = sql.member_from;
  const std::size_t word = q.lexer.lex_word.size() + 1;
  sql.member_from = q.lexer.query_echo.size() >= word ? q.lexer.query_echo.size() - word : 0;
  return 0;
}

int marker_selval(QueryParse& q, bool lookahead_held) {
  q.state.column_text_start = column_text_position(q, lookahead_held);
  q.state.value_seen = false;
  q.state.current_field.reset();
  return block_output_column_start(q);
}

int marker_ivalhdr(QueryParse& q, bool lookahead_held) {
  q.state.column_text_end = column_text_position(q, lookahead_held);
  return 0;
}

int marker_featum(QueryParse& q) {
  q.lexer.save_rewind_point();
  q.lexer.look_ahead = true;
  q.lexer.file_expected = true;
  return 0;
}

int marker_Rsetsel(QueryParse& q) {
  clear_selection(q);
  return block_selection_start(q);
}

int marker_withinit(QueryParse& q) {
  clear_selection(q);
  q.state.inside_with = true;
  return block_selection_start(q);
}

int marker_wheninit(QueryParse& q) {
  clear_selection(q);
  q.state.when_mode = true;
  q.state.inside_with = true;
  return block_selection_start(q);
}

int marker_Pnoq(QueryParse& q) {
  q.lexer.hints.quoted_ids = false;
  return 0;
}

int marker_Pqok(QueryParse& q) {
  q.lexer.hints.quoted_ids = true;
  return 0;
}

int marker_trightx(QueryParse& q) {
  q.lexer.hints.trigtex = true;
  q.lexer.hints.keep_quotes = true;
  return 0;
}

int marker_trigtex(QueryParse& q) {
  q.lexer.hints.trigtex = true;
  return 0;
}

int marker_pprobe(QueryParse& q) {
  q.lexer.hints.flavour_probe = true;
  return 0;
}

int marker_pprobel(QueryParse& q) {
  q.lexer.start_probe();
  return 0;
}

int marker_pprobex(QueryParse& q) {
  q.lexer.hints.flavour_probe = true;
  q.lexer.hints.no_default_phrase = true;
  return 0;
}

int marker_noatph(QueryParse& q) {
  q.lexer.hints.no_default_phrase = true;
  return 0;
}

int marker_twhen(QueryParse& q) {
  q.lexer.hints.twhen = true;
  return 0;
}

int marker_savnum(QueryParse& q) {
  q.state.saved_number = q.lexer.lex_number;
  return 0;
}

int marker_savcdsc(QueryParse& q) {
  q.state.saved_field_record = std::move(q.lexer.lex_word_record);
  q.state.saved_field_in_voc = q.lexer.lex_word_in_voc;
  q.lexer.lex_word_record.clear();
  return 0;
}

int marker_savfld(QueryParse& q) {
  q.state.saved_field2_record = std::move(q.lexer.lex_word_record);
  q.state.saved_field2_in_voc = q.lexer.lex_word_in_voc;
  q.lexer.lex_word_record.clear();
  return 0;
}

int marker_savlex(QueryParse& q) {
  q.state.saved_lexeme.take(q.lexer.lex_word);
  q.state.saved_lexeme_quoted = q.lexer.lex_word_quoted;
  q.state.saved_lexeme_radix = q.lexer.lex_string_radix;
  q.state.value_seen = true;
  return 0;
}

int marker_savtok(QueryParse& q) {
  q.state.saved_token.take(q.lexer.lex_word);
  return 0;
}

int marker_savkwd(QueryParse& q) {
  q.state.saved_keyword.take(q.lexer.lex_word);
  return 0;
}

int marker_savlit(QueryParse& q) {
  q.state.saved_literal.take(q.lexer.lex_word);
  return 0;
}

int marker_fqualit(QueryParse& q) {
  q.state.saved_qualifier_text.take(q.lexer.lex_word);
  return 0;
}

int marker_trignum(QueryParse& q) {
  q.lexer.hints.trignum = true;
  return 0;
}

int marker_setppre(QueryParse& q) {
  const std::string& word = q.lexer.lex_word;
  const double value = numform(word) ? stf(word) : -1;
  if (value >= 0 && value <= 5) {
    q.lexer.lex_number = static_cast<int>(std::trunc(value));
  } else {
    warning(msg::query_percent_decimals);
    q.lexer.lex_number = 2;
  }
  return 0;
}

int marker_setgb(QueryParse& q) {
  if (q.host.statement_options() & 0x4000) {
    warning(msg::query_group_by_percent);
    return 1;
  }
  q.lexer.group_by_seen = true;
  return block_group_by_start(q);
}

int marker_setcast(QueryParse& q) {
  q.lexer.lex_last_token = grammar::QueryGrammar::token::TK_CAST;
  return 0;
}

}  // namespace kestrune
