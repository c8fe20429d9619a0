#pragma once
// Small rules about words and records that the lexer's parts share.

#include <string>

#include "base/str.h"

namespace kestrune {

/// What a classifying step returns when the word is skipped and the next one is to be read.
inline constexpr int lex_skip = -1;

/// The operators and parentheses: a word that is not found is cut at them.
inline constexpr STR query_operators = "#%&~()<=>";

/// Field `n` (from 1) of a record, as a view; empty past the end.
STR field_of(STR record, int n);
/// True when `text` begins with `prefix`, letters compared in upper case.
bool starts_upper(STR text, STR prefix);
/// True when `text` equals `upper` (written in upper case), letters compared in upper case.
bool upper_equals(STR text, STR upper);
/// True when `text` is an optionally signed run of digits.
bool is_integer(STR text);
/// True for the comparison keywords that start an implicit selection.
bool is_comparison(int token);
/// True for the keywords whose phrase goes on with a field name: sorting, selection, the report
/// functions and SAVING. At the end of a sentence such a keyword has no field, and the default
/// phrase is not taken for it.
bool wants_field(int token);
/// True for the numbers that only the lexer makes; a keyword record with one names nothing.
bool is_lexer_token(int number);
/// True when a double quote after `token` opens a text, not an SQL identifier.
bool opens_text_after(int token);
/// The index of `verb` in the table of query verbs; -1 when it is none of them.
int query_verb_index(STR verb);
/// The column position of a view's expression item (field 1 without its first character, less
/// 30000), or 0.
int view_position_of(STR record);

}  // namespace kestrune
