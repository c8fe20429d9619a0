#pragma once
// Mapping text through a map, and measuring it for display.

#include <string>

#include "nls/map.h"

namespace kestrune {

/// Status of a mapping: `replaced` when some character was unmappable and replaced.
inline constexpr int map_ok = 0;
inline constexpr int map_replaced = -2;

/// What the mapping walk does with the delimiters 0xF8..0xFF and a standalone null byte.
namespace map_mode {
inline constexpr int every_byte = 0;
inline constexpr int keep_marks = 1;
inline constexpr int show_marks = 2;   // like keep_marks, but 0xFB..0xFF as the terminal shows them
inline constexpr int no_shifting = 4;  // do not look in the maps that shift entries name
}  // namespace map_mode

/// Maps `text` through `map`, appending to `out`. Returns `map_ok` or `map_replaced`. A null map
/// copies the text.
int NLSSTRmap(STR text, const nls_map* map, int mode, std::string& out);
/// The same, into a new string.
std::string NLSSTRmap(STR text, const nls_map* map, int* status, int mode);
/// True when mapping `text` through `map` gives `text` itself, as a null map does and as a map
/// that passes every ASCII byte unchanged does for text all ASCII. False says nothing.
bool NLSmaps_to_itself(STR text, const nls_map* map);

/// Maps `text` in mode 0 into the next slot of a ring of eight results, which stays valid for
/// eight further calls. With NLS off or no map, returns `text` itself.
STR NLStSTRmap(STR text, const nls_map* map, int* status);
/// The same for a NUL-terminated text; the result is NUL-terminated.
const char* NLStstrmap(const char* text, const nls_map* map, int* status);

/// The display columns of `text` through the output map `map`; with no map, the characters.
long NLSDISlen(STR text, const nls_map* map);

/// Round-trip test: 1 when every input that `map` can take, mapped through it and then through
/// `partner` in `mode`, comes back byte for byte; else 0.
int NLSmaptext(const nls_map& map, const nls_map& partner, int mode);

/// What mapping the first character of some bytes came to.
struct OneCharacter {
  std::size_t used;        // bytes of the character (after a shift: of the shift sequence)
  bool needs_more;         // the bytes end before the character does
  const nls_map* current;  // the map in force after it
  int status;
};
/// Maps the first character of `bytes` through `map`, with `current` the map a shift made current.
/// With `more_may_follow` a character that the bytes cut off asks for more instead of ending.
OneCharacter map_first_character(STR bytes, const nls_map& map, const nls_map* current, bool more_may_follow,
                                 std::string& out);

/// The graphics by which the terminal shows the marks 0xFF, 0xFE, ... 0xFB; set by the terminal
/// layer. Without one, the marks are shown as they are.
using MarkGraphics = std::string (*)();
void set_mark_graphics(MarkGraphics source);

}  // namespace kestrune
