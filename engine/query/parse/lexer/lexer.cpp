// Cutting words and classifying them. The modes that span several words (phrases, the probe,
// the file look-ahead, the end of the input) are in lexer_modes.cpp.

#include "query/parse/lexer/lexer.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/text/strings.h"
#include "query/parse/grammar.h"
#include "query/parse/lexer/lexer_words.h"
#include "query/parse/lexer_host.h"
#include "query/parse/parse_state.h"

namespace kestrune {

using T = grammar::QueryGrammar::token;

// The keyword of the IN2 flavour, which names no word of the grammar.
constexpr int in2_flavour_keyword = 242;

QueryLexer::QueryLexer(LexerHost& host, const ParseState& parse) : host_(host), parse_(parse) {}

void QueryLexer::start(STR text, STR verb, bool pick_syntax, STR extra) {
  statement.assign(text);
  verb_.assign(verb);
  extra_.assign(extra);
  pick_syntax_ = pick_syntax;
  longest_id_ = host_.longest_record_id();
  forget_long_word();
  lex_missed_file.clear();
  lex_unknown_word.clear();
  phrase_stack.clear();
  phrase_stack.push_back(PhraseLevel{statement, 0});
}

std::string& QueryLexer::text() { return phrase_stack.back().text; }
std::size_t& QueryLexer::position() { return phrase_stack.back().position; }

int QueryLexer::query_lex() {
  const int token = next_token();
  switch (token) {
    case T::TK_PYTOKEN:
    case T::TK_PNTOKEN:
    case T::TK_ISRETRIEVE: break;
    case T::TK_ISSQL: lex_last_token = 0; break;
    case T::TK_ASFIELD: lex_last_token = T::TK_FIELDNM; break;
    default:
      if (!keep_last_token_) lex_last_token = token;
  }
  keep_last_token_ = false;
  return token;
}

int QueryLexer::next_token() {
  if (const int token = pending_token()) return token;
  const OneWordHints once{hints.twhen, hints.trignum, hints.trigtex};
  hints.twhen = hints.trignum = hints.trigtex = false;
  for (;;) {
    Word word;
    word.once = once;
    const int token = read_and_classify(word);
    if (token != lex_skip) return token;
  }
}

int QueryLexer::pending_token() {
  if (hints.flavour_probe) {
    hints.flavour_probe = false;
    return pick_syntax_ ? T::TK_PYTOKEN : T::TK_PNTOKEN;
  }
  if (probe && !statement.empty() && statement.back() == ';' && phrase_stack.size() == 1) {
    probe = false;
    return finish_sql_statement();
  }
  if (lex_inject_count > 0) return --lex_inject_count == 1 ? T::TK_ONUSING : T::TK_OPAREN;
  if (!queue_.empty()) {
    QueuedToken queued = std::move(queue_.front());
    queue_.erase(queue_.begin());
    lex_word = std::move(queued.word);
    if (queued.token == T::TK_FIELDNM) lex_word_record = std::move(queued.record);
    return queued.token;
  }
  if (pushed_) {
    lex_word = pushed_word_;
    return std::exchange(pushed_, std::nullopt).value();
  }
  return 0;
}

int QueryLexer::read_and_classify(Word& word) {
  echo_mark_ = query_echo.size();
  switch (cut_word(word)) {
    case Cut::end: return end_of_input();
    case Cut::open_quote:
      if (query_sql_mode && lex_last_token == T::TK_EVAL) {
        echo(word);
        return classify_unquoted(word);
      }
      echo(word);
      return T::TK_BADQUOT;
    case Cut::word: break;
  }
  echo(word);
  if (word.quote != 0 && word.delimited == 0) return literal(word);
  return classify_unquoted(word);
}

// Cutting.

bool QueryLexer::double_quote_opens_identifier() const {
  if (!query_sql_mode) return false;
  if (opens_text_after(lex_last_token)) return false;
  if (lex_last_token == T::TK_ON) return hints.table_context || hints.join_context;
  return true;
}

QueryLexer::Cut QueryLexer::cut_word(Word& word) {
  std::string& in = text();
  std::size_t& at = position();
  clear_word_marks();
  while (at < in.size() && (in[at] == ' ' || in[at] == '\t')) ++at;
  if (at >= in.size()) {
    lex_word.clear();
    return Cut::end;
  }
  if (cut_long_word_rest(word)) return Cut::word;
  word.start = at;
  open_word(word);
  bool in_quote = word.quote != 0;
  while (at < in.size()) {
    const CutStep step = in_quote ? cut_quoted(word, in_quote) : cut_plain(word, in_quote);
    if (step == CutStep::stop) break;
  }
  return finish_cut(word, in_quote);
}

void QueryLexer::clear_word_marks() {
  lex_string_radix = 0;
  lex_delimited = 0;
  lex_dot_at = lex_underscore_at = 0;
  lex_word_quoted = false;
}

// A word opens with a quote, or with a radix and a quote (X'...', B'...').
void QueryLexer::open_word(Word& word) {
  const std::string& in = text();
  std::size_t& at = position();
  char quote = 0;
  const char first = in[at];
  if (first == '\'' || first == '"' || (pick_syntax_ && first == '\\')) {
    quote = first;
    ++at;
    if (first == '"' && double_quote_opens_identifier()) word.delimited = 1;
  } else if (in.size() - at >= 2 && std::strchr("XBxb", first) && in[at + 1] == '\'') {
    lex_string_radix = first;
    quote = '\'';
    at += 2;
  }
  word.quote = quote;
  word.plain = quote == 0;
  lex_word_quoted = quote == '\'';
}

// In SQL a doubled quote stands for itself: in a text literal (not in a table name, unless in a
// list) and in a delimited identifier.
bool QueryLexer::keeps_doubled_quote(const Word& word) const {
  if (!query_sql_mode) return false;
  if (word.quote == '"') return word.delimited != 0;
  return word.quote == '\'' && word.delimited == 0 && (!hints.table_context || lex_last_token == T::TK_SLIST);
}

QueryLexer::CutStep QueryLexer::cut_quoted(Word& word, bool& in_quote) {
  const std::string& in = text();
  std::size_t& at = position();
  std::string& out = word.text;
  const char quote = word.quote;
  const char c = in[at];
  if (c != quote) {
    out.push_back(c);
    ++at;
    return CutStep::next;
  }
  if (at + 1 < in.size() && in[at + 1] == quote && keeps_doubled_quote(word)) {
    out.push_back(quote);
    at += 2;
    return CutStep::next;
  }
  in_quote = false;
  // A delimited identifier goes on after its closing quote with "." or "_".
  if (word.delimited != 0 && at + 1 < in.size() && (in[at + 1] == '.' || in[at + 1] == '_')) {
    (in[at + 1] == '.' ? lex_dot_at : lex_underscore_at) = out.size();
    out.push_back(in[at + 1]);
    at += 2;
    word.delimited = 1;
    return CutStep::next;
  }
  ++at;
  word.complete = true;
  return CutStep::stop;
}

QueryLexer::CutStep QueryLexer::cut_plain(Word& word, bool& in_quote) {
  const std::string& in = text();
  std::size_t& at = position();
  std::string& out = word.text;
  const char c = in[at];
  if (!is_break(c)) {
    out.push_back(c);
    ++at;
    return CutStep::next;
  }
  // A mark that breaks words is a word of its own when it starts one (in SQL, and the comma
  // while the sentence is probed): left in place it would be cut again, empty, for ever.
  if (out.empty() && std::strchr(",+*-/;|", c)) {
    out.push_back(c);
    ++at;
    return CutStep::stop;
  }
  if (keeps_break_mark(out, c)) {
    out.push_back(c);
    ++at;
    word.plain = false;
    return CutStep::next;
  }
  // After EVAL, TABLE."expression": the quoted part is the expression, kept with its quotes.
  if (lex_last_token == T::TK_EVAL && (c == '"' || c == '\'') && !out.empty() && out.back() == '.') {
    take_expression(word);
    return CutStep::next;
  }
  // In SQL, name."delimited" and name_"delimited" go on as a delimited identifier.
  if (query_sql_mode && c == '"' && !out.empty() && (out.back() == '.' || out.back() == '_')) {
    open_delimited_part(word);
    in_quote = true;
    return CutStep::next;
  }
  return CutStep::stop;
}

void QueryLexer::take_expression(Word& word) {
  const std::string& in = text();
  std::size_t& at = position();
  const std::size_t close = in.find(in[at], at + 1);
  const std::size_t end = close == std::string::npos ? in.size() : close + 1;
  word.text.append(in, at, end - at);
  at = end;
  word.plain = false;
}

void QueryLexer::open_delimited_part(Word& word) {
  std::string& out = word.text;
  (out.back() == '.' ? lex_dot_at : lex_underscore_at) = out.size() - 1;
  word.delimited += 2;
  word.quote = '"';
  ++position();
  word.plain = false;
}

// The sign of an exponent (1E+5), and in SQL the star of name.*, stay in the word.
bool QueryLexer::keeps_break_mark(const std::string& out, char c) const {
  if ((c == '+' || c == '-') && out.size() >= 2 && (out.back() == 'e' || out.back() == 'E') &&
      std::isdigit(static_cast<unsigned char>(out[out.size() - 2])))
    return true;
  return query_sql_mode && c == '*' && !out.empty() && out.back() == '.';
}

QueryLexer::Cut QueryLexer::finish_cut(Word& word, bool in_quote) {
  std::string& in = text();
  const std::size_t at = position();
  word.end = at;
  lex_delimited = word.delimited;
  lex_word = word.text;
  if (in_quote) {
    open_quote_ = word.quote;
    return Cut::open_quote;
  }
  if (word.plain && word.text.size() > longest_id_ + 1)
    long_word_ = {&in, in.size(), word.start, at, query_sql_mode, probe};
  return Cut::word;
}

bool QueryLexer::is_break(char c) const {
  switch (c) {
    case ' ':
    case '\t':
    case '"':
    case '\'': return true;
    case '\\': return pick_syntax_;
    case ',': return probe || query_sql_mode;
    case '+':
    case '*':
    case '-':
    case '/':
    case ';':
    case '|': return query_sql_mode;
    default: return false;
  }
}

void QueryLexer::echo(const Word& word) {
  if (word.delimited != 0) {
    query_echo.append(text(), word.start, word.end - word.start);
  } else if (word.quote != 0) {
    // A quote inside the text is doubled, so that the echo reads back as the word was written.
    query_echo.push_back(word.quote);
    for (const char c : word.text) {
      if (c == word.quote) query_echo.push_back(c);
      query_echo.push_back(c);
    }
    if (word.complete) query_echo.push_back(word.quote);
  } else {
    query_echo.append(word.text);
  }
  query_echo.push_back(' ');
}

void QueryLexer::echo_quoted(char quote) {
  if (hints.union_echo) return;
  query_echo.resize(echo_mark_);
  query_echo.push_back(quote);
  query_echo.append(lex_word);
  query_echo.push_back(quote);
  query_echo.push_back(' ');
}

// Classifying.

int QueryLexer::literal(Word& word) {
  if (query_sql_mode && word.text.find_first_of("\xFE\xFD\xFF") != std::string::npos) {
    warning(msg::query_literal_has_marks, word.text);
    return T::TK_USEERR;
  }
  if (STR(word.text) == sql_null_text()) {
    warning(msg::query_literal_is_null);
    return T::TK_USEERR;
  }
  if (look_ahead && file_expected && !probe && lex_missed_file.empty()) lex_missed_file = word.text;
  // A text where the probe reads the name after FROM: no SQL table is named so.
  if (probe && probe_state_ == ProbeState::after_from) return probe_end_retrieval();
  if (look_ahead || probe) return lex_skip;
  // The document and the mapping that follow XMLDATA in FROM are texts, not record ids.
  if (query_sql_mode && lex_last_token == T::TK_XMLDATA && xmldata_literals_ < 2) {
    ++xmldata_literals_;
    keep_last_token_ = true;
    echo_quoted('\'');
    return T::TK_LITERAL;
  }
  const bool after_slist = lex_last_token == T::TK_SLIST;
  const bool quoted_id = hints.quoted_ids && word.quote == '\'' && !query_sql_mode;
  const bool is_id =
      quoted_id || (!after_slist && (query_sql_mode ? hints.table_context : !word.once.trigtex));
  if (!is_id) {
    echo_quoted('"');
    return T::TK_LITERAL;
  }
  echo_quoted('\'');
  if (word.once.twhen && word.quote != 0 && !quoted_id) return implicit_selection(T::TK_EQUAL, word.text);
  return T::TK_EXPID;
}

int QueryLexer::classify_unquoted(Word& word) {
  if (word.delimited != 0) {
    if (word.text.empty()) {
      warning(msg::sql_identifier_empty);
      return T::TK_USEERR;
    }
    if (word.text.find_first_of("\xFB\xFC\xFD\xFE\xFF") != std::string::npos) {
      warning(msg::sql_identifier_has_marks);
      return T::TK_USEERR;
    }
    if (STR(word.text) == sql_null_text()) {
      warning(msg::sql_identifier_is_null);
      return T::TK_USEERR;
    }
  }
  for (;;) {
    lex_word = word.text;
    if (word.once.trignum || (query_sql_mode && word.delimited == 0)) {
      if (numform(word.text)) {
        if (look_ahead) return lex_skip;
        if (query_sql_mode && !word.once.trignum) {
          keep_last_token_ = true;
          return T::TK_LITERAL;
        }
        // A number past the range of the token's value stands as the nearest it can hold.
        lex_number =
            static_cast<int>(std::clamp(std::trunc(stf(word.text)), double{INT_MIN}, double{INT_MAX}));
        return T::TK_NUMBER;
      }
    }
    if (const int token = sql_name(word)) return token;
    if (std::optional<std::string> record = comma_file_record(word.text))
      return classify_record(word, std::move(*record), true, 0);
    if (!look_ahead && !(probe && probe_state_ == ProbeState::after_from) && !query_sql_mode) {
      if (!file_word_skipped_ && !lex_file_word.empty() && word.text == lex_file_word) {
        file_word_skipped_ = true;
        return lex_skip;
      }
      if (using_in_normal_pass_ && !using_word_skipped_ && word.text == lex_using_word) {
        using_word_skipped_ = true;
        using_in_normal_pass_ = false;
        using_file_skipped_ = true;
        return lex_skip;
      }
    }
    std::optional<std::string> record;
    bool in_voc = false;
    if (!query_sql_mode && !probe && host_.dictionary_open()) record = host_.dictionary_record(word.text);
    if (!record && may_read_voc(word)) {
      record = host_.voc_record(word.text, query_sql_mode);
      if (!record && probe && word.text.size() > 1 && word.text.back() == ';') {
        record = host_.voc_record(STR(word.text).substr(0, word.text.size() - 1), query_sql_mode);
        if (record) {
          word.text.pop_back();
          lex_word = word.text;
          --position();
          query_echo.resize(echo_mark_);
          echo(word);
        }
      }
      in_voc = record.has_value();
    }
    if (record) {
      // Only the file name just read says whether the catalog made it.
      if (starts_upper(field_of(*record, 1), "F") || starts_upper(field_of(*record, 1), "Q"))
        lex_file_from_catalog = false;
      return classify_record(word, std::move(*record), in_voc, 0);
    }
    if (word.text.size() >= 2) {
      if (probe && word.text.starts_with("--")) return probe_end_sql(true);
      if ((query_sql_mode && hints.table_context) || (probe && probe_state_ == ProbeState::after_from)) {
        if (word.text.find_first_of("._") != std::string::npos) {
          if (auto pointer = host_.catalog_table(word.text)) {
            lex_file_from_catalog = true;
            return classify_record(word, std::move(*pointer), true, 0);
          }
        }
      }
      if (query_sql_mode && word.text.size() == 4 && word.text[0] == '@' &&
          (word.text == "@OLD" || word.text == "@NEW" || word.text == "@TMP")) {
        // @OLD and @NEW where no trigger runs are refused by the host; @TMP where it cannot
        // stand is a word like any other.
        if (auto pointer = host_.trigger_table(word.text))
          return classify_record(word, std::move(*pointer), true, 0);
        if (word.text != "@TMP") return T::TK_USEERR;
      }
    }
    if (word.delimited == 0 && split_operator(word)) continue;
    return unknown_word(word);
  }
}

int QueryLexer::sql_name(Word& word) {
  if (!query_sql_mode || hints.table_context || hints.mvfile_context) return 0;
  if (host_.statement_kind() == 19) return 0;
  switch (lex_last_token) {
    case 0:
    case T::TK_USER:
    case T::TK_AS:
    case T::TK_FIELDNM:
    case T::TK_CAST: return 0;
    default: break;
  }
  if (word.text == "(" || word.text == "," || word.text == ";") return 0;
  auto resolved = host_.sql_column(word.text);
  if (!resolved) return 0;
  lex_word_record = std::move(resolved->record);
  if (!resolved->word.empty()) lex_word = resolved->word;
  // A column of a USING list names a column of two tables; the join resolves it in each.
  if (hints.using_list && resolved->token == T::TK_FIELDNM) return T::TK_AMBIGUOUS;
  if (resolved->token == T::TK_FIELDNM && lex_word_record.size() > 1 && starts_upper(lex_word_record, "I") &&
      lex_word_record[1] != mark::field && view_position_of(lex_word_record) > 0)
    return T::TK_EXPALIAS;
  return resolved->token;
}

bool QueryLexer::may_read_voc(const Word& word) const {
  if (lex_last_token == T::TK_AS) return false;
  if (query_sql_mode && hints.table_context) {
    if (lex_last_token == T::TK_ON) return false;
    if (word.delimited != 0) return lex_underscore_at == 0;
    return true;
  }
  return word.delimited == 0;
}

namespace {

constexpr STR operators = query_operators;
bool is_operator(char c) { return operators.find(c) != STR::npos; }
bool is_paren(char c) { return c == '(' || c == ')'; }

// How many of a word's leading operator characters make its first word: two stay together
// (<=, <>, #>), but a parenthesis is never part of an operator: '222'>) is > and then ).
std::size_t leading_operator(STR w) {
  return is_operator(w[1]) && !is_paren(w[0]) && !is_paren(w[1]) ? 2 : 1;
}

// A word that is not found is cut at its last operator, again and again, until a part is found
// or holds no operator. Of a word not led by an operator, this is the length of the first part
// so cut that is no longer than `longest` and so may be found, or else of the part before its
// first operator; npos when the word holds no operator.
std::size_t first_part_looked_up(STR w, std::size_t longest) {
  const std::size_t within = w.find_last_of(operators, longest);
  return within != STR::npos ? within : w.find_first_of(operators);
}

}  // namespace

// The longest word that a look-up can find: a record id, with the ";" that the probe reads past,
// or where table names are read (SCHEMA.TABLE_ASSOC) two ids joined.
std::size_t QueryLexer::longest_name() const {
  const bool catalog =
      (query_sql_mode && hints.table_context) || (probe && probe_state_ == ProbeState::after_from);
  return catalog ? 2 * longest_id_ + 1 : longest_id_ + 1;
}

// Where a file name is sought, a word whose part before a comma is a Q pointer or a file of
// several data parts names that file (FILE,PART), whatever follows: its VOC record.
std::optional<std::string> QueryLexer::comma_file_record(STR word) {
  if (!look_ahead && !(probe && probe_state_ == ProbeState::after_from)) return std::nullopt;
  const std::size_t comma = word.find(',');
  if (comma == STR::npos || comma > longest_id_) return std::nullopt;
  std::optional<std::string> record = host_.voc_record(word.substr(0, comma), query_sql_mode);
  if (!record) return std::nullopt;
  const STR type = field_of(*record, 1);
  if (starts_upper(type, "Q") || (starts_upper(type, "F") && starts_upper(field_of(*record, 4), "M")))
    return record;
  return std::nullopt;
}

// Whether a part of `word` too long to be looked up may yet be the file or USING word that the
// classifying compares words with (a FILE,PART name can be that long).
bool QueryLexer::may_be_compared_whole(STR word) const {
  const auto may_be = [&](const std::string& name) {
    return name.size() > longest_name() && name.size() <= word.size() && word.starts_with(name) &&
           (name.size() == word.size() || is_operator(word[name.size()]));
  };
  return may_be(lex_file_word) || may_be(lex_using_word);
}

// The next word, when the cut starts inside the last long word and the rest from here is still
// too long to be found: an operator that leads the rest, or the first part of it that the
// splitting at operators would look up. The rest itself, which no look-up finds, is neither
// copied nor classified whole; a rest whose classifying whole could still end otherwise (a
// FILE,PART name, a "--" comment in the probe, a word after EVAL, which may take a quoted
// text in) is cut afresh.
bool QueryLexer::cut_long_word_rest(Word& word) {
  const LongWord& cut = long_word_;
  const std::string& in = text();
  std::size_t& at = position();
  if (cut.text != &in || cut.text_size != in.size() || cut.sql != query_sql_mode || cut.probe != probe ||
      at <= cut.start || at >= cut.end || cut.end - at <= longest_name() || lex_last_token == T::TK_EVAL)
    return false;
  const STR rest = STR(in).substr(at, cut.end - at);
  if (comma_file_record(rest) || may_be_compared_whole(rest) || (probe && rest.starts_with("--")))
    return false;
  const std::size_t length =
      is_operator(rest[0]) ? leading_operator(rest) : first_part_looked_up(rest, longest_name());
  if (length == STR::npos) return false;
  word.start = at;
  word.text.assign(rest.substr(0, length));
  at += length;
  word.end = at;
  lex_word = word.text;
  return true;
}

bool QueryLexer::split_operator(Word& word) {
  STR w = word.text;
  if (w.size() <= 1) return false;
  std::size_t keep;
  if (is_operator(w[0])) {
    keep = leading_operator(w);
    if (keep >= w.size()) return false;
  } else {
    keep = w.find_last_of(operators);
    if (keep == STR::npos) return false;
    // Parts too long to be found are passed over, each of them as its whole word was.
    if (keep > longest_name() && !may_be_compared_whole(w)) keep = first_part_looked_up(w, longest_name());
  }
  position() -= word.text.size() - keep;
  word.text.resize(keep);
  word.end = position();
  query_echo.resize(echo_mark_);
  echo(word);
  return true;
}

int QueryLexer::unknown_word(Word& word) {
  if (probe) {
    if (probe_state_ == ProbeState::after_from) return probe_end_retrieval();
    return lex_skip;
  }
  if (query_sql_mode && lex_last_token == T::TK_XMLDATA && xmldata_literals_ < 2) {
    ++xmldata_literals_;
    keep_last_token_ = true;
    return T::TK_LITERAL;
  }
  if (query_sql_mode && xmldata_literals_ == 1 && lex_last_token == T::TK_XMLDATA) {
    ++xmldata_literals_;
    keep_last_token_ = true;
    return T::TK_LITERAL;
  }
  if (!query_sql_mode) return literal(word);
  if (hints.table_context || lex_last_token == T::TK_AS || lex_last_token == T::TK_ASSOC)
    return T::TK_LITERAL;
  if (numform(word.text)) return T::TK_LITERAL;
  switch (lex_last_token) {
    case T::TK_CPAREN:
    case T::TK_USER:
    case T::TK_FIELDNM:
    case T::TK_EXPALIAS:
    case T::TK_NULLVAL: return T::TK_IMPLICAS;
    default: lex_unknown_word = word.text; return T::TK_USEERR;
  }
}

int QueryLexer::classify_record(Word& word, std::string record, bool in_voc, int depth) {
  const STR type = field_of(record, 1);
  if (record.empty()) {
    warning(msg::query_word_record_empty, word.text);
    return T::TK_BADWORD;
  }
  if (starts_upper(type, "F") || starts_upper(type, "Q")) return file_name(word, std::move(record), in_voc);
  if (!query_sql_mode && starts_upper(type, "PH")) return expand_phrase(record);
  if (starts_upper(type, "K")) {
    const int number = static_cast<int>(stf(field_of(record, 2)));
    if (is_lexer_token(number)) return unknown_word(word);
    return keyword(word, number);
  }
  if (probe && probe_state_ == ProbeState::after_from) return T::TK_ISRETRIEVE;
  if (using_state_ == UsingState::met) return T::TK_USEERR;
  if (look_ahead || probe) return lex_skip;
  const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(type.empty() ? 0 : type[0])));
  if (kind == 'I' || kind == 'D' || kind == 'A' || (kind == 'S' && is_integer(field_of(record, 2)))) {
    if (query_sql_mode) {
      warning(msg::query_field_in_sql, word.text);
      return T::TK_USEERR;
    }
    lex_word_record = std::move(record);
    lex_word_in_voc = in_voc;
    return T::TK_FIELDNM;
  }
  if (kind == 'X' && record.size() == 1) return word.text == as_name ? T::TK_ASFIELD : T::TK_BADWORD;
  if (kind == 'V') return verb(word, record);
  if (kind == 'R') return remote_pointer(word, record, depth);
  return T::TK_BADWORD;
}

int QueryLexer::remote_pointer(Word& word, const std::string& record, int depth) {
  // A chain of R records that comes back to one of its own pointers would never end.
  if (depth == 0) remote_seen_.clear();
  std::string key(field_of(record, 2));
  key.push_back(mark::field);
  key.append(field_of(record, 3));
  if (!remote_seen_.insert(key).second) return T::TK_BADWORD;
  auto target = host_.remote_record(field_of(record, 2), field_of(record, 3));
  if (!target) return T::TK_BADWORD;
  word.text.assign(field_of(record, 3));
  lex_word = word.text;
  return classify_record(word, std::move(*target), true, depth + 1);
}

int QueryLexer::verb(Word& word, const std::string& record) {
  const int kind = host_.statement_kind();
  if (query_sql_mode) {
    // A short word is no verb of SQL (ED, say, may be a column's alias).
    if (word.text.size() < 4) return unknown_word(word);
    const STR processor = field_of(record, 2);
    if ((kind == 4 || kind == 5 || kind == 15 || kind == 18) && processor == "SELECT") return T::TK_QSELECT;
    if ((kind == 10 || kind == 11) && processor == "UPDATE") return T::TK_UPDATE;
  }
  const int index = query_verb_index(verb_);
  if (index < 0) return T::TK_BADWORD;
  const STR flavour = field_of(record, 6);
  if (!flavour.empty()) {
    switch (host_.flavour_keyword(flavour)) {
      case T::TK_LBLMIC: host_.set_tape_mode(1); break;
      case T::TK_LBLPRM: host_.set_tape_mode(4); break;
      case T::TK_LBLADD:
      case in2_flavour_keyword: host_.set_tape_mode(3); break;
      default: break;
    }
  }
  return T::TK_STAT + index;
}

int QueryLexer::keyword(Word& word, int number) {
  if (number == T::TK_XMLDATA) {
    xml_ = true;
    look_ahead = file_expected = false;
    xmldata_literals_ = 0;
    return number;
  }
  if (number == T::TK_SEMICOLON) {
    semicolon_seen = true;
    position() = text().size();
    return number;
  }
  if (!query_sql_mode) {
    if (number == T::TK_IN || number == T::TK_ANY) number = T::TK_NOISE;
    if (number == T::TK_NOT) number = T::TK_NEQUAL;
  }
  if (probe) return probe_keyword(number);
  if (using_in_normal_pass_ && !look_ahead) {
    if (expect_using_dict_ && (number == T::TK_DICT || number == T::TK_PDICT)) {
      expect_using_dict_ = false;
      return lex_skip;
    }
    return T::TK_USEERR;
  }
  if (number == T::TK_USING && !query_sql_mode && !xml_) {
    if (look_ahead) {
      using_state_ = UsingState::met;
      return lex_skip;
    }
    if (using_file_skipped_) return T::TK_USEERR;
    using_in_normal_pass_ = true;
    expect_using_dict_ = using_dict_keyword_ != 0;
    return lex_skip;
  }
  if (look_ahead && using_state_ == UsingState::met && lex_using_word.empty()) {
    if (number != T::TK_DICT && number != T::TK_PDICT) return T::TK_USEERR;
    using_dict_keyword_ = number;
    return lex_skip;
  }
  if (number == 215) number = T::TK_WITH;
  if (look_ahead && number != T::TK_DICT && number != T::TK_PDICT) return lex_skip;
  if ((number == T::TK_DICT || number == T::TK_PDICT) && !file_expected && !dict_seen_ && !query_sql_mode &&
      !xml_) {
    dict_seen_ = true;
    if (number == T::TK_PDICT) lex_dict_is_pick = true;
    return lex_skip;
  }
  if (number == T::TK_LPTR) lptr_given = true;
  if (!query_sql_mode && (number == T::TK_DATA || number == T::TK_NOISE)) return lex_skip;
  if (query_sql_mode && number == T::TK_NOISE) {
    const bool kept =
        upper_equals(word.text, "FOR") || (upper_equals(word.text, "OF") && lex_last_token == T::TK_UPDATE);
    if (!kept) return unknown_word(word);
  }
  if (!query_sql_mode && (number == T::TK_AND || number == T::TK_OR))
    return and_or(number, word.once.trigtex);
  if (word.once.twhen && is_comparison(number)) return implicit_selection(number, std::nullopt);
  if (number == T::TK_PDICT) {
    lex_dict_is_pick = true;
    return T::TK_DICT;
  }
  return number;
}

int QueryLexer::and_or(int number, bool text_literal) {
  if (!and_or_armed_) return number;
  // The look-ahead does not nest: the word read here is not itself looked past. A value
  // written after OR ("SAID 'x' OR 'y'") is read as the text the comparison before it asked for.
  and_or_armed_ = false;
  const std::string and_or_word = lex_word;
  OneWordHints pending{};
  pending.trigtex = text_literal;
  int next;
  for (;;) {
    Word word;
    word.once = pending;
    next = read_and_classify(word);
    if (next != lex_skip) break;
  }
  and_or_armed_ = true;
  pushed_ = next;
  pushed_word_ = lex_word;
  lex_word = and_or_word;
  if (next == T::TK_WITH || next == T::TK_WHEN) return number;
  return number + 282;
}

int QueryLexer::implicit_selection(int op, std::optional<std::string> literal) {
  const STR record = parse_.saved_field_record;
  const bool multivalued = starts_upper(field_of(record, 6), "M") || starts_upper(field_of(record, 1), "A") ||
                           starts_upper(field_of(record, 1), "S");
  queue_.push_back({T::TK_FIELDNM, parse_.saved_lexeme.text, parse_.saved_field_record});
  queue_.push_back({op, lex_word, {}});
  if (literal) queue_.push_back({T::TK_LITERAL, std::move(*literal), {}});
  lex_word = multivalued ? "WHEN" : "WITH";
  return multivalued ? T::TK_WHEN : T::TK_WITH;
}

}  // namespace kestrune
