#pragma once
// What the select-list verbs share: list numbers, @SELECTED, accounts by name, and the records
// of saved lists (records of a directory file, by default the account's &SAVEDLISTS&: the ids in
// order, each ended by a line feed).

#include <cstdint>
#include <optional>
#include <string>

#include "base/str.h"
#include "file/descriptor.h"

namespace kestrune {

struct SELLIST;

/// The default file of saved lists.
inline constexpr STR saved_lists_file = "&SAVEDLISTS&";

/// The list number in `word`, 0 to 10; nothing after message 1427 (no word) or 1428 (not a
/// number from 0 to 10).
std::optional<int> list_number(std::optional<STR> word);

/// @SELECTED := `count`.
void set_selected(int count);

/// `path` when it is absolute (begins with "/"), else `directory` + "/" + `path`.
std::string path_in(STR directory, STR path);

/// The path of the file of saved lists of another account: its VOC's &SAVEDLISTS&, relative
/// paths taken in the account's directory. Nothing after message 20059 (unknown account),
/// warning 20060 (no VOC) or message 20162 (no &SAVEDLISTS&).
std::optional<std::string> account_saved_lists(STR account);

/// What the look at a directory file of saved lists found.
enum class ListFileCheck { usable, not_opened, own_map };

/// With national language support on, opens the directory file at `path` to check it: one that
/// cannot be opened or that records a character-set map of its own (other than NONE) is refused, and a usable
/// one's `path` becomes the path that the open file reports. Without it every file is usable.
ListFileCheck check_list_file(std::string& path);

/// The OS path of the record `name` of the directory file at `directory`; with national language
/// support on, mapped into the character set of file names. Nothing after warning 47040 when a
/// character has no form there.
std::optional<std::string> saved_list_path(const std::string& directory, STR name);

/// The ids of `list` (none when it is not active) become the record file `path` under the
/// saved-list file `directory`. They go to a temporary file of the record's own directory that
/// is renamed over the record, so a save that fails leaves the saved list as it was. The count
/// written, or nothing after a warning.
std::optional<std::int64_t> write_saved_ids(SELLIST& list, bool active, const std::string& directory,
                                            const std::string& path);

/// Reads the ids of a saved list's bytes into the list being built: each line is one id, a
/// carriage return before its line feed dropped, and a last line without a line feed is an id
/// too. Returns the number of ids.
int saved_list_ids(SELLIST& list, STR bytes);

/// Reads record `key` of the open `file` and adds its pieces to `list`: the whole record (field
/// 0) or one field, cut at every mark from 0xFC to 0xFF and at every line feed, empty pieces
/// included; an empty record adds nothing. Adds the number of pieces to `count`. Returns 0, or -1
/// after warning 20076 when the record does not exist.
int list_from_record(FDESC& file, SELLIST& list, STR key, int field, int& count);

}  // namespace kestrune
