// The report of a syntax error: the statement up to the failing word, in the wording of the
// language in use.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "query/model/block.h"
#include "query/parse/grammar.h"
#include "query/parse/lexer/lexer_words.h"
#include "query/parse/lexer_host.h"
#include "query/parse/parser/parser.h"

namespace kestrune {

namespace {

using T = grammar::QueryGrammar::token;

/// The index of the description of `token` among the token descriptions.
int description_of(int token) {
  if (token == T::TK_ASFIELD) return T::TK_FIELDNM - 258;
  if (token >= T::TK_STAT && token <= T::TK_REFORMAT) return 10;
  if (token == T::TK_AMBIGUOUS) return 11;
  if (token >= T::TK_LITERAL && token <= T::TK_NOFILE) return token - 258;
  return 0;
}

std::string description(int token) {
  const std::vector<std::string> texts = record_fields(readmsg(msg::query_token_descriptions.number));
  const std::size_t index = static_cast<std::size_t>(description_of(token));
  return index < texts.size() ? texts[index] : std::string();
}

/// A view's query reaches the parser as CVIEW name INTO 'file' query, the file being where the
/// compiled view goes; the report shows CREATE VIEW: in place of that prefix.
std::string view_echo(const std::string& echo) {
  if (!starts_upper(echo, "CVIEW ")) return "CREATE VIEW: " + echo;
  const std::size_t into = echo.find(" INTO ");
  if (into == std::string::npos) return echo;
  const std::size_t open = into + 6;
  if (open >= echo.size() || (echo[open] != '\'' && echo[open] != '"')) return echo;
  const std::size_t close = echo.find(echo[open], open + 1);
  if (close == std::string::npos) return echo;
  const std::size_t rest = std::min(echo.size(), echo.find_first_not_of(' ', close + 1));
  return "CREATE VIEW: " + echo.substr(rest);
}

/// `word` in capitals when that names a file in the VOC while `word` itself does not: the
/// mistake of a newcomer who types names in lower case.
std::string capitals_if_file(LexerHost& host, const std::string& word) {
  std::string upper = word;
  std::ranges::transform(upper, upper.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper == word) return {};
  const auto record = host.voc_record(upper, false);
  if (!record) return {};
  const STR type = field_of(*record, 1);
  return starts_upper(type, "F") || starts_upper(type, "Q") ? upper : std::string();
}

/// A retrieval sentence that ran out of words while its file name was still sought: name the
/// word that was passed over, or say that no file was given.
void report_missing_file(QueryParse& parse, STR text) {
  const QueryLexer& lexer = parse.lexer;
  if (lexer.lex_missed_file.empty()) {
    warning(msg::query_file_missing, text, lexer.query_echo);
    return;
  }
  const std::string upper = capitals_if_file(parse.host, lexer.lex_missed_file);
  if (upper.empty()) {
    warning(msg::query_not_a_file, text, lexer.lex_missed_file, lexer.query_echo);
  } else {
    warning(msg::query_not_a_file_case, text, lexer.lex_missed_file, upper, lexer.query_echo);
  }
}

/// The first SQL form in `statement` that the grammar does not have: CASE, the functions
/// COALESCE, NULLIF and ABS, EXCEPT and INTERSECT (also in a subquery), CROSS JOIN and a
/// subquery in the select list; empty when there is none. Quoted texts and names are passed over.
std::string form_not_in_grammar(STR statement) {
  std::vector<std::string> words;  // upper-cased, "(" and ")" on their own
  for (std::size_t i = 0; i < statement.size();) {
    const char c = statement[i];
    if (c == '\'' || c == '"') {
      const std::size_t end = statement.find(c, i + 1);
      words.emplace_back("''");
      i = end == STR::npos ? statement.size() : end + 1;
    } else if (c == '(' || c == ')' || c == ',') {
      words.emplace_back(1, c);
      ++i;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '@') {
      std::string word;
      while (i < statement.size() && (std::isalnum(static_cast<unsigned char>(statement[i])) ||
                                      statement[i] == '_' || statement[i] == '.' || statement[i] == '@'))
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(statement[i++])));
      words.push_back(std::move(word));
    } else {
      ++i;
    }
  }
  int depth = 0;
  bool in_select_list = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    const bool called = i + 1 < words.size() && words[i + 1] == "(";
    if (w == "CASE" && i > 0) return "CASE";
    if ((w == "COALESCE" || w == "NULLIF" || w == "ABS") && called) return w;
    if (w == "EXCEPT" || w == "INTERSECT") return w;
    if (w == "CROSS" && i + 1 < words.size() && words[i + 1] == "JOIN") return "CROSS JOIN";
    if (w == "SELECT" && depth == 0) in_select_list = true;
    if (w == "FROM" && depth == 0) in_select_list = false;
    if (w == "(") ++depth;
    if (w == ")") --depth;
    if (w == "SELECT" && depth > 0 && in_select_list) return "a subquery in the select list";
  }
  return {};
}

/// Where a quote of `statement` opens that nothing closes; npos when every quote is closed.
std::size_t unclosed_quote(STR statement) {
  for (std::size_t i = 0; i < statement.size(); ++i) {
    const char c = statement[i];
    if (c != '\'' && c != '"') continue;
    const std::size_t end = statement.find(c, i + 1);
    if (end == STR::npos) return i;
    i = end;
  }
  return STR::npos;
}

}  // namespace

namespace {

// A quote left open swallows the rest of the sentence, whatever the parse made of it (the
// lexer says so itself where it met the quote). True when that was reported.
bool report_open_quote(const QueryParse& parse, STR text) {
  if (parse.lookahead == T::TK_BADQUOT || !parse.statement || !parse.statement->stmt()) return false;
  const std::string& whole = parse.statement->stmt()->text_copy;
  const std::size_t open = unclosed_quote(whole);
  if (open == STR::npos) return false;
  const std::size_t word_end = std::min(whole.find(' ', open), whole.size());
  warning(msg::query_quote_not_closed, text, whole.substr(open + 1, word_end - open - 1), whole);
  return true;
}

void report_query_error(QueryParse& parse, STR text, const std::string& what, bool at_end) {
  const QueryLexer& lexer = parse.lexer;
  if (parse.lookahead == T::TK_NOFILE)
    report_missing_file(parse, text);
  else if (parse.lookahead == T::TK_BADQUOT)
    warning(msg::query_quote_not_closed, text, lexer.lex_word, lexer.query_echo);
  // A word that is neither a keyword nor a field is read as a record id; where an id cannot
  // stand the user most likely meant a field of the dictionary.
  else if (parse.lookahead == T::TK_EXPID && !lexer.lex_file_word.empty())
    warning(msg::query_not_in_dictionary, text, lexer.lex_word, lexer.lex_file_word, lexer.query_echo);
  else if (at_end)
    warning(msg::query_sentence_ended, text, lexer.query_echo);
  else
    warning(msg::query_syntax_error, text, what, lexer.lex_word, lexer.query_echo);
}

// Where a table name was expected. True when that was reported.
bool report_table_name(const QueryLexer& lexer, bool unknown_name) {
  if (!lexer.hints.table_name || unknown_name) return false;
  if (lexer.hints.join_context && lexer.lex_word.starts_with("("))
    warning(msg::sql_join_table_in_parentheses);
  else if (lexer.lex_word == "SELECT")
    warning(msg::sql_select_as_table);
  else
    warning(msg::sql_table_name_unknown, lexer.lex_word);
  return true;
}

// SQL the grammar does not have is named, wherever in the statement the parse stopped. True
// when that was reported.
bool report_form_not_built(const QueryParse& parse, STR text) {
  if (!parse.statement || !parse.statement->stmt()) return false;
  const std::string& whole = parse.statement->stmt()->text_copy;
  const std::string form = form_not_in_grammar(whole);
  if (form.empty()) return false;
  warning(msg::sql_form_not_built, text, form, whole);
  return true;
}

// A column name typed in lower case: say that names are in capitals when the capitals name one.
// True when that was reported.
bool report_column_case(QueryParse& parse, STR text, const std::string& shown) {
  const QueryLexer& lexer = parse.lexer;
  if (lexer.lex_word_quoted || lexer.lex_word.empty()) return false;
  std::string upper = lexer.lex_word;
  std::ranges::transform(upper, upper.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper == lexer.lex_word || !parse.host.sql_column(upper)) return false;
  warning(msg::sql_not_a_column_case, text, lexer.lex_word, upper, shown);
  return true;
}

void report_sql_error(QueryParse& parse, STR text, const std::string& what, bool at_end) {
  const QueryLexer& lexer = parse.lexer;
  // A name that is no table of the account is reported with the statement below.
  const bool unknown_name = parse.lookahead == T::TK_LITERAL && lexer.hints.table_context &&
                            !lexer.lex_word_quoted && !lexer.lex_word.empty();
  if (report_table_name(lexer, unknown_name)) return;
  // The statement as typed, not as the lexer was given it after the select list was moved.
  const std::string typed = parse.host.typed_statement(parse.lexer.read_position());
  const std::string& shown = typed.empty() ? lexer.query_echo : typed;
  if (report_form_not_built(parse, text)) return;
  if (parse.host.statement_kind() == 18) {
    if (at_end)
      warning(msg::sql_statement_ended, text, view_echo(shown));
    else
      warning(msg::sql_syntax_error, text, what, lexer.lex_word, view_echo(shown));
    return;
  }
  if (lexer.hints.using_list) {
    warning(msg::sql_using_column_list);
    return;
  }
  if (unknown_name) {
    const std::string upper = capitals_if_file(parse.host, lexer.lex_word);
    if (upper.empty())
      warning(msg::sql_not_a_table, text, lexer.lex_word, shown);
    else
      warning(msg::sql_not_a_table_case, text, lexer.lex_word, upper, shown);
    return;
  }
  if (!at_end && report_column_case(parse, text, shown)) return;
  if (parse.lookahead == T::TK_USEERR && !lexer.lex_word.empty() &&
      lexer.lex_word == lexer.lex_unknown_word) {
    warning(msg::sql_not_a_column, text, lexer.lex_word, shown);
    return;
  }
  if (at_end)
    warning(msg::sql_statement_ended, text, shown);
  else
    warning(msg::sql_syntax_error, text, what, lexer.lex_word, shown);
}

}  // namespace

int query_syntax_error(QueryParse& parse, STR text) {
  // The user gave the statement up with "?": that is no mistake to report.
  if (parse.lexer.abandoned) return 0;
  if (report_open_quote(parse, text)) return 0;
  const std::string what = description(parse.lookahead);
  // Out of words: there is no failing word to name, only the text that was read.
  const bool at_end = parse.lookahead == T::TK_YYEOF;
  if (parse.lexer.query_sql_mode)
    report_sql_error(parse, text, what, at_end);
  else
    report_query_error(parse, text, what, at_end);
  return 0;
}

}  // namespace kestrune
