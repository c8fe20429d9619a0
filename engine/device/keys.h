#pragma once
// Key bindings: the table through which the screen field editor looks keys up, packed
// function-key tables of programs, and the key sequence trie of the line editor, built from
// the .IKBIND records of SYS.TERMINALS.

#include <optional>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

/// Kinds of binding.
enum class KeyKind { none = 0, edit = 1, trap = 2, exit = 3, null_input = 4, inactive = 5 };

struct KeyBinding {
  int kind = 0;
  int argument = 0;
  int key = 0;
};

/// A table of bindings with its room: the global table holds 200, a packed one 85.
struct KeyTable {
  std::vector<KeyBinding> entries;
  std::size_t capacity = 200;
};
/// The global table of the field editor; `Key_control.entries.size()` is its count.
extern KeyTable Key_control;

/// Sets, changes or (with kind or argument 0) removes the binding of `key` in `table`.
void keybind_set(int key, int kind, int argument, KeyTable& table = Key_control);
/// Binds each decimal code of the ";"-separated `list`.
void key_list_bind(STR list, int argument, int kind, KeyTable& table = Key_control);
/// Binds the byte sequence of a terminfo key capability (1 to 5 bytes).
void key_string_bind(STR capability, int argument, int kind, KeyTable& table = Key_control);
/// The key statements: an input of only `character` (32 to 126) counts as empty; each character
/// of `text` (33 to 127) ends an input as a trap returning -(its position + 1).
void key_in_null(int character);
void key_trap_chars(STR text);
/// Binds the terminal description's thirteen key lists into the global table.
void sinit();
/// Adds the bindings of editor function `code` to a packed table.
int keymap_init(int code, KeyTable& table);
/// The packed table for a list of editor function codes separated by field marks: a 32-bit
/// count, then 28 bytes a binding. Empty when a code is not a number from 1 to 82.
std::string packfnkeys(STR codes);
/// The same list as the line editor takes it, while INPUT reads through it: 16 bytes, bit
/// (code - 1) set for each code from 1 to 128 that ends the edit. Empty for a bad entry.
std::string pack_exit_functions(STR codes);
/// Reads a packed table back; nothing when its lengths do not agree.
std::optional<KeyTable> unpack_key_table(STR packed);

/// The line editor's key sequences.
struct KeyTrie {
  struct Node {
    std::string bytes;
    std::vector<int> next;  // a child node (>= 0) or the negated function code
  };
  std::vector<Node> nodes;
};
extern std::optional<KeyTrie> key_trie;

/// Where the binding records of SYS.TERMINALS are read. The command layer plugs in the one that
/// opens the file through the VOC; without one, the records are the files of the directory
/// SYS.TERMINALS in the home, one line a field.
class TerminalRecords {
 public:
  virtual ~TerminalRecords() = default;
  virtual std::optional<std::string> read(STR id) = 0;
};
void set_terminal_records(TerminalRecords* records);
std::optional<std::string> terminal_record_read(STR id);

/// The id of a terminal type's binding record.
std::string ikbind_record_id(STR type);
/// Decodes one key sequence of the escape notation of .IKBIND records.
std::string ikbind_decode(STR value);
/// Builds the key sequence trie for a terminal type; false when nothing was installed.
bool ikbind_load(STR type);
/// A key sequence in printable form.
std::string ikbind_show(STR sequence);

}  // namespace kestrune
