#pragma once
// A locale's hook module: user code that replaces ten text operations. It works in a character set
// of its own, the hook map: every text is mapped into it before the hook runs, and the hook's
// result is mapped back. The module is reached through the calling interface's look-up function.

#include <cstdint>
#include <string>

#include "base/str.h"
#include "nls/map.h"

namespace kestrune {

/// A text handed to a hook: its bytes in the hook map's set, and whether mapping replaced any.
struct HookText {
  STR text;
  bool unmappable = false;
};

/// The slots of a hook module, filled by its initialisation function. Each returns a hook code:
/// 0 the hook's result stands, -1 the caller does the built-in work, 1 (case only) the built-in
/// work follows on the hook's result; anything else is the hook's error.
struct HookTable {
  int (*case_conversion)(HookText text, std::string& result, int mode) = nullptr;
  int (*compare)(HookText left, HookText right, int value1, int value2, int& result) = nullptr;
  int (*alphabetic)(HookText text, int& result) = nullptr;
  int (*format)(HookText text, std::string& result, int value1, int value2, int value3,
                int precision) = nullptr;
  int (*iconv)(HookText text, std::string& result, int value1, int value2, int flavour) = nullptr;
  int (*display_length)(HookText text, int& result) = nullptr;
  int (*oconv)(HookText text, std::string& result, int length, const char* buffer, int flavour) = nullptr;
  int (*soundex)(HookText text, std::string& result) = nullptr;
  int (*trim)(HookText text, std::string& result, int mode) = nullptr;
  int (*matches)(HookText text, HookText pattern, std::string& result, int mode, void* context) = nullptr;
};
extern HookTable NLSHKHookTable;

/// Slot numbers, for the present mask.
enum class HookSlot {
  case_conversion,
  compare,
  alphabetic,
  format,
  iconv,
  display_length,
  oconv,
  soundex,
  trim,
  matches
};

/// Bit n set when slot n is filled.
extern std::uint32_t NLShook_present;
/// The process's NLS flag word: bit 13 is set while a hook runs; callers arm hook calls in the bits
/// above the low 14.
extern std::uint32_t NLSflags;
inline constexpr std::uint32_t in_hook_bit = 0x2000;

/// The locale hook gates of the NLS flag word: one two-bit field per hook, at these lowest bits.
/// A field reads 1 when the caller allows the hook for its next call, 2 while the hook runs.
namespace hook_gate {
inline constexpr int iconv = 14;
inline constexpr int oconv = 16;
inline constexpr int alpha = 18;
inline constexpr int matches = 20;
inline constexpr int soundex = 22;
inline constexpr int case_change = 24;
inline constexpr int compare = 26;
inline constexpr int trim = 28;
inline constexpr int format = 30;
}  // namespace hook_gate

/// NLS and locales are both on: only then is a gate ever opened.
bool hook_gates_live();
/// Sets the gate field at `shift` to `state` (0 to 3) when NLS and locales are on.
void set_hook_gate(int shift, std::uint32_t state);

/// Opens one gate (sets it to 1) for the calls made while this lives, when NLS and locales are
/// on, so that a service may hand its work to the locale's hook; closes it again afterwards.
class HookGate {
 public:
  explicit HookGate(int shift);
  ~HookGate();
  HookGate(const HookGate&) = delete;
  HookGate& operator=(const HookGate&) = delete;

 private:
  int shift_;
  bool opened_;
};

namespace hook_status {
inline constexpr int no_init = -13;
inline constexpr int unknown_map = -15;
inline constexpr int no_lookup = -16;
}  // namespace hook_status

/// Finds a function of a user library by name; null when there is none. Set by the interpreter's
/// calling interface. Without one, no hook module can be loaded.
using FunctionLookup = void* (*)(STR name);
void set_function_lookup(FunctionLookup lookup);
/// The numeric precision of the process, handed to the format hook; set by the process set-up.
void set_hook_precision(int precision);
/// The account flavour, handed to the conversion hooks.
void set_hook_flavour(int flavour);

/// Loads the hook module `module` working in map `map_name`: 0, -16 no look-up function, -13 no
/// initialisation function "ih_init_<module>", -15 the map is unknown.
int NLShook_load(STR module, STR map_name);

/// Leaves no hook module in force: no slot is present and the hook maps are forgotten.
void NLShook_unload();

bool hook_present(HookSlot slot);

// The wrappers: each maps the text(s) into the hook's set, calls the slot with the in-hook bit set
// and maps a text result back. `code` receives the hook code. A text wrapper returns the caller's
// text unchanged when the hook does not answer 0 or 1.
std::string NLShook_case(STR text, int mode, int& code);
int NLShook_compare(STR left, STR right, int value1, int value2, int& code);
int NLShook_alpha(STR text, int& code);
std::string NLShook_format(STR text, int value1, int value2, int value3, int& code);
std::string NLShook_iconv(STR text, int value1, int value2, int& code);
int NLShook_displen(STR text, int& code);
std::string NLShook_oconv(STR text, int length, const char* buffer, int& code);
std::string NLShook_soundex(STR text, int& code);
std::string NLShook_trim(STR text, int mode, int& code);
std::string NLShook_matches(STR text, STR pattern, int mode, void* context, int& code);

}  // namespace kestrune
