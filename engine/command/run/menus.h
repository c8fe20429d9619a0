#pragma once
// Menus (VOC records of type M) and the explanations of words ("?word").

#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

/// How a menu was left.
enum class MenuCode {
  chosen = 0,  // the result is the sentence of the chosen action; show the menu again after it
  exit = 1,    // an exit word or an empty answer: the menu ends
  stop = 2,    // a stop word: the command ends with unwind code `unwind_code::abort`
};

/// Shows the menu that `record` (the M record's menu record) describes and reads the answer.
std::optional<std::string> menu_run(STR record, MenuCode& code);

/// After a chosen action has run: on the terminal's last line, asks for a key before the menu is
/// shown again.
void menu_wait_for_key();

/// The text after a leading "@(column,row)" position prefix, having set `column` and `row`; a
/// text without a whole prefix comes back unchanged and the position is left alone.
STR menu_position(STR text, int& column, int& row);

/// Shows the description of `word` from the account's VOC, or from NEWACC, and offers help.
void verb_explain(STR word);

}  // namespace kestrune
