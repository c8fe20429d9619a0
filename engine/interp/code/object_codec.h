#pragma once
// The stored forms of a program (docs/object-format.md): the object file, and the code tail of a
// compiled dictionary item. One codec reads and writes both; it checks every length, count and
// offset it reads, and a decoded program still goes through the code check before it runs.

#include <cstdint>
#include <string>
#include <variant>

#include "base/str.h"
#include "file/compiled_item.h"
#include "interp/machine/program.h"

namespace kestrune {

inline constexpr std::size_t catalogue_header_size = 40;
inline constexpr std::size_t object_header_size = 84;
inline constexpr std::uint16_t object_magic = 0xACE1;
inline constexpr std::uint16_t object_magic_old = 0xACE0;
/// The revision of the code this system writes into field 19, and the oldest it reads.
inline constexpr std::uint32_t itype_revision = 1306;
/// Where a compiled item's fields sit (numbered from 1); its stamp is `itype_stamp_field`.
inline constexpr int itype_accumulator_field = 16;
inline constexpr int itype_code_field = 20;

/// What a decode found wrong, for the damaged-code message.
struct CodecProblem {
  std::string what;
};
template <class T>
using Decoded = std::variant<T, CodecProblem>;

/// The object file of `program`: catalogue header, object header, then the sections.
std::string encode_object_file(const Program& program);
/// Reads an object file. The name stored in its header names the program.
Decoded<Program> decode_object_file(STR bytes);
/// The 84-byte object header of an object file's bytes, as stored (the catalogue header's
/// caller reads words at offsets 0, 10 and 48 of it); nothing when the file is shorter.
std::optional<std::string> object_header_of(STR file_bytes);

/// The code tail of a compiled dictionary item: no name and no stamp, so the same expression
/// always gives the same bytes.
std::string encode_itype_code(const Program& program);
Decoded<Program> decode_itype_code(STR bytes);

/// Field 19 of a compiled item: the marked revision, a value mark, then 17.
std::string itype_stamp_field_text();

}  // namespace kestrune
