#pragma once
// The devices of sequential files opened with OPENDEV: tapes and cartridges through os/tape/tape.h
// (a drive, or a tape image for a regular file), disk units written in raw blocks whose end is a
// block beginning with "EOF" and 0xFF, and serial lines set raw at 9600 baud, 8 data bits, no
// parity and one stop bit.

#include <cstdint>
#include <memory>
#include <string>

#include "base/str.h"
#include "record/files/sequential.h"

namespace kestrune {

/// Opens and sets up the device at `path` of type `kind` (T, C, DT, DC, F or S); null when it
/// cannot be opened or set up. Blocks are limited to `MTbufsiz` and to `block_size` when that is
/// not 0.
std::unique_ptr<SequentialDevice> dev_open(STR kind, const std::string& path, std::int32_t block_size);

}  // namespace kestrune
