#pragma once
// The built-in verbs. A VOC verb record with dispatch letter I names one of them in its field 2;
// the executor looks that name up here, byte for byte, and calls the row's handler in the way
// its mode says. Each group of verbs lives with the state it works on and enters its own rows;
// a row's number fixes its place in the table, so the table's order is the same whoever enters
// first.

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/str.h"

namespace kestrune {

/// A mode '0' verb: it reads its own words from the sentence tokenizer (command/session/words.h),
/// which the executor has started on the sentence and moved past the verb word.
using PlainVerb = int (*)();
/// A mode 'A' verb: the whole sentence cut into words, the first as the user typed it.
using WordsVerb = int (*)(std::span<const std::string> words);
/// A mode 'R' verb: a sentence it stores in `next` is run in place of the current one.
using RedirectVerb = int (*)(std::optional<std::string>& next);

/// The handler of a row; its alternative is the row's mode.
using VerbHandler = std::variant<PlainVerb, WordsVerb, RedirectVerb>;

/// One row of the verb table.
struct VerbEntry {
  int row = -1;  // the row's place in the table, 0 first
  STR name;      // the table's own word, compared byte for byte with field 2
  VerbHandler handler;
};

/// The number of rows the system's verbs fill.
inline constexpr int verb_table_rows = 86;
/// Rows past the system's own, where a test enters verbs of its own.
inline constexpr int verb_table_test_rows = 8;

/// Enters a group's rows into the verb table. Define one at namespace scope beside the
/// handlers: `const VerbRows session_verbs{{{0, "ABORT", verb_ABORT}, ...}};`
class VerbRows {
 public:
  explicit VerbRows(std::initializer_list<VerbEntry> rows);
};

/// The rows entered, in table order.
std::vector<const VerbEntry*> verb_table();

/// The first row whose name equals `name` byte for byte, searching in table order; nothing when
/// no row has it (the executor then warns with the name).
const VerbEntry* find_verb(STR name);

/// The mode letter of a handler: '0', 'A' or 'R'.
char verb_mode(const VerbHandler& handler);

}  // namespace kestrune
