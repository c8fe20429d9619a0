#include "platform/segments/kernel_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "os/file.h"
#include "os/process/crash.h"
#include "os/process_ids.h"
#include "os/shared/shared.h"
#include "platform/home.h"
#include "platform/segments/system_segment.h"
#include "platform/utility.h"

namespace kestrune {
namespace {

struct ExceptionName {
  std::uint32_t code;
  std::string_view text;
};

constexpr ExceptionName exception_names[] = {
    {0x80000002, "Mis-aligned data"},
    {0x80000003, "Breakpoint"},
    {0x80000004, "Single-step"},
    {0xC0000005, "Access violation"},
    {0xC0000025, "Noncontinuable exception"},
    {0xC000008C, "Array bounds exceeded"},
    {0xC000008D, "Floating-point operand denormal, i.e. too small"},
    {0xC000008E, "Floating-point divide by zero"},
    {0xC000008F, "Floating-point inexact result"},
    {0xC0000090, "Unspecified floating-point exception"},
    {0xC0000091, "Floating-point overflow"},
    {0xC0000092, "Floating-point stack error"},
    {0xC0000093, "Floating-point underflow"},
    {0xC0000094, "Integer division by zero"},
    {0xC0000095, "Integer overflow"},
    {0xC0000096, "Privileged instruction"},
};

constexpr std::uint32_t access_violation = 0xC0000005;

std::uint32_t code_of(os::FaultKind kind) {
  switch (kind) {
    case os::FaultKind::misaligned: return 0x80000002;
    case os::FaultKind::access_violation: return access_violation;
    case os::FaultKind::integer_divide: return 0xC0000094;
    case os::FaultKind::integer_overflow: return 0xC0000095;
    case os::FaultKind::float_divide: return 0xC000008E;
    case os::FaultKind::float_overflow: return 0xC0000091;
    case os::FaultKind::float_underflow: return 0xC0000093;
    case os::FaultKind::float_inexact: return 0xC000008F;
    case os::FaultKind::float_invalid: return 0xC0000090;
    case os::FaultKind::float_subscript: return 0xC000008C;
    case os::FaultKind::privileged: return 0xC0000096;
    case os::FaultKind::illegal_instruction: return 0xC000001D;
    case os::FaultKind::other: break;
  }
  return 0;
}

void (*fault_exit_recorder)(int) = nullptr;
bool (*fault_in_locale_hook)() = nullptr;

// The report is put together in a fixed buffer and written with one call: a fault can come
// from inside the allocator or the stream library, so the handler uses neither.
class FixedText {
 public:
  void add(std::string_view text) {
    const std::size_t n = std::min(text.size(), sizeof bytes_ - size_);
    std::copy_n(text.data(), n, bytes_ + size_);
    size_ += n;
  }
  void add_address(std::uintptr_t value) {
    char digits[2 * sizeof value];
    int count = 0;
    do {
      digits[count++] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    add("0x");
    for (int pad = count; pad < 8; ++pad) add("0");
    while (count > 0) add(std::string_view(&digits[--count], 1));
  }
  std::string_view text() const { return std::string_view(bytes_, size_); }

 private:
  char bytes_[512];
  std::size_t size_ = 0;
};

void compose_report(const FaultReport& report, bool in_locale_hook, FixedText& out) {
  out.add("Unhandled exception raised at address ");
  out.add_address(report.address);
  out.add(" : ");
  out.add(nt_exception_name(report.code));
  out.add("\n");
  if (report.code == access_violation) {
    out.add(report.write ? "Attempted to write to address " : "Attempted to read from address ");
    out.add_address(report.target);
    out.add("\n");
  }
  if (in_locale_hook) out.add("Fault occurred in a NLS hook function\n");
  out.add("\nAborting Kestrune...\n");
}

// The event log's entry of a fault, whether or not anyone sees the report.
void compose_event(const FaultReport& report, FixedText& out) {
  out.add("Unhandled Exception raised at address ");
  out.add_address(report.address);
  out.add(" : ");
  out.add(nt_exception_name(report.code));
  out.add(".");
  if (report.code == access_violation) {
    out.add(report.write ? "  Attempted to write to address " : "  Attempted to read from address ");
    out.add_address(report.target);
    out.add(".");
  }
}

os::FaultEnd report_fault(const os::Fault& fault, int& exit_status) {
  const FaultReport report{code_of(fault.kind), fault.address, fault.target, fault.write};
  FixedText event;
  compose_event(report, event);
  log_event_in_fault("exception", event.text());
  if (os::is_terminal(0)) {
    FixedText text;
    compose_report(report, fault_in_locale_hook && fault_in_locale_hook(), text);
    (void)os::write_all(2, std::span<const char>(text.text().data(), text.text().size()));
  }
  if (std::getenv("ZE_CRASH_DUMP")) return os::FaultEnd::default_action;
  if (fault_exit_recorder) fault_exit_recorder(-1);
  exit_status = -1;
  return os::FaultEnd::exit;
}

bool utf8_wide_text = true;

}  // namespace

std::string home_identity() {
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) return {};
  os::FileInfo info;
  if (!os::path_info(std::string(*home), info).ok()) return {};
  return fmt::format("kestrune-{:x}-{:x}", info.device, info.inode);
}

std::string kernel_object_name(std::string_view name) {
  const std::string identity = home_identity();
  if (identity.empty()) return std::string(name);
  return identity + "." + std::string(name);
}

std::optional<FileIdentity> nt_inode(const std::string& path) {
  os::FileInfo info;
  if (!os::path_info(path, info).ok()) return std::nullopt;
  return FileIdentity{info.inode, info.device};
}

int nt_inform_service(std::int64_t) {
  if (DBshmseg && DBshmseg->service_pid.load() != 0 && os::process_alive(DBshmseg->service_pid.load()))
    return 0;
  (void)warning(msg::no_service_process);
  return -1;
}

std::string_view nt_exception_name(std::uint32_t code) {
  for (const ExceptionName& entry : exception_names)
    if (entry.code == code) return entry.text;
  return "Unknown exception code";
}

std::string fault_report_text(const FaultReport& report, bool in_locale_hook) {
  FixedText text;
  compose_report(report, in_locale_hook, text);
  return std::string(text.text());
}

std::string fault_event_text(const FaultReport& report) {
  FixedText text;
  compose_event(report, text);
  return std::string(text.text());
}

void install_fault_report(void (*record_exit_status)(int status), bool (*in_locale_hook)()) {
  fault_exit_recorder = record_exit_status;
  fault_in_locale_hook = in_locale_hook;
  os::install_fault_handler(report_fault);
}

void remove_fault_report() {
  os::remove_fault_handler();
  fault_exit_recorder = nullptr;
  fault_in_locale_hook = nullptr;
}

std::string nt_error_text(int code) {
  if (!os::is_known_error(code)) return {};
  return os::error_text(code);
}

void nt_printerr(int code) {
  const std::string text = nt_error_text(code);
  std::fprintf(stdout, "%s\n", text.c_str());
}

void nt_fprinterr(std::FILE* out, int code) {
  const std::string text = nt_error_text(code);
  std::fputs(text.c_str(), out);
}

void nt_win32err(const Message& message, int code) {
  const MessageArg args[] = {MessageArg(code)};
  std::fputs(format_message(message.text, args).c_str(), stdout);
  std::fputc('\n', stdout);
  nt_printerr(code);
}

void set_wide_text_utf8(bool on) { utf8_wide_text = on; }

std::u16string STRtWSTR(STR text) {
  std::u16string wide;
  wide.reserve(text.size());
  if (!utf8_wide_text) {
    for (const char c : text) wide.push_back(static_cast<unsigned char>(c));
    return wide;
  }
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int extra = lead < 0x80         ? 0
                      : (lead >> 5) == 6  ? 1
                      : (lead >> 4) == 14 ? 2
                      : (lead >> 3) == 30 ? 3
                                          : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size()) fatal(msg::wide_text_failed);
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) fatal(msg::wide_text_failed);
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (code < least[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      fatal(msg::wide_text_failed);
    if (code >= 0x10000) {
      code -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(code));
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return wide;
}

std::string WSTRtstr(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (!utf8_wide_text) {
      if (code > 0xFF) fatal(msg::wide_text_failed);
      out.push_back(static_cast<char>(code));
      continue;
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) fatal(msg::wide_text_failed);
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      fatal(msg::wide_text_failed);
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

int STRpathncmp(STR left, STR right, std::size_t n) {
  if (left.size() < n || right.size() < n) return -1;
  return left.substr(0, n) == right.substr(0, n) ? 0 : -1;
}

int STRpathcmp(STR left, STR right) { return left == right ? 0 : -1; }

DirectoryPart getdirnam(std::string_view path) {
  DirectoryPart part;
  std::string prefix;
  std::size_t last_separator = std::string_view::npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' && prefix.size() >= 2) {
      os::FileInfo info;
      const os::Result found = os::path_info(prefix, info);
      if (!found.ok()) return part;  // a prefix that does not exist
      for (const auto& [marker, type] : {std::pair{"/.Type1", 1}, std::pair{"/.Type30", 30}}) {
        if (os::path_info(prefix + marker, info).ok()) {
          part.type = type;
          part.dir = prefix;
          part.rest = std::string(path.substr(i + 1));
          return part;
        }
      }
    }
    if (path[i] == '/') last_separator = i;
    prefix.push_back(path[i]);
  }
  part.type = 19;
  if (last_separator == std::string_view::npos) {
    part.rest = std::string(path);
  } else {
    part.dir = std::string(path.substr(0, last_separator));
    part.rest = std::string(path.substr(last_separator + 1));
  }
  return part;
}

std::string nt_zerptr() {
  const std::optional<std::string_view> home = getzehome(1);
  return std::string(*home) + "/";
}

std::string nt_ze_root(std::string_view name) { return nt_zerptr() + std::string(name); }

std::optional<std::string> getpelshared(int flag) {
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) return flag ? std::optional<std::string>(std::string()) : std::nullopt;
  return std::string(*home) + "/pelshared";
}

}  // namespace kestrune
