#pragma once
// The query lexer: cuts a sentence into words by the rules of the language in force (retrieval
// or SQL) and classifies each word by the record it names (dictionary, VOC, SQL catalog) into a
// token of the grammar. Marker rules of the grammar steer it through its hints and modes.
// One lexer serves one statement; statements that run inside statements have their own.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

class LexerHost;
struct ParseState;

/// A token the lexer queued for later calls (the implicit selection).
struct QueuedToken {
  int token;
  std::string word;
  std::string record;
};

/// A point the look-ahead and the probe come back to.
struct RewindPoint {
  std::size_t position = 0;
  std::size_t echo_length = 0;
};

/// One open phrase: the text being read and the read position in it.
struct PhraseLevel {
  std::string text;
  std::size_t position = 0;
};

enum class ProbeState : std::uint8_t { scanning = 0, after_from = 1, file_after_from = 2 };
enum class UsingState : std::uint8_t { none = 0, met = 1, file_recorded = 2 };

/// The one-word and lasting modes that the grammar's marker rules switch on.
struct LexHints {
  // One word: taken and cleared at the start of each word.
  bool twhen = false;    // implicit selection
  bool trignum = false;  // a numeric word is a NUMBER
  bool trigtex = false;  // a quoted word is a text, not a record id
  // Lasting.
  bool keep_quotes = false;     // quotes inside literals stay as typed
  bool quoted_ids = false;      // a word quoted with ' is a record id
  bool table_context = false;   // SQL: a table name is expected
  bool join_context = false;    // a double quote after ON opens a delimited identifier
  bool mvfile_context = false;  // between the mvfile and markpos markers
  bool flavour_probe = false;   // the next call answers PYTOKEN or PNTOKEN
  bool no_default_phrase = false;
  bool union_echo = false;  // texts are echoed as they stand in the input
  bool using_list = false;  // inside USING ( column list ) of a join
  bool table_name = false;  // between the filey and filen markers
};

class QueryLexer {
 public:
  QueryLexer(LexerHost& host, const ParseState& parse);

  /// Starts a statement: `text` is the sentence, `verb` the name of the verb it was started
  /// with, `extra` the caller's second text, appended to an SQL statement.
  void start(STR text, STR verb, bool pick_syntax, STR extra = {});

  /// The next token; 0 at the end of the sentence.
  int query_lex();

  /// Pops every open phrase and goes back to the rewind point.
  void lex_rewind();
  /// Appends continuation lines until one ends with ";" or "?"; 1 when it ended with "?".
  int query_continue_line();
  /// Saves the rewind point (the featum and pprobel markers).
  void save_rewind_point();
  /// Starts the probe that tells a retrieval SELECT from an SQL one (the pprobel marker).
  void start_probe();
  /// Rewrites the rest of the input from the word `word` just read (the SELECT of INSERT ...
  /// SELECT) so that its FROM clause comes first, and reads on after that word. 0, or the
  /// rewrite's refusal.
  int rewrite_rest(STR word);
  /// Rewrites the whole statement (UPDATE, DELETE) so that the select lists of its subqueries
  /// follow their FROM clauses, and goes on reading after the verb. 0, or the rewrite's token
  /// of failure (kept as `lex_last_token`).
  int rewrite_after_verb();
  /// Whether the default phrase ("@" or "@LPTR") has been expanded into the sentence.
  bool default_phrase_used() const { return default_phrase_used_; }
  /// Reads the statement again from its start, with an empty echo text (a statement that
  /// begins with FROM, already in the order the grammar reads).
  void restart_statement();

  LexHints hints;
  bool look_ahead = false;
  bool file_expected = false;
  bool probe = false;
  bool semicolon_seen = false;
  bool continuation = false;  // the statement runs on over continuation lines
  bool abandoned = false;     // a continuation line ended with "?": the statement is dropped
  bool group_by_seen = false;
  bool from_seen = false;

  // What the parser reads after each token.
  bool query_sql_mode = false;
  std::string lex_word;
  int lex_last_token = 0;
  std::string lex_word_record;
  bool lex_word_in_voc = false;
  int lex_number = 0;
  std::string lex_file_record;
  bool lex_file_from_catalog = false;
  std::string lex_data_path, lex_dict_path;
  bool lex_dict_is_pick = false;
  std::string lex_file_word, lex_using_word, lex_using_dict;
  std::string lex_missed_file;   // the first word passed over while a file name was sought
  std::string lex_unknown_word;  // SQL: the last word that is neither a keyword nor a column
  char lex_string_radix = 0;
  int lex_delimited = 0;
  std::size_t lex_dot_at = 0, lex_underscore_at = 0;
  bool lex_word_quoted = false;  // the word was quoted with '
  int lex_inject_count = 0;
  std::string query_echo;
  /// Where the echo of the word read last begins: a quoted word is echoed with its quotes.
  std::size_t word_echo_start() const { return echo_mark_; }
  std::string statement;  // the statement text being read (continuation lines extend it)
  std::vector<PhraseLevel> phrase_stack;
  /// How far the statement itself has been read (phrases expanded from it not counted).
  std::size_t read_position() const { return phrase_stack.empty() ? 0 : phrase_stack.front().position; }
  /// The input of the phrase being read that no token has taken yet.
  STR unread_input() {
    if (phrase_stack.empty()) return {};
    return STR(text()).substr(std::min(position(), text().size()));
  }
  bool lptr_given = false;
  bool phrase_limit_hit = false;  // a phrase nested too deep ended the sentence

  /// The number of phrases that can be open at once.
  static constexpr std::size_t phrase_limit = 16;

  /// The name last defined by AS; the lexer returns ASFIELD for it.
  std::string as_name;

 private:
  struct OneWordHints {
    bool twhen = false, trignum = false, trigtex = false;
  };
  struct Word {
    std::string text;
    char quote = 0;  // the opening quote, 0 for a plain word
    bool complete = false;
    int delimited = 0;
    std::size_t start = 0, end = 0;  // where it stands in the text read
    bool plain = true;               // no mark that breaks words was taken into it
    OneWordHints once;
  };
  enum class Cut : std::uint8_t { word, end, open_quote };
  enum class CutStep : std::uint8_t { next, stop };

  int next_token();
  int pending_token();
  int read_and_classify(Word& word);
  Cut cut_word(Word& word);
  void clear_word_marks();
  void open_word(Word& word);
  bool keeps_doubled_quote(const Word& word) const;
  CutStep cut_quoted(Word& word, bool& in_quote);
  CutStep cut_plain(Word& word, bool& in_quote);
  bool keeps_break_mark(const std::string& out, char c) const;
  void take_expression(Word& word);
  void open_delimited_part(Word& word);
  Cut finish_cut(Word& word, bool in_quote);
  bool is_break(char c) const;
  bool double_quote_opens_identifier() const;
  void echo_quoted(char quote);
  int classify_unquoted(Word& word);
  int sql_name(Word& word);
  bool may_read_voc(const Word& word) const;
  int classify_record(Word& word, std::string record, bool in_voc, int depth);
  int remote_pointer(Word& word, const std::string& record, int depth);
  int finish_sql_statement();
  int rewrite_statement(bool text_owned);
  int inner_token();
  int keyword(Word& word, int number);
  int literal(Word& word);
  int verb(Word& word, const std::string& record);
  int unknown_word(Word& word);
  int file_name(Word& word, std::string record, bool in_voc);
  int end_of_input();
  int expand_phrase(const std::string& record);
  int default_phrase();
  int probe_keyword(int number);
  int probe_end_retrieval();
  int probe_end_sql(bool clear_file_seen);
  int probe_from();
  int and_or(int number, bool text_literal);
  int implicit_selection(int op, std::optional<std::string> literal);
  bool split_operator(Word& word);
  void echo(const Word& word);

  std::string& text();
  std::size_t& position();

  LexerHost& host_;
  const ParseState& parse_;
  std::string verb_;
  std::string extra_;
  bool pick_syntax_ = false;
  std::vector<QueuedToken> queue_;  // served front first
  std::optional<int> pushed_;
  RewindPoint rewind_;
  ProbeState probe_state_ = ProbeState::scanning;
  bool probe_file_seen_ = false;
  UsingState using_state_ = UsingState::none;
  int using_dict_keyword_ = 0;
  bool dict_seen_ = false;
  bool using_in_normal_pass_ = false;
  bool using_file_skipped_ = false;
  bool file_word_skipped_ = false;
  bool using_word_skipped_ = false;
  bool default_phrase_used_ = false;
  bool xml_ = false;
  int xmldata_literals_ = 0;
  bool and_or_armed_ = true;
  // The last word cut that is longer than any name and holds no mark that breaks words: where it
  // lies in the text and how it was cut. A cut that starts inside it reads on to its end, so the
  // parts left after an operator or a part was split off are cut from here without scanning or
  // copying the rest of the word again.
  struct LongWord {
    const std::string* text = nullptr;
    std::size_t text_size = 0;
    std::size_t start = 0, end = 0;
    bool sql = false, probe = false;
  };
  LongWord long_word_;
  std::size_t longest_id_ = 255;  // the longest record id a look-up can find
  bool cut_long_word_rest(Word& word);
  void forget_long_word() { long_word_ = {}; }
  std::size_t longest_name() const;
  std::optional<std::string> comma_file_record(STR word);
  bool may_be_compared_whole(STR word) const;
  int open_quote_ = 0;         // the quote character of a word that the input ended inside
  std::size_t echo_mark_ = 0;  // the echo length before the current word
  bool keep_last_token_ = false;
  bool expect_using_dict_ = false;
  bool probe_after_to_ = false;
  std::string pushed_word_;
  std::set<std::string> remote_seen_;  // the R pointers followed for the current word
};

}  // namespace kestrune
