#pragma once
// The mark of a compiled dictionary item that the file layer must know: it maps the fields of an
// I-descriptor record through the file's map but never the code that follows the stamp.

#include <cstdint>

namespace kestrune {

/// The upper half of field 19 of a compiled dictionary item.
inline constexpr std::uint32_t itype_magic = 0xACE2;
/// The field of a compiled item (numbered from 1) that holds its stamp; the code follows it.
inline constexpr int itype_stamp_field = 19;

}  // namespace kestrune
