#pragma once
// Makes empty hashed and dynamic files for tests, byte by byte from the stored formats.

#include <cstdint>
#include <string>

#include "file/header.h"

namespace kestrune::testing {

struct FileShape {
  int type = 18;  // 2 to 18, or 30
  std::int64_t modulus = 1;
  int separation = 1;  // group size in 512-byte units
  HeaderLayout layout = HeaderLayout::long32;
  int hash_type = 20;                    // dynamic files
  int split_load = 80, merge_load = 50;  // dynamic files
  std::int64_t large_record = 1600;      // dynamic files
  std::uint32_t word0 = 0;               // 0: what new files of the layout get
};

/// The header word 0 that files of `layout` get.
std::uint32_t word0_of(HeaderLayout layout);

/// Makes a static hashed file at `path`, or a dynamic file's directory; returns false when a
/// file cannot be written.
bool make_file(const std::string& path, const FileShape& shape);

}  // namespace kestrune::testing
