#pragma once
// The calls the engine makes on OS files it opens by name, in place of the plain descriptor and
// stream calls: they behave like those for a local file and carry the operation to another
// host's remote-file service for a name of the form host!/path (`file/remote/`). With the
// configuration option NETFILES at 0 such a name is refused with one message, and a handle of
// that range (10000 and up) names no open file.
//
// Open flags are those of `net_open`. Local descriptors stay below 10000.
// Local streams are C streams, buffered in the process: a caller that must make its bytes visible
// to other processes at once writes through `netwrite` or calls `netfflush`.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "base/str.h"
#include "os/files/status.h"

namespace kestrune {

/// Handles from here up name files on other hosts.
inline constexpr int net_handle_base = 10000;

/// The open flags of `netopen`: one access value and any of the bits.
namespace net_open {
inline constexpr int read_only = 0;
inline constexpr int write_only = 0x1;
inline constexpr int read_write = 0x2;
inline constexpr int access_mask = 0x3;
inline constexpr int append = 0x8;
inline constexpr int create = 0x100;
inline constexpr int truncate = 0x200;
inline constexpr int exclusive = 0x400;
}  // namespace net_open

/// True when `name` names a file on another host: a "!" that is not first, no "/" before it, and
/// after it "/", "\\" followed by "\\" or "/", or a drive ("X:").
bool net_remote_name(STR name);
/// False for a local name, and for any name while NETFILES is on. For a remote name with NETFILES
/// off gives the warning that such files are not served, sets errno to EREMOTE and returns true.
bool net_refused(STR name);

/// Name operations.
int netopen(const std::string& name, int oflags, int pmode);
int netaccess(const std::string& name, int mode);
int netze_stat(const std::string& name, os::Status& status);

/// Handle operations; a handle of 10000 or more names no open file (warning, errno, -1).
std::int64_t netread(int handle, std::span<char> buffer);
std::int64_t netwrite(int handle, std::span<const char> data);
int netclose(int handle);
std::int64_t netlseek(int handle, std::int64_t offset, int whence);
std::int64_t netlseek64(int handle, std::int64_t offset, int whence);
/// Mode 1: `netlseek64`; otherwise a seek by the low 32 bits of `offset`, sign-extended.
std::int64_t netlseekdisp(int handle, std::int64_t offset, int whence, int mode);
/// Sets the file's length to `size`, all 64 bits of it. 0 or -1.
int netchsize(int handle, std::int64_t size);
int netze_fstat(int handle, os::Status& status);

/// Streams.
std::FILE* netfopen(const std::string& name, const char* mode);
std::FILE* netfdopen(int handle, const char* mode);
std::size_t netfread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
std::size_t netfwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream);
int netfgetc(std::FILE* stream);
int netfputc(int c, std::FILE* stream);
int netfseek(std::FILE* stream, std::int64_t offset, int whence);
void netrewind(std::FILE* stream);
std::int64_t netftell(std::FILE* stream);
int netfflush(std::FILE* stream);
int netfclose(std::FILE* stream);
int netfeof(std::FILE* stream);
int netferror(std::FILE* stream);
void netclearerr(std::FILE* stream);
int netfileno(std::FILE* stream);
/// 0 for a local stream; a remote stream's handle.
int netstream_kind(std::FILE* stream);

}  // namespace kestrune
