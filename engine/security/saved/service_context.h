#pragma once
// A service's saved context, read from the flat index .bscrfile without the engine's file layer.

#include <string>

#include "base/str.h"

namespace kestrune {

struct Sctx;

/// What a look-up in the index gives.
enum class IndexLookup { found, absent, damaged };

/// Looks the record `name` up in the index open on `fd`. The header, the count and every offset
/// and length are checked against the file's size (offsets rising) before anything is read by
/// them, so a damaged index costs no more memory than the file's own size. `found` fills
/// `record`; `damaged` has written its line to the protocol log.
IndexLookup find_bscr_record(int fd, STR name, std::string& record);

}  // namespace kestrune

/// The context of `service`, found through its line of .pelsecurity in the index of the
/// directory it names; a new context with one reference, which the caller owns, or null. The
/// first argument is not used.
extern "C" __attribute__((visibility("default"))) kestrune::Sctx* get_secuctx(void* unused,
                                                                              const char* service);
