// get_secuctx: the index reader of services.

#include "security/saved/service_context.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/trace/protocol_log.h"
#include "os/file.h"
#include "security/context/context.h"
#include "security/saved/saved_context.h"
#include "security/saved/secu_config.h"
#include "security/saved/secuctx_file.h"

namespace kestrune {

namespace {

constexpr std::uint32_t index_magic = 0x177A;
constexpr std::size_t longest_key = 128;
constexpr std::int64_t header_size = 16;

std::uint32_t word_at(const char* bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

bool read_exactly(int fd, std::span<char> buffer, std::int64_t offset) {
  const os::Result read = os::read_at(fd, buffer, offset);
  return read.ok() && read.value == static_cast<std::int64_t>(buffer.size());
}

// Each table of n + 1 offsets must rise from `first` to `last`.
bool rising(const std::vector<std::uint32_t>& offsets, std::uint32_t first, std::uint32_t last) {
  if (offsets.front() != first || offsets.back() != last) return false;
  for (std::size_t i = 1; i < offsets.size(); ++i)
    if (offsets[i] < offsets[i - 1]) return false;
  return true;
}

}  // namespace

IndexLookup find_bscr_record(int fd, STR name, std::string& record) {
  os::FileInfo info;
  char header[header_size];
  if (!os::file_info(fd, info).ok() || !read_exactly(fd, header, 0)) {
    Z_logmsg(log_continue, 2, "read magic error\n");
    return IndexLookup::damaged;
  }
  const std::uint32_t magic = word_at(header), count = word_at(header + 4), arrays = word_at(header + 8),
                      key_area = word_at(header + 12);
  const auto damaged = [&] {
    Z_logmsg(log_continue, 2, "damaged binary file, %d %d %d %d\n", static_cast<int>(magic),
             static_cast<int>(count), static_cast<int>(arrays), static_cast<int>(key_area));
    return IndexLookup::damaged;
  };
  // The records lie between the header and the arrays; the two offset tables and the key area
  // fill the rest of the file.
  const std::uint64_t size = static_cast<std::uint64_t>(info.size);
  if (magic != index_magic || count == 0 || count > 0x7FFFFFFF || arrays < header_size || key_area == 0 ||
      key_area > 0x7FFFFFFF || arrays > size || (size - arrays) / 8 < std::uint64_t{count} + 1 ||
      size - arrays - 8 * (std::uint64_t{count} + 1) < key_area)
    return damaged();
  const std::size_t entries = std::size_t{count} + 1;
  std::vector<char> tables(8 * entries);
  if (!read_exactly(fd, tables, arrays)) {
    Z_logmsg(log_continue, 2, "read key arrays failed\n");
    return IndexLookup::damaged;
  }
  std::vector<std::uint32_t> key_offsets(entries), record_offsets(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    key_offsets[i] = word_at(tables.data() + 4 * i);
    record_offsets[i] = word_at(tables.data() + 4 * (entries + i));
  }
  if (!rising(key_offsets, 0, key_area) || !rising(record_offsets, header_size, arrays)) return damaged();
  std::string keys(key_area, '\0');
  if (!read_exactly(fd, keys, arrays + 8 * static_cast<std::int64_t>(entries))) {
    Z_logmsg(log_continue, 2, "read key area failed\n");
    return IndexLookup::damaged;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t length = key_offsets[i + 1] - key_offsets[i];
    if (length > longest_key) {
      Z_logmsg(log_continue, 2, "corrupted file: klen=%d\n", static_cast<int>(length));
      return IndexLookup::damaged;
    }
    if (STR(keys).substr(key_offsets[i], length) != name) continue;
    record.assign(record_offsets[i + 1] - record_offsets[i], '\0');
    if (!read_exactly(fd, record, record_offsets[i])) {
      Z_logmsg(log_continue, 2, "read record error %d\n", errno);
      return IndexLookup::damaged;
    }
    return IndexLookup::found;
  }
  return IndexLookup::absent;
}

}  // namespace kestrune

using namespace kestrune;

Sctx* get_secuctx(void*, const char* service) {
  if (!service || !*service) {
    Z_logmsg(log_continue, 2, "get_secuctx: empty service name\n");
    return nullptr;
  }
  Z_logmsg(log_continue, 4, "get_secuctx: looking for service %s\n", service);
  SecuConfig config;
  if (findSecuConfig(service, config) != 0) return nullptr;
  if (config.record_name.empty()) {
    Z_logmsg(log_continue, 2, "empty SCR ID\n");
    return nullptr;
  }
  const std::string path = config.directory + "/.bscrfile";
  const os::Result opened = os::open_file(path, os::OpenOptions{});
  if (!opened.ok()) {
    Z_logmsg(log_continue, 2, "open %s failed: %d\n", path, opened.error);
    return nullptr;
  }
  const int fd = static_cast<int>(opened.value);
  if (lockSecuFile(fd, 1) != 0) {
    Z_logmsg(log_continue, 2, "lock %s failed: %d\n", path, errno);
    (void)os::close_file(fd);
    return nullptr;
  }
  std::string record;
  const IndexLookup looked = find_bscr_record(fd, config.record_name, record);
  if (lockSecuFile(fd, 3) != 0) Z_logmsg(log_continue, 2, "unlock %s failed: %d\n", path, errno);
  (void)os::close_file(fd);
  if (looked != IndexLookup::found) return nullptr;
  Z_logmsg(log_continue, 6, "found scr %s\n", config.record_name);
  Sctx* context = nullptr;
  if (const int status = decodeSctxRecord(context, config.pass_phrase, record); status != 0) {
    Z_logmsg(log_continue, 2, "scr decryption error: %d\n", status);
    return nullptr;
  }
  const std::string printed = printSctx(*context);
  Z_logmsg(log_continue, 6, "scr=%.*s\n", static_cast<int>(printed.size()), printed);
  return context;
}
