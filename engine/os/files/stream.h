#pragma once
// C streams on descriptors, for the owners of managed files that read and write through one.

#include <cstdint>
#include <cstdio>
#include <string>

#include "os/file.h"

namespace kestrune::os {

/// A stream on the open descriptor `fd`, with a C stream mode ("rb", "r+b", "ab", ...). Null,
/// with errno set, on failure; the descriptor then stays open.
std::FILE* stream_on(int fd, const char* mode);
/// Opens `path` as a stream, closed on exec. Null, with errno set, on failure.
std::FILE* open_stream(const std::string& path, const std::string& mode);
[[nodiscard]] Result stream_position(std::FILE* stream);
[[nodiscard]] Result stream_seek(std::FILE* stream, std::int64_t offset);
/// Closes the stream and its descriptor.
Result close_stream(std::FILE* stream);
/// The file type bits of a path: a FIFO is a pipe.
bool is_pipe(const std::string& path);

}  // namespace kestrune::os
