#pragma once
// The exported string constants and the primitive operations on counted strings: conversion to
// and from zero-terminated strings, copy, append, comparison, case change, lowering of marks,
// repetition and search for the last byte.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

enum class CaseDirection;  // base/process/text_locale.h

namespace detail {
// The constants from `space` to `PDICT` are views of this one area; `quotes` and `kwotes` overlap.
inline constexpr char packed_constants[] =
    " \t\\\"'\xFE\xFD\xFC\xFF,\x07"
    "DICT&SAVEDLISTS&STACKWRITERELLEVELLOGIN&DEVICE&PDICT";
constexpr STR packed(std::size_t at, std::size_t length) { return STR(packed_constants + at, length); }
}  // namespace detail

inline constexpr STR space = detail::packed(0, 1);
/// Blank and tab: the delimiter set that the tokenisers are given for white space.
inline constexpr STR blank_and_tab = detail::packed(0, 2);
inline constexpr STR quotes = detail::packed(2, 3);
inline constexpr STR kwotes = detail::packed(2, 4);
inline constexpr STR AMSTR = detail::packed(5, 1);
inline constexpr STR VMSTR = detail::packed(6, 1);
inline constexpr STR SVMSTR = detail::packed(7, 1);
inline constexpr STR SMSTR = detail::packed(8, 1);
inline constexpr STR COMMA = detail::packed(9, 1);
inline constexpr STR BELL = detail::packed(10, 1);
inline constexpr STR DICT = detail::packed(11, 4);
inline constexpr STR SAVLST = detail::packed(15, 12);
inline constexpr STR STKWRT = detail::packed(27, 10);
inline constexpr STR RELLVL = detail::packed(37, 8);
inline constexpr STR LOGIN = detail::packed(45, 5);
inline constexpr STR DEVFIL = detail::packed(50, 8);
inline constexpr STR PDICT = detail::packed(58, 5);
inline constexpr STR nulstr{};

/// The null value as text: the one byte configured as `Settings::null_byte`, which process set-up
/// takes from the configuration.
STR sql_null_text();
/// The SQL null byte, 0 to 255.
int getSQLNUL();
/// Rewrites `text` in place: `a_from` becomes `a_to` where it is a whole element (the string's
/// start or a mark before it, its end or a mark after it), and `b_from` becomes `b_to` wherever it
/// stands. A pair whose two bytes are equal does nothing.
void Z_conveuro_sqlnull(std::string& text, unsigned char a_from, unsigned char a_to, unsigned char b_from,
                        unsigned char b_to);

// Conversions. A zero-terminated copy is a `std::string` (its `c_str()`).

/// A copy of `text` that is also zero-terminated.
std::string STRtstr(STR text);
/// A zero-terminated copy of `text` in the process segment's heap, for another process of the
/// job to read; the caller frees it with `Pfree`. Null when the heap cannot give the bytes.
char* PSTRtstr(STR text);
/// A counted copy of a zero-terminated string; null gives the empty string.
std::string strtSTR(const char* text);
/// Copies `text` and a terminating zero into `buffer`, which the caller sizes: a text that does
/// not fit is cut to fit. Returns the buffer.
char* STRscpy(std::span<char> buffer, STR text);
/// Copies the bytes of a zero-terminated string into `destination`, without the zero.
STR strScpy(std::string& destination, const char* text);

// Copy and append. The destination's own buffer receives the bytes; with capacity reserved by
// the caller nothing is allocated. The result views the destination.

STR STRcpy(std::string& destination, STR source);
/// Copies at most `count` bytes; a negative count copies none.
STR STRncpy(std::string& destination, STR source, int count);
STR STRcat(std::string& destination, STR source);
/// Appends at most `count` bytes; a negative count appends nothing.
STR STRncat(std::string& destination, STR source, int count);
/// Appends the bytes of a zero-terminated string.
STR STRappend(std::string& destination, const char* text);

// Comparison.

/// 0 when the two texts hold the same bytes, else 1. Never by collation.
int STRdiff(STR left, STR right);
/// Negative, zero or positive; only the sign has a meaning. By the locale's collation when one is
/// in force (base/text/collate.h), else by unsigned bytes, a text that is a prefix of the other being
/// the smaller.
int STRcmp(STR left, STR right);
/// The same over at most `count` bytes of each.
int STRncmp(STR left, STR right, int count);

// Case and marks, in place.

/// Upper case: through the locale's case hook or character types when they are in force, else
/// a to z (with national language support, only single-byte characters).
void ltu(std::string& text);
/// The case change that `ltu` (upper) and `str_fold_case` (lower) share: the locale's case hook,
/// then its character types, then the single-byte letters.
void change_case(std::string& text, CaseDirection direction);
/// Every byte from 0xF9 to 0xFF is lowered by one.
void lower(std::string& text);
/// The segment, field, value and subvalue marks are lowered by one; 0xFB and below stay.
void STRlower_marks(std::string& text);

// Other.

/// `count` copies of `text`; a negative count gives none. Nothing when the result would be
/// longer than `Settings::largest_value` or cannot be allocated.
std::optional<std::string> STRrepeat(STR text, int count);
/// The offset of the last byte equal to `byte`, or nothing.
std::optional<std::size_t> STRrchr(STR text, char byte);
/// The pieces of `text` between the bytes equal to `separator`, views into it: the empty text
/// is one empty piece.
std::vector<STR> split_at(STR text, char separator);
/// Piece `n` (from 1) of `split_at`, a view into `text`; empty when there are fewer pieces.
STR piece_at(STR text, char separator, int n);
/// The pieces of `split_at`, as texts of their own.
std::vector<std::string> split_copies(STR text, char separator);
/// The pieces with `separator` between them: the inverse of `split_copies`.
std::string join_at(std::span<const std::string> pieces, char separator);

}  // namespace kestrune
