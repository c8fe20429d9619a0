#pragma once
// The installation's configuration: the record every process reads, the table of options that
// describes it, and the codec of its file, .zeconfig in the home directory.
//
// One table (`config_options`) gives each option its name, place in the file, default, range
// and meaning; the record, the file and `zeadmin config` are all driven by it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrune {

/// A text option of the record: NUL-terminated within its width.
template <std::size_t N>
using ConfigText = std::array<char, N>;

/// The configuration as the engine reads it. Processes find a copy in the system segment.
struct ConfigRecord {
  // Flags word: bit 29 long record ids in the record-lock table, 28 the byte 0xFF is data in
  // value and subvalue scans, 27 and 26 read by the lock code, 25 to 22 the query and
  // conversion switches named in `config_options`.
  std::int32_t flags = 0;
  std::int32_t managed_files = 0;   // slots of each process's table of managed files
  std::int32_t dynamic_files = 0;   // entries of the open dynamic-file table
  std::int32_t open_integrity = 0;  // OPEN keeps SQL integrity
  std::int32_t toosmall = 0;        // high word of the double below which a difference is 0
  std::int32_t scratch_lifetime = 0;
  std::int32_t scratch_count = 0;
  std::int32_t scratch_minimum = 0;
  std::int32_t qpointer_depth = 0;  // depth of VOC file-name resolution through Q-pointers
  std::int32_t sentence_stack = 0;
  std::int32_t sort_batch = 0;
  std::int32_t sort_fan_in = 0;
  std::int32_t sort_levels = 0;
  std::int32_t sort_key_limit = 0;
  std::int32_t logging = 0;
  std::int32_t transaction_cache = 0;
  std::int32_t optimiser_memory = 0;
  std::int32_t selbuf_max = 0;
  std::int32_t fsemnum = 0;  // file semaphores (file lock groups)
  std::int32_t usemnum = 0;  // user semaphores (record lock groups)
  std::int32_t psemnum = 0;  // task-lock semaphores
  std::int32_t ulfknum = 0;  // file-lock entries per file group
  std::int32_t uloknum = 0;  // user-lock entries per user group
  std::int32_t ruchunk = 0;  // entries per owner and waiter list
  std::int32_t input_poll = 0;
  std::int32_t page_quit = 0;
  std::int32_t conversion_option = 0;
  std::int32_t flush_at_fin = 0;
  std::int32_t tape_log_block = 0;
  std::int32_t number_format_option = 0;
  std::int32_t maxrlock = 0;
  std::int32_t level0_check = 0;
  std::int32_t process_word1 = 0;
  std::int32_t log_block_size = 0;   // F1: the log buffer holds F1 x F2 bytes
  std::int32_t log_block_count = 0;  // F2
  ConfigText<128> temp_dir{};
  std::int32_t nls_on = 0;
  std::int32_t nls_read_errors = 0;
  std::int32_t nls_write_errors = 0;
  ConfigText<32> nls_socket_map{};
  ConfigText<32> nls_file_map{};
  ConfigText<32> nls_dir_map{};
  ConfigText<32> nls_new_file_map{};
  ConfigText<32> nls_new_dir_map{};
  ConfigText<32> nls_printer_map{};
  ConfigText<32> nls_terminal_map{};
  ConfigText<32> nls_device_map{};
  ConfigText<32> nls_gci_map{};
  ConfigText<32> nls_server_map{};
  ConfigText<32> nls_sequential_map{};
  ConfigText<32> nls_os_map{};
  std::int32_t nls_locale_mode = 0;
  ConfigText<32> nls_locale{};
  ConfigText<32> nls_server_locale{};
  std::int32_t proc_afields = 0;
  std::int32_t proc_ripad = 0;
  std::int32_t proc_prompt = 0;
  std::int32_t no_remote_check = 0;
  ConfigText<128> shell{};
  ConfigText<128> shell_s{};  // operating-system commands of dispatch S
  ConfigText<128> shell_d{};  // operating-system commands of dispatch D
  std::int32_t clear_list0 = 0;
  std::int32_t date_output_option = 0;
  std::int32_t system_option = 0;
  std::int32_t tape_label = 0;
  std::int32_t replication = 0;
  std::int32_t ring_pages = 0;  // P: replication ring size in 4096-byte pages
  std::int32_t errlog_slots = 0;
  std::int32_t joinbuf_max = 0;
  std::int32_t new_file_layout = 0;  // negative: layout 1, 0: layout 3, 1: layout 5
  std::int32_t process_word2 = 0;
  std::int32_t max_key = 0;  // R: the longest record id
  std::int32_t exact_digits = 0;
  std::int32_t process_word3 = 0;
  std::int32_t euro_on = 0;
  std::int32_t system_euro = 0;
  std::int32_t terminal_euro = 0;
  std::int32_t sql_null = 0;
  std::int32_t euro_override = 0;
  std::int32_t date_input_option = 0;
  std::int32_t time_option = 0;
  std::int32_t external_sort = 0;
  std::int32_t phantom_info = 0;
  std::int32_t hold_in_transaction = 0;
  std::int32_t fractional_time = 0;
  std::int32_t fmt_no_truncate = 0;
  std::int32_t second_matcher = 0;
  // Pass phrase of the private keys inside saved security contexts; empty (as in files written
  // before the option existed) stands for the default.
  ConfigText<64> context_key_phrase{};
  std::int32_t net_files = 0;  // names host!/path reach files of other hosts
  std::int32_t net_wait = 0;   // seconds a remote-file call waits when its host sets no limit
};

/// Named bits of `ConfigRecord::flags`.
namespace config_flag {
inline constexpr std::uint32_t long_lock_ids = 1u << 29;
inline constexpr std::uint32_t segment_mark_is_data = 1u << 28;
inline constexpr std::uint32_t no_reader_found = 1u << 27;
inline constexpr std::uint32_t marks_in_keys = 1u << 26;
inline constexpr std::uint32_t strict_select_list = 1u << 25;
inline constexpr std::uint32_t right_justify_whole = 1u << 24;
inline constexpr std::uint32_t f_correlative_divisor = 1u << 23;
inline constexpr std::uint32_t empty_is_bad_data = 1u << 22;
inline constexpr std::uint32_t report_right_text_whole = 1u << 21;
}  // namespace config_flag

/// True when `bit` (a `config_flag`) is set in the record.
inline bool config_has(const ConfigRecord& record, std::uint32_t bit) {
  return (static_cast<std::uint32_t>(record.flags) & bit) != 0;
}

/// The text of a text option, up to its NUL.
template <std::size_t N>
std::string_view config_text(const ConfigText<N>& text) {
  std::size_t n = 0;
  while (n < N && text[n]) ++n;
  return std::string_view(text.data(), n);
}

enum class ConfigKind { number, flag, text };

/// One option of the configuration.
struct ConfigOption {
  std::string_view name;  // as `zeadmin config` shows it
  ConfigKind kind;
  int file_offset;         // byte of the file (after descrambling) that holds it
  std::uint32_t flag_bit;  // a flag's bit in the flags word
  std::int64_t default_number;
  std::int64_t minimum;
  std::int64_t maximum;
  std::string_view default_text;
  std::string_view meaning;
  std::int32_t ConfigRecord::*number;  // numbers, and the flags word for flags
  std::span<char> (*text)(ConfigRecord&);
};

/// Every option, in the order `zeadmin config` lists them.
std::span<const ConfigOption> config_options();
/// The option called `name` (compared without regard to case), or null.
const ConfigOption* find_config_option(std::string_view name);

/// The value of an option in a record, as text.
std::string config_value(const ConfigRecord& record, const ConfigOption& option);
/// What setting an option came to.
enum class ConfigSet { done, not_a_number, out_of_range, too_long };
/// Sets an option of a record from its text; nothing changes unless it is `done`.
[[nodiscard]] ConfigSet set_config_value(ConfigRecord& record, const ConfigOption& option,
                                         std::string_view text);
/// Why a whole record cannot be used, or nothing when it can (ranges and the rules that tie
/// options together, such as MAXRLOCK below RUCHUNK).
std::optional<std::string> config_problem(const ConfigRecord& record);

/// The record that a new installation gets.
ConfigRecord default_config();

/// The size of .zeconfig; any other length is damage.
inline constexpr std::size_t config_file_size = 4096;

/// The 4096 bytes of .zeconfig for a record: fields big-endian at their places, the checksum in
/// bytes 0 to 3, then scrambled.
std::array<char, config_file_size> encode_config(const ConfigRecord& record);

/// The reader's codes, as `read_config` returns them.
enum class ConfigRead {
  ok = 0,
  cannot_open = 1,
  cannot_read = 2,  // also: the file is not exactly 4096 bytes long
  bad_checksum = 3,
};

/// Decodes the bytes of a .zeconfig.
[[nodiscard]] ConfigRead decode_config(std::span<const char> bytes, ConfigRecord& record);

/// Reads the file at `path`, or ".zeconfig" in the current directory when `path` is empty;
/// prints nothing. On failure the record may be partly filled; `error` gets the OS error of a
/// failed open or read.
[[nodiscard]] ConfigRead config_file_read(ConfigRecord& record, std::string_view path, int* error = nullptr);
/// As `config_file_read`, then prints what went wrong to standard error, naming the file.
/// Returns the reader's code as a number.
int read_config(ConfigRecord& record, std::string_view path);

/// Writes a record to `path` whole: a temporary beside it, flushed, then renamed over it.
/// Returns 0 or the OS error.
[[nodiscard]] int write_config(const ConfigRecord& record, const std::string& path);

}  // namespace kestrune
