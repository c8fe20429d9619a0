#include "platform/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

#include "base/msg.h"
#include "os/file.h"

namespace kestrune {
namespace {

using Number = std::int32_t ConfigRecord::*;

template <auto Member>
std::span<char> text_of(ConfigRecord& record) {
  return std::span<char>(record.*Member);
}

constexpr std::int64_t int_max = std::numeric_limits<std::int32_t>::max();

constexpr ConfigOption number(std::string_view name, int offset, Number member, std::int64_t value,
                              std::int64_t minimum, std::int64_t maximum, std::string_view meaning) {
  return ConfigOption{name,   ConfigKind::number, offset, 0, value, minimum, maximum, "", meaning, member,
                      nullptr};
}

constexpr ConfigOption flag(std::string_view name, std::uint32_t bit, bool value, std::string_view meaning) {
  return ConfigOption{name,    ConfigKind::flag,     8,      bit, value ? 1 : 0, 0, 1, "",
                      meaning, &ConfigRecord::flags, nullptr};
}

constexpr ConfigOption text(std::string_view name, int offset, std::span<char> (*member)(ConfigRecord&),
                            std::int64_t width, std::string_view value, std::string_view meaning) {
  return ConfigOption{name, ConfigKind::text, offset, 0, 0, 0, width, value, meaning, nullptr, member};
}

#define KE_TEXT(m) &text_of<&ConfigRecord::m>

// The place of each option in the file is the byte after the check sum where the record
// keeps it; text widths are the widths of the record's fields.
constexpr ConfigOption options[] = {
    flag("LONGLOCKIDS", config_flag::long_lock_ids, true,
         "Record-lock entries hold record ids up to MAXKEY bytes long"),
    flag("SEGMARKDATA", config_flag::segment_mark_is_data, false,
         "The byte 0xFF is ordinary data in value and subvalue scans"),
    flag("NOREADER", config_flag::no_reader_found, false, "Lock option: no reader found"),
    flag("KEYMARKS", config_flag::marks_in_keys, false, "Marks are allowed in record ids"),
    flag("STRICTSELECT", config_flag::strict_select_list, false, "Strict select-list rules in queries"),
    flag("RJUSTWHOLE", config_flag::right_justify_whole, false,
         "Right-justified keys compare as whole numbers"),
    flag("FCORRDIV", config_flag::f_correlative_divisor, false, "F correlatives divide as integers"),
    flag("EMPTYBAD", config_flag::empty_is_bad_data, false, "An empty value is bad data in conversions"),
    flag("RJUSTTEXT", config_flag::report_right_text_whole, false,
         "Reports place right-justified text whole, as they place U-justified text"),
    number("MFILES", 12, &ConfigRecord::managed_files, 512, 8, 1 << 20,
           "Slots of each process's table of managed operating-system files"),
    number("T30FILE", 16, &ConfigRecord::dynamic_files, 1024, 1, 1 << 20,
           "Entries of the table of open dynamic files"),
    number("OPENCHK", 20, &ConfigRecord::open_integrity, 1, 0, 1, "OPEN keeps SQL integrity checks"),
    number("TOOSMALL", 24, &ConfigRecord::toosmall, 0x3DD00000, 0, int_max,
           "High word of the double below which a difference counts as zero"),
    number("SCRLIFE", 28, &ConfigRecord::scratch_lifetime, 16, 1, 1 << 20, "Lifetime of scratch buffers"),
    number("SCRCOUNT", 32, &ConfigRecord::scratch_count, 32, 1, 1 << 16, "Number of scratch buffers"),
    number("SCRMIN", 36, &ConfigRecord::scratch_minimum, 2048, 64, 1 << 24,
           "Smallest size of a scratch buffer, in bytes"),
    number("QDEPTH", 40, &ConfigRecord::qpointer_depth, 16, 1, 1024,
           "Depth of file-name resolution through Q-pointers"),
    number("SENTSTACK", 44, &ConfigRecord::sentence_stack, 100, 1, 1 << 16,
           "Sentences kept in the sentence stack"),
    number("SORTBATCH", 48, &ConfigRecord::sort_batch, 65536, 16, int_max, "Sort batch size"),
    number("SORTFANIN", 52, &ConfigRecord::sort_fan_in, 16, 2, 1024, "Sort merge fan-in"),
    number("SORTLEVELS", 56, &ConfigRecord::sort_levels, 8, 1, 1024, "Sort merge levels"),
    number("SORTKEYMAX", 60, &ConfigRecord::sort_key_limit, 256, 1, 1 << 16, "Longest sort key, in bytes"),
    number("TXLOG", 64, &ConfigRecord::logging, 0, 0, 1, "Transaction logging on"),
    number("TXCACHE", 68, &ConfigRecord::transaction_cache, 64 << 20, 4096, int_max,
           "Transaction cache, in bytes"),
    number("QNODEMEM", 72, &ConfigRecord::optimiser_memory, 65536, 128, int_max,
           "Memory of the query optimiser, in bytes (128 a node)"),
    number("SELBUF", 76, &ConfigRecord::selbuf_max, 16 << 20, 1024, int_max,
           "Bytes of a select list kept in memory before it spills to a file"),
    number("FSEMNUM", 80, &ConfigRecord::fsemnum, 31, 1, 4096, "File semaphores (file lock groups)"),
    number("USEMNUM", 84, &ConfigRecord::usemnum, 97, 1, 4096, "User semaphores (record lock groups)"),
    number("PSEMNUM", 88, &ConfigRecord::psemnum, 64, 0, 64, "Task locks"),
    number("ULFKNUM", 92, &ConfigRecord::ulfknum, 32, 1, 4096, "File-lock entries per file group"),
    number("ULOKNUM", 96, &ConfigRecord::uloknum, 320, 1, 1 << 16, "User-lock entries per user group"),
    number("RUCHUNK", 100, &ConfigRecord::ruchunk, 256, 2, 1 << 16,
           "Entries of each lock owner and waiter list"),
    number("INPOLL", 116, &ConfigRecord::input_poll, 60, 0, 1 << 20, "Seconds between input polls"),
    number("PAGEQUIT", 124, &ConfigRecord::page_quit, 0, 0, 1, "Quit at a page pause"),
    number("CONVOPT", 128, &ConfigRecord::conversion_option, 0, 0, int_max, "Conversion option"),
    number("FLUSHFIN", 132, &ConfigRecord::flush_at_fin, 1, 0, 1,
           "The job leader flushes every stream when it ends"),
    number("TAPEBLOCK", 136, &ConfigRecord::tape_log_block, 0, 0, int_max, "Tape log block option"),
    number("NUMFMTOPT", 140, &ConfigRecord::number_format_option, 0, 0, int_max, "Numeric formatting option"),
    number("MAXRLOCK", 148, &ConfigRecord::maxrlock, 200, 1, 1 << 16,
           "Record locks one process may hold in a group (below RUCHUNK)"),
    number("TXCHECK0", 152, &ConfigRecord::level0_check, 0, 0, int_max, "Level-0 transaction check"),
    number("PROCOPT1", 156, &ConfigRecord::process_word1, 0, 0, int_max, "Process option 1"),
    number("LOGBLKSIZE", 160, &ConfigRecord::log_block_size, 4096, 512, 1 << 20, "Log buffer block size"),
    number("LOGBLKCOUNT", 164, &ConfigRecord::log_block_count, 256, 1, 1 << 16, "Log buffer blocks"),
    text("TEMPDIR", 2124, KE_TEXT(temp_dir), 112, "",
         "Directory of temporary files; empty: ZEtemp in the home, else TEMP"),
    number("NLSON", 2252, &ConfigRecord::nls_on, 1, 0, 1, "National language support on"),
    number("NLSREADERR", 2256, &ConfigRecord::nls_read_errors, 0, 0, 3, "Map errors when reading records"),
    number("NLSWRITEERR", 2260, &ConfigRecord::nls_write_errors, 0, 0, 3, "Map errors when writing records"),
    text("NLSSOCKMAP", 2264, KE_TEXT(nls_socket_map), 31, "NONE", "Map of sockets"),
    text("NLSDEFFILEMAP", 2296, KE_TEXT(nls_file_map), 31, "", "Map of files"),
    text("NLSDEFDIRMAP", 2328, KE_TEXT(nls_dir_map), 31, "", "Map of directory files"),
    text("NLSNEWFILEMAP", 2360, KE_TEXT(nls_new_file_map), 31, "", "Map of new files"),
    text("NLSNEWDIRMAP", 2392, KE_TEXT(nls_new_dir_map), 31, "", "Map of new directory files"),
    text("NLSDEFPTRMAP", 2424, KE_TEXT(nls_printer_map), 31, "UTF8", "Map of printers"),
    text("NLSDEFTERMMAP", 2456, KE_TEXT(nls_terminal_map), 31, "UTF8", "Map of terminals"),
    text("NLSDEFDEVMAP", 2488, KE_TEXT(nls_device_map), 31, "", "Map of devices"),
    text("NLSDEFGCIMAP", 2520, KE_TEXT(nls_gci_map), 31, "", "Map of user library calls"),
    text("NLSDEFSRVMAP", 2552, KE_TEXT(nls_server_map), 31, "", "Map of clients of the server"),
    text("NLSDEFSEQMAP", 2584, KE_TEXT(nls_sequential_map), 31, "", "Map of sequential files"),
    text("NLSOSMAP", 2616, KE_TEXT(nls_os_map), 31, "UTF8", "Map of operating-system names and texts"),
    number("NLSLCMODE", 2648, &ConfigRecord::nls_locale_mode, 0, 0, 2, "Locales on"),
    text("NLSDEFLOCALE", 2652, KE_TEXT(nls_locale), 31, "DEFAULT", "Default locale"),
    text("NLSDEFSRVLC", 2684, KE_TEXT(nls_server_locale), 31, "", "Default locale of the server"),
    number("PROCAFIELDS", 2716, &ConfigRecord::proc_afields, 0, 0, int_max, "PROC option: A fields"),
    number("PROCRIPAD", 2720, &ConfigRecord::proc_ripad, 0, 0, int_max, "PROC option: RI pads"),
    number("PROCPROMPT", 2724, &ConfigRecord::proc_prompt, 0, 0, int_max, "PROC option: prompts"),
    number("NOREMOTECHK", 2728, &ConfigRecord::no_remote_check, 1, 0, 1,
           "Skip the remote-name check of file opens"),
    text("SHELL", 2732, KE_TEXT(shell), 127, "", "Shell (not used)"),
    text("SHELLS", 2860, KE_TEXT(shell_s), 127, "sh", "Shell of operating-system commands of dispatch S"),
    text("SHELLD", 2988, KE_TEXT(shell_d), 127, "sh", "Shell of operating-system commands of dispatch D"),
    number("CLEARLIST0", 3116, &ConfigRecord::clear_list0, 0, 0, 1, "Clear select list 0 after a command"),
    number("DATEOUTOPT", 3120, &ConfigRecord::date_output_option, 0, 0, int_max, "Date output option"),
    number("SYSTEMOPT", 3132, &ConfigRecord::system_option, 0, 0, int_max, "Option shown by SYSTEM"),
    number("TAPELABEL", 3136, &ConfigRecord::tape_label, 0, 0, int_max, "Cartridge tape label option"),
    number("REPLICATION", 3140, &ConfigRecord::replication, 0, 0, 1, "Replication on"),
    number("RINGPAGES", 3144, &ConfigRecord::ring_pages, 16, 0, 1 << 20,
           "Replication ring, in 4096-byte pages"),
    number("ERRLOGSLOTS", 3148, &ConfigRecord::errlog_slots, 1000, 1, 1 << 24, "Entries of the error log"),
    number("JOINBUF", 3152, &ConfigRecord::joinbuf_max, 32363, 1024, int_max, "Bytes of a join buffer"),
    number("NEWLAYOUT", 3160, &ConfigRecord::new_file_layout, 1, -1, 1,
           "Layout of new files: -1 the first 32-bit, 0 the second, 1 64-bit"),
    number("PROCOPT2", 3168, &ConfigRecord::process_word2, 0, 0, int_max, "Process option 2"),
    number("MAXKEY", 3172, &ConfigRecord::max_key, 255, 1, 8192, "Longest record id, in bytes"),
    number("EXACTDIGITS", 3176, &ConfigRecord::exact_digits, 15, 1, 1024,
           "Digits of decimal arithmetic; above 15 arithmetic is exact"),
    number("PROCOPT3", 3180, &ConfigRecord::process_word3, 0, 0, int_max, "Process option 3"),
    number("EUROON", 3192, &ConfigRecord::euro_on, 0, 0, 1, "Euro support on"),
    number("EUROSYS", 3196, &ConfigRecord::system_euro, 0, 0, 255, "System euro character"),
    number("EUROTERM", 3200, &ConfigRecord::terminal_euro, 0, 0, 255, "Terminal euro character"),
    number("SQLNULL", 3204, &ConfigRecord::sql_null, 128, 0, 255, "The SQL null character"),
    number("EUROOVERRIDE", 3208, &ConfigRecord::euro_override, 0, 0, 1,
           "Skip the euro check of remote log-ins"),
    number("DATEINOPT", 3212, &ConfigRecord::date_input_option, 0, 0, int_max, "Date input option"),
    number("TIMEOPT", 3216, &ConfigRecord::time_option, 0, 0, int_max, "Time conversion option"),
    number("EXTSORT", 3220, &ConfigRecord::external_sort, 0, 0, 1, "Sort with the external sort program"),
    number("PHANTOMINFO", 3224, &ConfigRecord::phantom_info, 0, 0, 1, "Report phantom starts"),
    number("HOLDTXN", 3236, &ConfigRecord::hold_in_transaction, 0, 0, 1,
           "Hold-file counter updated inside transactions"),
    number("FRACTIME", 3240, &ConfigRecord::fractional_time, 0, 0, 1, "TIME() gives fractions of a second"),
    number("FMTNOTRUNC", 3248, &ConfigRecord::fmt_no_truncate, 0, 0, 1, "FMT does not truncate"),
    number("MATCHER2", 3252, &ConfigRecord::second_matcher, 0, 0, 1, "Use the second pattern matcher"),
    text("SCTXKEYPHRASE", 3256, KE_TEXT(context_key_phrase), 63, "Kz9!rec#Key42",
         "Pass phrase of the private keys in saved security contexts (empty: the default)"),
    number("NETFILES", 3320, &ConfigRecord::net_files, 1, 0, 1,
           "Names host!/path reach files of other hosts (0: such names are refused)"),
    number("NETWAIT", 3324, &ConfigRecord::net_wait, 600, 0, 86400,
           "Seconds a call to another host's file service waits for its reply when the host has no "
           "time limit of its own (0: without end)"),
};

#undef KE_TEXT

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

std::int64_t number_of(const ConfigRecord& record, const ConfigOption& option) {
  const std::int32_t word = record.*option.number;
  if (option.kind == ConfigKind::flag) return (static_cast<std::uint32_t>(word) & option.flag_bit) ? 1 : 0;
  return word;
}

void put_number(ConfigRecord& record, const ConfigOption& option, std::int64_t value) {
  std::int32_t& word = record.*option.number;
  if (option.kind == ConfigKind::flag) {
    auto bits = static_cast<std::uint32_t>(word);
    bits = value ? (bits | option.flag_bit) : (bits & ~option.flag_bit);
    word = static_cast<std::int32_t>(bits);
  } else {
    word = static_cast<std::int32_t>(value);
  }
}

void put_text(std::span<char> field, std::string_view value) {
  std::fill(field.begin(), field.end(), '\0');
  std::copy_n(value.begin(), std::min(value.size(), field.size() - 1), field.begin());
}

std::optional<std::int64_t> parse_number(std::string_view text) {
  int base = 10;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

// The file's scrambling: each byte is chained to the one before it, then the bytes are spread
// by a fixed permutation (multiplying the position by an odd number permutes 0 to 4095).
constexpr std::size_t spread = 1237;

unsigned char chain_key(std::size_t i, unsigned char previous) {
  return static_cast<unsigned char>(previous + 0x5A + i * 29);
}

std::array<char, config_file_size> scramble(const std::array<char, config_file_size>& plain) {
  std::array<char, config_file_size> chained;
  unsigned char previous = 0;
  for (std::size_t i = 0; i < config_file_size; ++i) {
    const auto out =
        static_cast<unsigned char>(static_cast<unsigned char>(plain[i]) ^ chain_key(i, previous));
    chained[i] = static_cast<char>(out);
    previous = out;
  }
  std::array<char, config_file_size> spread_out;
  for (std::size_t i = 0; i < config_file_size; ++i) spread_out[(i * spread) % config_file_size] = chained[i];
  return spread_out;
}

std::array<char, config_file_size> descramble(std::span<const char> stored) {
  std::array<char, config_file_size> plain;
  unsigned char previous = 0;
  for (std::size_t i = 0; i < config_file_size; ++i) {
    const auto in = static_cast<unsigned char>(stored[(i * spread) % config_file_size]);
    plain[i] = static_cast<char>(in ^ chain_key(i, previous));
    previous = in;
  }
  return plain;
}

std::uint32_t checksum(const std::array<char, config_file_size>& plain) {
  std::uint32_t sum = 0;
  for (std::size_t i = 4; i < config_file_size; ++i) sum += static_cast<unsigned char>(plain[i]);
  return sum;
}

void put_be32(char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(value >> (24 - 8 * i));
}

std::uint32_t get_be32(const char* at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

}  // namespace

std::span<const ConfigOption> config_options() { return options; }

const ConfigOption* find_config_option(std::string_view name) {
  for (const ConfigOption& option : options)
    if (same_name(option.name, name)) return &option;
  return nullptr;
}

std::string config_value(const ConfigRecord& record, const ConfigOption& option) {
  if (option.kind == ConfigKind::text) {
    auto& writable = const_cast<ConfigRecord&>(record);
    const std::span<char> field = option.text(writable);
    return std::string(field.data(), std::find(field.begin(), field.end(), '\0') - field.begin());
  }
  if (option.name == "TOOSMALL")
    return fmt::format("0x{:08X}", static_cast<std::uint32_t>(number_of(record, option)));
  return std::to_string(number_of(record, option));
}

ConfigSet set_config_value(ConfigRecord& record, const ConfigOption& option, std::string_view text) {
  if (option.kind == ConfigKind::text) {
    if (static_cast<std::int64_t>(text.size()) > option.maximum) return ConfigSet::too_long;
    if (text.find('\0') != std::string_view::npos) return ConfigSet::too_long;
    put_text(option.text(record), text);
    return ConfigSet::done;
  }
  const std::optional<std::int64_t> value = parse_number(text);
  if (!value) return ConfigSet::not_a_number;
  if (*value < option.minimum || *value > option.maximum) return ConfigSet::out_of_range;
  put_number(record, option, *value);
  return ConfigSet::done;
}

std::optional<std::string> config_problem(const ConfigRecord& record) {
  for (const ConfigOption& option : options) {
    if (option.kind == ConfigKind::text) continue;
    const std::int64_t value = number_of(record, option);
    if (value < option.minimum || value > option.maximum)
      return fmt::format("{} is {}, outside {} to {}", option.name, value, option.minimum, option.maximum);
  }
  if (record.maxrlock >= record.ruchunk)
    return fmt::format("MAXRLOCK ({}) must be below RUCHUNK ({})", record.maxrlock, record.ruchunk);
  return std::nullopt;
}

ConfigRecord default_config() {
  ConfigRecord record;
  for (const ConfigOption& option : options) {
    if (option.kind == ConfigKind::text)
      put_text(option.text(record), option.default_text);
    else
      put_number(record, option, option.default_number);
  }
  return record;
}

std::array<char, config_file_size> encode_config(const ConfigRecord& record) {
  std::array<char, config_file_size> plain{};
  auto& writable = const_cast<ConfigRecord&>(record);
  for (const ConfigOption& option : options) {
    char* at = plain.data() + option.file_offset;
    if (option.kind == ConfigKind::text) {
      const std::span<char> field = option.text(writable);
      std::copy(field.begin(), field.end(), at);
    } else {
      put_be32(at, static_cast<std::uint32_t>(record.*option.number));
    }
  }
  put_be32(plain.data(), checksum(plain));
  return scramble(plain);
}

ConfigRead decode_config(std::span<const char> bytes, ConfigRecord& record) {
  if (bytes.size() != config_file_size) return ConfigRead::cannot_read;
  const std::array<char, config_file_size> plain = descramble(bytes);
  if (get_be32(plain.data()) != checksum(plain)) return ConfigRead::bad_checksum;
  record = ConfigRecord{};
  for (const ConfigOption& option : options) {
    const char* at = plain.data() + option.file_offset;
    if (option.kind == ConfigKind::text) {
      const std::span<char> field = option.text(record);
      std::copy_n(at, field.size(), field.begin());
      field.back() = '\0';
    } else {
      record.*option.number = static_cast<std::int32_t>(get_be32(at));
    }
  }
  return ConfigRead::ok;
}

ConfigRead config_file_read(ConfigRecord& record, std::string_view path, int* error) {
  const std::string name = path.empty() ? std::string(".zeconfig") : std::string(path);
  const os::Result opened = os::open_file(name, os::OpenOptions{});
  if (!opened.ok()) {
    if (error) *error = opened.error;
    return ConfigRead::cannot_open;
  }
  const int fd = static_cast<int>(opened.value);
  // One byte more than the file may hold, so that a longer file is seen as damage.
  std::array<char, config_file_size + 1> buffer;
  const os::Result got = os::read_at(fd, buffer, 0);
  os::close_file(fd);
  if (!got.ok()) {
    if (error) *error = got.error;
    return ConfigRead::cannot_read;
  }
  if (got.value != static_cast<std::int64_t>(config_file_size)) return ConfigRead::cannot_read;
  return decode_config(std::span<const char>(buffer.data(), config_file_size), record);
}

int read_config(ConfigRecord& record, std::string_view path) {
  const std::string name = path.empty() ? std::string(".zeconfig") : std::string(path);
  int error = 0;
  const ConfigRead code = config_file_read(record, path, &error);
  switch (code) {
    case ConfigRead::ok: return 0;
    case ConfigRead::cannot_open:
      std::fprintf(stderr, "%s: %s\n", name.c_str(), os::error_text(error).c_str());
      break;
    case ConfigRead::cannot_read:
      std::fprintf(stderr, "%s: %s", name.c_str(), std::string(msg::rcf_cannot_read.text).c_str());
      break;
    case ConfigRead::bad_checksum:
      std::fprintf(stderr, "%s: %s", name.c_str(), std::string(msg::rcf_bad_checksum.text).c_str());
      break;
  }
  return static_cast<int>(code);
}

int write_config(const ConfigRecord& record, const std::string& path) {
  const std::array<char, config_file_size> bytes = encode_config(record);
  const std::string temporary = path + ".new";
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.truncate = true;
  options.mode = 0644;
  const os::Result opened = os::open_file(temporary, options);
  if (!opened.ok()) return opened.error;
  const int fd = static_cast<int>(opened.value);
  os::Result done = os::write_at(fd, bytes, 0);
  if (done.ok()) done = os::sync_file(fd);
  os::close_file(fd);
  if (done.ok()) done = os::rename_file(temporary, path);
  if (!done.ok()) {
    (void)os::remove_file(temporary);
    return done.error;
  }
  return 0;
}

}  // namespace kestrune
