// The PROC commands on file buffers: F-CLEAR, F-DELETE, F-FREE, F-OPEN, F-READ, F-UREAD,
// F-WRITE and the fast buffer's FB. The line after an open or a read is its error line: it runs
// only when the open or the read fails.

#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "command/proc/interpreter.h"
#include "command/session/session.h"
#include "command/session/words.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "lock/records/release.h"
#include "record/files/open_by_name.h"
#include "record/files/read_lock.h"

namespace kestrune {

namespace {

constexpr int last_file_buffer = 9;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

STR next_word(STR text, std::size_t& at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  const std::size_t start = at;
  while (at < text.size() && !is_blank(text[at])) ++at;
  return text.substr(start, at - start);
}

STR trimmed(STR text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The buffer's file is closed before it is opened again.
bool open_into(ProcFileBuffer& buffer, STR dict, STR name) {
  buffer.file.close();
  int status = 0;
  return DBopenfileo(buffer.file, VOC, dict, name, status, 0) == open_by_name::opened;
}

// Reads the buffer's id into its record; false when the record is missing.
bool read_into(ProcFileBuffer& buffer, bool update) {
  buffer.record.clear();
  int status = 0;
  if (update) {
    std::string record = DBReadLock(*buffer.file, buffer.id, status, lock_request::read_update, true);
    if (status != read_lock_status::locked && status != read_lock_status::update_met) return false;
    buffer.record = std::move(record);
    return true;
  }
  std::string record = DBread(*buffer.file, buffer.id, status);
  if (status != read_status::found) return false;
  buffer.record = std::move(record);
  return true;
}

}  // namespace

void ProcRun::cmd_file_buffer(const ProcCommand&, STR after) {
  ProcBuffers& b = proc_buffers;
  if (after.empty()) invalid();
  const char letter = upper(after[0]);
  std::size_t at = 0;
  while (at < after.size() && !is_blank(after[at])) ++at;
  const STR number_word = next_word(after, at);
  while (at < after.size() && is_blank(after[at])) ++at;
  const STR operand = after.substr(at);
  const int n = STRtoi(number_word);
  // F-FREE without a number, or with 0, releases the locks of every buffer's file.
  if (letter == 'F' && (number_word.empty() || n == 0)) {
    for (ProcFileBuffer& buffer : b.files)
      if (buffer.file) (void)DBclrlock(buffer.file->path(), std::nullopt);
    return;
  }
  if (n < 1 || n > last_file_buffer) fatal(msg::proc_file_buffer_number, n);
  ProcFileBuffer& buffer = b.files[static_cast<std::size_t>(n)];
  const auto require_file = [&] {
    if (!buffer.file) fatal(msg::proc_no_file, n);
  };
  switch (letter) {
    case 'C':
      buffer.record.clear();
      buffer.id.clear();
      return;
    case 'D':
      require_file();
      (void)DBdelete(*buffer.file, buffer.id, 0);  // the D command has no failure to report
      return;
    case 'F': {
      require_file();
      int status = 0;
      (void)DBrelease(buffer.file->lock, proc_resolve_text(operand).view(), status);
      return;
    }
    case 'O': {
      std::size_t probe = 0;
      const STR first = next_word(operand, probe);
      STR dict;
      STR name = operand;
      if (!trimmed(operand.substr(probe)).empty()) {
        const int keyword = getkey(first);
        if (keyword != keyword::dict && keyword != keyword::pdict) invalid();
        dict = first;
        name = trimmed(operand.substr(probe));
      }
      const std::string file_name(proc_resolve_text(trimmed(name)).view());
      if (open_into(buffer, dict, file_name)) skip_lines(1);
      return;
    }
    case 'R':
    case 'U': {
      require_file();
      buffer.id = std::string(proc_resolve_text(trimmed(operand)).view());
      if (read_into(buffer, letter == 'U')) skip_lines(1);
      return;
    }
    case 'W': {
      require_file();
      int status = 0;
      if (DBwrite(*buffer.file, buffer.id, buffer.record, 0, status) != WriteResult::written)
        fatal(msg::proc_write_failed);
      return;
    }
    default: invalid();
  }
}

void ProcRun::cmd_fast_buffer(const ProcCommand&, STR after) {
  bool update = false;
  if (!after.empty() && upper(after[0]) == 'U') {
    update = true;
    after.remove_prefix(1);
  }
  after = trimmed(after);
  if (after.empty() || after[0] != '(') invalid();
  after.remove_prefix(1);
  const auto word_at = [&](std::size_t& at) {
    while (at < after.size() && is_blank(after[at])) ++at;
    const std::size_t start = at;
    while (at < after.size() && !is_blank(after[at]) && after[at] != ')') ++at;
    return after.substr(start, at - start);
  };
  std::size_t at = 0;
  STR dict;
  STR name = word_at(at);
  const int keyword = getkey(name);
  if (keyword == keyword::dict || keyword == keyword::pdict) {
    std::size_t probe = at;
    const STR second = word_at(probe);
    if (!second.empty()) {
      dict = name;
      name = second;
      at = probe;
    }
  }
  ProcFileBuffer& buffer = proc_buffers.files[0];
  const std::string file_name(proc_resolve_text(name).view());
  if (!open_into(buffer, dict, file_name)) return;
  const STR item = word_at(at);
  while (at < after.size() && is_blank(after[at])) ++at;
  if (at < after.size() && after[at] != ')') invalid();
  if (item.empty())
    buffer.id = std::string(proc_bp_value());
  else if (is_ref_char(item[0]))
    buffer.id = std::string(proc_apply_conversion(item).view());
  else
    buffer.id = std::string(item);
  if (read_into(buffer, update)) skip_lines(1);
}

}  // namespace kestrune
