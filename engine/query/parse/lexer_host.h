#pragma once
// What the query lexer asks of its surroundings: the records that words name, the statement it
// reads for, and the services of the command level and the SQL catalog. `query_execute` plugs
// the engine's own; tests plug tables.

#include <cstdint>
#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// A token and record that the SQL name resolution found for a word.
struct ResolvedName {
  int token;
  std::string record;
  std::string word;  // the word the token stands for: the column's own name, "*", an EVAL text
};

class LexerHost {
 public:
  virtual ~LexerHost() = default;

  // Records of words.
  /// The record of `word` in the dictionary of the query's current table; none when the table
  /// has no open dictionary or the word is not in it.
  virtual std::optional<std::string> dictionary_record(STR word) = 0;
  /// The VOC record of `word`; in SQL a keyword or verb also matches in upper case.
  virtual std::optional<std::string> voc_record(STR word, bool sql) = 0;
  /// The record `id` of the file that the VOC names `file`; none when the file cannot be found
  /// or opened or the record is missing.
  virtual std::optional<std::string> remote_record(STR file, STR id) = 0;
  /// The path of part `part` ("" the data part, "DICT" or "PDICT") of the file whose pointer
  /// was found for `word` (in the VOC, or in the dictionary when `in_dictionary`).
  virtual std::string file_path(STR word, STR part, bool in_dictionary) = 0;
  /// The keyword number of a verb's flavour keyword, or 0.
  virtual int flavour_keyword(STR name) = 0;
  /// The longest record id that the files of the installation hold: no VOC or dictionary finds
  /// a longer word, and the SQL catalog none longer than two such ids joined.
  virtual std::size_t longest_record_id() = 0;

  // The statement.
  virtual int statement_kind() = 0;
  virtual std::uint32_t statement_options() = 0;
  virtual void set_tape_mode(int mode) = 0;
  virtual void set_record_tree_field(int field) = 0;
  /// True when the current table has an open dictionary.
  virtual bool dictionary_open() = 0;

  // Services of the command level.
  /// A phrase's text with its in-line prompts answered.
  virtual std::string expand_prompts(STR text) = 0;
  /// The next continuation line of an SQL statement; none when the input has ended.
  virtual std::optional<std::string> continuation_line() = 0;
  /// Keeps a finished sentence in the command stack.
  virtual void keep_sentence(STR sentence) = 0;

  // SQL names.
  /// A column or table name of SQL resolved through the tables of the statement.
  virtual std::optional<ResolvedName> sql_column(STR word) = 0;
  /// A qualified or schema table name resolved through the catalog files, as a VOC-style file
  /// pointer.
  virtual std::optional<std::string> catalog_table(STR word) = 0;
  /// The VOC pointer of a SCHEMA.TABLE word that the catalog made, made again from the catalog
  /// and written over the old one; none when the word has no such pointer or the catalog no
  /// longer knows the table.
  virtual std::optional<std::string> catalog_refresh(STR /*word*/) { return std::nullopt; }
  /// @OLD, @NEW or @TMP as a file pointer; none where it cannot stand (for @OLD and @NEW after
  /// warning 950250).
  virtual std::optional<std::string> trigger_table(STR word) = 0;
  /// Rewrites a whole SQL statement before it is parsed; 0 on success, else the token to
  /// return (USEERR).
  virtual int sql_rewrite(std::string& statement, bool text_owned) = 0;
  /// The statement as the user typed it, up to the word that ends at `position` of the text
  /// the lexer reads (after `sql_rewrite`); empty when the host keeps no such text.
  virtual std::string typed_statement(std::size_t /*position*/) { return {}; }
};

}  // namespace kestrune
