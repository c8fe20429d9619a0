#pragma once
// Single settings of a print unit by number, as programs read and change them. Both calls work
// on a copy of the unit, so that reading a unit that was never defined does not make it; a
// setting is stored back into the channel's slot (a new one when the unit had none).
//
// The unit argument: -1 the terminal, 1 to 255 a print unit, 0 the channel that print
// statements use now. The status: 0 done, 6 a value out of range, 10 a key that cannot be set,
// 28 an unknown key, 29 a unit out of range. A key that is not supported gives warning 20038
// and a result of 1, with status 0.

#include <cstdint>
#include <string>
#include <variant>

namespace kestrune {

struct device_entry;

/// A key's value: a number, a text, or for key 28 a real number.
using UnitKeyValue = std::variant<std::int64_t, std::string, double>;

enum class UnitKeyKind { number, text, real };
/// What kind of value a key reads and sets.
UnitKeyKind unit_key_kind(int key);

/// Reads the setting `key` of `unit`. Returns 1 after a warning, else 0.
int ptr_unit_get(int key, int unit, UnitKeyValue& value, int& status);
/// Changes the setting `key` of `unit` to `value`. Returns 1 after a warning, else 0.
int ptr_unit_set(int key, int unit, const UnitKeyValue& value, int& status);

/// The device assigned to print unit `unit` that no other channel uses, or null.
device_entry* assigned_print_device(int unit);

}  // namespace kestrune
