#pragma once
// Files of other hosts opened by name: the table of remote file entries, the descriptor-level
// operations and the buffered streams on them. `file/remote/net_file.h` hands a remote name or handle
// here; every function has the shape of its local counterpart there.
//
// A remote handle is its entry's number plus 10000; numbers start at 1. Every entry keeps its
// own position, which each read, write and seek moves: when the host's connection is made
// again (a new log-in), the file is opened again there and put back at that position. An
// open made again never repeats the truncating and exclusive bits.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "base/str.h"
#include "os/files/status.h"

namespace kestrune {

enum class NetFileKind : std::uint8_t { os_file = 0, layer_file = 3 };

struct NetStream;

struct NetFileEntry {
  int number = 0;  // 0: a free slot
  int host = 0;
  int remote_id = -1;  // the server's handle or file id
  NetFileKind kind = NetFileKind::os_file;
  int login_count = 0;  // the host's log-in count when the file was (re)opened there
  int oflags = 0;
  int pmode = 0;
  std::int64_t position = 0;  // where the server's handle stands
  std::string path;           // host!path
  NetStream* stream = nullptr;
};

/// Entry `number`, or null when there is none in use.
NetFileEntry* netfile_entry(int number);
/// A new entry like `entry` (its number set), or null with warning 80033.
NetFileEntry* netfile_entry_new(const NetFileEntry& entry);
void netfile_entry_free(int number);
/// The entries in use.
int netfile_entries_in_use();

int remote_open(int host, const std::string& name, int oflags, int pmode);
int remote_access(int host, const std::string& name, int mode);
int remote_stat(int host, const std::string& name, os::Status& status);

std::int64_t remote_read(int handle, std::span<char> buffer);
std::int64_t remote_write(int handle, std::span<const char> data);
int remote_close(int handle);
std::int64_t remote_lseek(int handle, std::int64_t offset, int whence, bool wide);
int remote_chsize(int handle, std::int64_t size);
int remote_fstat(int handle, os::Status& status);

/// Streams: a remote stream is a C stream of its own, so callers keep their `std::FILE*`; the
/// net_file calls recognise it and do its work here, with a buffer of 8192 bytes.
std::FILE* remote_fopen(int host, const std::string& name, const char* mode);
std::FILE* remote_fdopen(int handle, const char* mode);
/// The remote stream of `stream`, or null for a local stream.
NetStream* remote_stream(std::FILE* stream);
std::size_t remote_fread(NetStream& s, void* buffer, std::size_t size, std::size_t count);
std::size_t remote_fwrite(NetStream& s, const void* data, std::size_t size, std::size_t count);
int remote_fgetc(NetStream& s);
int remote_fputc(NetStream& s, int c);
int remote_fseek(NetStream& s, std::int64_t offset, int whence);
std::int64_t remote_ftell(NetStream& s);
int remote_fflush(NetStream& s);
int remote_fclose(NetStream& s);
int remote_feof(NetStream& s);
int remote_ferror(const NetStream& s);
/// Clears the error flag, which comes back when the server cannot be asked where the file stands.
void remote_clearerr(NetStream& s);
int remote_fileno(const NetStream& s);

}  // namespace kestrune
