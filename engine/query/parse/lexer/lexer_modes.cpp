// The lexer's modes that span several words: phrases and the default listing phrase, the probe
// that tells retrieval from SQL, the look-ahead for the file name, the end of the input, and
// continuation lines of SQL statements.

#include <algorithm>
#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "query/parse/grammar.h"
#include "query/parse/lexer/lexer.h"
#include "query/parse/lexer/lexer_words.h"
#include "query/parse/lexer_host.h"

namespace kestrune {

using T = grammar::QueryGrammar::token;

void QueryLexer::save_rewind_point() {
  rewind_ = RewindPoint{phrase_stack.front().position, query_echo.size()};
}

void QueryLexer::lex_rewind() {
  forget_long_word();
  phrase_stack.resize(1);
  phrase_stack.front().position = rewind_.position;
  if (query_echo.size() > rewind_.echo_length) query_echo.resize(rewind_.echo_length);
}

// Phrases.

int QueryLexer::expand_phrase(const std::string& record) {
  if (phrase_stack.size() > phrase_limit) {
    // The rest of the sentence must not be dropped as if it had ended here.
    phrase_limit_hit = true;
    return T::TK_BADWORD;
  }
  std::string phrase(field_of(record, 2));
  for (int field = 3; !phrase.empty() && phrase.back() == '_'; ++field) {
    phrase.back() = ' ';
    phrase.append(field_of(record, field));
  }
  query_echo.resize(echo_mark_);
  forget_long_word();
  phrase_stack.push_back(PhraseLevel{host_.expand_prompts(phrase), 0});
  return lex_skip;
}

int QueryLexer::default_phrase() {
  std::optional<std::string> record;
  if (lptr_given) record = host_.dictionary_record("@LPTR");
  if (!record) record = host_.dictionary_record("@");
  if (!record) return 0;
  default_phrase_used_ = true;
  hints.twhen = hints.trignum = hints.trigtex = false;
  Word word;
  word.text = "@";
  echo_mark_ = query_echo.size();
  query_echo.push_back(' ');
  return classify_record(word, std::move(*record), false, 0);
}

int QueryLexer::end_of_input() {
  if (phrase_stack.size() > 1) {
    forget_long_word();
    phrase_stack.pop_back();
    return lex_skip;
  }
  if (probe) return probe_end_sql(false);
  if (look_ahead && using_state_ == UsingState::met) return T::TK_USEERR;
  if (look_ahead && !file_expected) {
    look_ahead = false;
    lex_rewind();
    return T::TK_FILEN;
  }
  const int kind = host_.statement_kind();
  if ((kind == 10 || kind == 11 || kind == 12) && (host_.statement_options() & 0x100) == 0 &&
      !default_phrase_used_ && !hints.no_default_phrase) {
    if (file_expected) return T::TK_NOFILE;
    // A phrase that still lacks its field is incomplete: the default columns do not complete it.
    if (is_comparison(lex_last_token) || wants_field(lex_last_token)) return 0;
    if (!query_sql_mode && host_.dictionary_open()) return default_phrase();
    return 0;
  }
  return file_expected ? T::TK_NOFILE : 0;
}

// File names and the look-ahead.

int QueryLexer::file_name(Word& word, std::string record, bool in_voc) {
  if (probe) {
    probe_file_seen_ = true;
    lex_file_from_catalog = false;
    return probe_state_ == ProbeState::after_from ? T::TK_FILEN : lex_skip;
  }
  if (look_ahead && using_state_ == UsingState::met) {
    const STR part = using_dict_keyword_ == T::TK_DICT    ? STR("DICT")
                     : using_dict_keyword_ == T::TK_PDICT ? STR("PDICT")
                                                          : STR();
    lex_using_dict = host_.file_path(word.text, part, !in_voc);
    lex_using_word = word.text;
    using_state_ = UsingState::file_recorded;
  } else if (file_expected) {
    lex_data_path = host_.file_path(word.text, "", !in_voc);
    lex_dict_path = host_.file_path(word.text, lex_dict_is_pick ? "PDICT" : "DICT", !in_voc);
    file_expected = false;
    const STR tree = field_of(record, 6);
    if (is_integer(tree)) host_.set_record_tree_field(std::max(-1, static_cast<int>(stf(tree))));
    lex_file_word = word.text;
  }
  if (field_of(record, 9).empty()) {
    lex_file_record.clear();
  } else {
    lex_file_record = std::move(record);
  }
  if (!look_ahead) return T::TK_FILEN;
  if (!file_expected && using_state_ == UsingState::file_recorded) {
    look_ahead = false;
    lex_rewind();
    return T::TK_FILEN;
  }
  return lex_skip;
}

// The probe.

int QueryLexer::probe_keyword(int number) {
  if (probe_after_to_) return number;
  switch (number) {
    case T::TK_SAVING:
    case T::TK_BYDSC:
    case T::TK_WITH:
    case T::TK_BYEXP:
    case T::TK_BYEXDSC: return probe_end_retrieval();
    case T::TK_BY:
    case T::TK_WHEN:
      if (probe_state_ != ProbeState::scanning && probe_file_seen_) return lex_skip;
      return probe_end_retrieval();
    case T::TK_TO:
      if (probe_state_ == ProbeState::scanning) {
        probe_after_to_ = true;
        const int next = inner_token();
        probe_after_to_ = false;
        if (next == T::TK_SLIST) return lex_skip;
        return probe ? probe_end_retrieval() : next;
      }
      break;
    case T::TK_FROM:
      if (probe_state_ == ProbeState::scanning) return probe_from();
      return lex_skip;
    case T::TK_TRIM:
    case T::TK_SUBSTRING: probe_file_seen_ = false; return probe_end_sql(false);
    default: break;
  }
  if (probe_state_ == ProbeState::after_from) {
    if (number == T::TK_DICT || number == T::TK_DATA || number == T::TK_UNNEST) return number;
    return T::TK_ISRETRIEVE;
  }
  return lex_skip;
}

int QueryLexer::inner_token() {
  for (;;) {
    Word word;
    const int token = read_and_classify(word);
    if (token != lex_skip) return token;
  }
}

int QueryLexer::probe_from() {
  probe_state_ = ProbeState::after_from;
  const int next = inner_token();
  if (!probe) return next;  // the word after FROM ended the probe itself
  switch (next) {
    case T::TK_FILEN:
    case T::TK_UNNEST:
    case T::TK_XMLDATA:
    case T::TK_DICT:
    case T::TK_DATA: probe_state_ = ProbeState::file_after_from; return lex_skip;
    default:
      probe_state_ = ProbeState::scanning;
      probe_file_seen_ = false;
      probe = false;
      return next;
  }
}

int QueryLexer::probe_end_retrieval() {
  lex_rewind();
  probe = false;
  return T::TK_ISRETRIEVE;
}

int QueryLexer::probe_end_sql(bool clear_file_seen) {
  if (clear_file_seen) probe_file_seen_ = false;
  continuation = false;
  lex_rewind();
  probe = false;
  if (probe_file_seen_ && probe_state_ != ProbeState::file_after_from && lex_last_token != T::TK_FROM)
    return T::TK_ISRETRIEVE;
  statement.append(extra_);
  forget_long_word();
  phrase_stack.front().text = statement;
  if (!semicolon_seen) {
    continuation = true;
    // An abandoned statement ends the parse, which says nothing of it.
    if (query_continue_line() == 1) return T::TK_USEERR;
  }
  return rewrite_statement(continuation);
}

int QueryLexer::finish_sql_statement() {
  statement.append(extra_);
  return rewrite_statement(false);
}

int QueryLexer::rewrite_statement(bool text_owned) {
  const int result = host_.sql_rewrite(statement, text_owned);
  lex_last_token = result;
  if (result != 0) return result;
  forget_long_word();
  phrase_stack.resize(1);
  phrase_stack.front().text = statement;
  phrase_stack.front().position = std::min(rewind_.position, statement.size());
  continuation = true;
  query_echo.clear();
  return T::TK_ISSQL;
}

int QueryLexer::rewrite_rest(STR word) {
  std::string& input = text();
  std::size_t& at = position();
  std::string rest = std::string(word) + " " + input.substr(std::min(at, input.size()));
  const int result = host_.sql_rewrite(rest, continuation);
  lex_last_token = result;
  if (result != 0) return result;
  // The rewrite keeps the word in front; the lexer has read it already.
  const std::size_t start = rest.find_first_not_of(" \t");
  const std::size_t after =
      start == std::string::npos ? rest.size() : std::min(rest.size(), start + word.size());
  forget_long_word();
  input.resize(std::min(at, input.size()));
  input.push_back(' ');
  input.append(rest, after);
  if (query_echo.size() >= word.size() + 1) query_echo.resize(query_echo.size() - word.size() - 1);
  continuation = true;
  return 0;
}

int QueryLexer::rewrite_after_verb() {
  std::string rewritten = statement;
  const int result = host_.sql_rewrite(rewritten, continuation);
  if (result != 0) {
    lex_last_token = result;
    return result;
  }
  // The verb leads the rewritten statement as it led the one typed; reading goes on after it.
  const std::size_t start = rewritten.find_first_not_of(" \t");
  const std::size_t verb_end = start == std::string::npos
                                   ? rewritten.size()
                                   : std::min(rewritten.find_first_of(" \t", start), rewritten.size());
  statement = std::move(rewritten);
  forget_long_word();
  phrase_stack.resize(1);
  phrase_stack.front().text = statement;
  phrase_stack.front().position = verb_end;
  continuation = true;
  return 0;
}

void QueryLexer::restart_statement() {
  forget_long_word();
  phrase_stack.resize(1);
  phrase_stack.front().position = 0;
  query_echo.clear();
  echo_mark_ = 0;
}

// Continuation lines.

namespace {

/// Cuts a "--" comment that stands outside quotes; true when one was cut.
bool cut_comment(std::string& line) {
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') {
      line.resize(i);
      return true;
    }
  }
  return false;
}

}  // namespace

int QueryLexer::query_continue_line() {
  cut_comment(statement);
  std::string line;
  do {
    std::optional<std::string> next = host_.continuation_line();
    line = next ? std::move(*next) : std::string(";");
    const bool commented = cut_comment(line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (!line.empty() && line.back() == '_') line.back() = ' ';
    if (line.find_first_not_of(" \t") == std::string::npos) {
      if (commented) continue;
      line = ";";
    }
    statement.push_back(' ');
    statement.append(line);
  } while (line.empty() || (line.back() != ';' && line.back() != '?'));
  forget_long_word();
  phrase_stack.front().text = statement;
  if (statement.back() == '?') {
    host_.keep_sentence(STR(statement).substr(0, statement.size() - 1));
    abandoned = true;
    return 1;
  }
  host_.keep_sentence(statement);
  return 0;
}

}  // namespace kestrune

namespace kestrune {

void QueryLexer::start_probe() {
  save_rewind_point();
  probe_state_ = ProbeState::scanning;
  probe_file_seen_ = false;
  semicolon_seen = false;
  probe = true;
}

}  // namespace kestrune
