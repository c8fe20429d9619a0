#pragma once
// Logs on a raw device. Record LOGS.RAWDIR of D_ZE_LOGS names a block device, and each log is an
// area of it: the header at the area's offset, the records after it, the offset and the size in
// the log's status record (ZE_LOGS fields 7 and 5). A new log starts where the last one ends. The
// device is read and written through the system's cache of the device, in whole 512-byte sectors
// wherever the layout fixes a place (headers, zero blocks, chunks of the reader), and at the
// records' own positions where the log daemon appends.
//
// Each process keeps the raw path it read and a table of the areas it knows (filled from the
// status records by `LG_rawstat`, changed by `lg_raw_register` and `LG_updaterawoff`); both are
// forgotten when the process comes to another installation.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "log/log_file.h"

namespace kestrune {

/// An area of the raw device: an entry of the raw offset table.
struct RawLogArea {
  std::int32_t number = 0;
  std::int64_t offset = 0;
  std::uint32_t size = 0;
  std::string state;  // the status record's state letter
};

/// The installation's raw log device, read from LOGS.RAWDIR when none is known yet: empty when
/// the logs are files. `status` non-zero when the configuration cannot be read.
std::string lg_raw_path(int& status);
/// True when a raw path is known: the logs lie on a raw device.
bool is_rawdisk();
/// The length of the known raw path into `out` when there is one, and the path forgotten so that
/// the next need reads LOGS.RAWDIR again. Returns the length (0: none known).
std::size_t LG_get_rawpathlen(std::size_t& out);
/// Takes `length` as the raw path's when none is known; returns the known length.
std::size_t LG_set_rawpathlen(std::size_t length);

/// Which status records `LG_rawstat` lists: 0 (the default) only the available ones ("A"); 1 to
/// 4 every one with an area that has not been released.
int lg_raw_mode();
/// Reads LOGS.RAWDIR; on a raw device takes `mode` (1 to 4; other values keep the mode) and
/// lists the logs once: 0, or the listing's -1.
int LG_rawinit(int mode);
/// The logs of the raw device from their status records, in ascending order; each is entered
/// into the raw offset table and opened. The list ends before a log that cannot be opened (it
/// is reported): a reader of the list reads the logs in order up to there. Nothing when the
/// status records cannot be read.
std::optional<std::vector<LGSTATENT>> LG_rawstat();

/// The raw offset table.
void LG_setrawoff(std::int32_t number, std::int64_t offset, std::uint32_t size, const std::string& state);
/// The offset of log N's area, and its size into `size` when given; -1 when the table has none.
std::int64_t LG_getrawoff(std::int32_t number, std::uint32_t* size = nullptr);
/// The area of log N now belongs to log `new_number`, with `size` and `state`: 1, or 0 when the
/// table has no area of N.
int LG_updaterawoff(std::int32_t number, std::uint32_t size, const std::string& state,
                    std::int32_t new_number);
/// Removes log N's entry and keeps the others in their order.
void lg_raw_forget(std::int32_t number);
void lg_forget_entry(std::int32_t number);
/// The highest offset in the table, and that area's size into `size`; -1 when the table is empty.
std::int64_t lg_raw_highest(std::uint32_t& size);
/// Where the area of a log of `size` bytes at `offset` ends: a log occupies the sectors its size
/// reaches, and the next log starts there.
std::int64_t lg_raw_area_end(std::int64_t offset, std::uint32_t size);
/// The area of log N: the table's, else the one its status record gives (then entered into the
/// table). Nothing when neither knows one.
std::optional<RawLogArea> lg_raw_area(std::int32_t number);

/// Checks that log N of `size` bytes may lie at `offset` of the device at `path`, and enters it
/// into the table: 0, or -8 after saying why not. The device must be a block device of 512-byte
/// sectors (the reader reads no other) on which the area fits, at a whole sector, not over a log
/// that lies there already; log 1 may lie anywhere, any other log starts exactly where the highest
/// area of the table ends (`lg_raw_area_end`), and only when the status records can be read.
int lg_raw_register(std::int32_t number, std::uint32_t size, std::int64_t offset, const std::string& path);
/// Makes log N of `size` bytes at `offset` of the raw device: zeros to the end of its area, then
/// its header, so that a place holds a header only once the log is whole. 0; -8 when the place
/// is refused; -1 after printing the failure.
int lg_create_raw_log(std::int32_t number, std::uint32_t size, std::int64_t offset);
/// Opens log N on the device at `path`, at the area the table gives: 0, or -1 after reporting.
int pLG_rawopen(const std::string& path, std::int32_t number, LGFILE& out);
/// True when log N has an area whose header is that log's (nothing is reported).
bool lg_raw_log_present(std::int32_t number);
/// Reads `buffer.size()` bytes of the log on the device from position `at`: 0 when all were
/// read, -2 when none were and nothing failed, -1 otherwise (a device that is not one of
/// 512-byte sectors is reported with 87227 and 87228). `got` is the count read.
int lg_raw_read(std::span<char> buffer, const LGFILE& log, std::uint32_t at, std::size_t& got);

}  // namespace kestrune
