// Reading a select list: READNEXT, saving the ids to a file, loading them from one, and moving a
// memory list into a spill file.

#include <algorithm>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "os/file.h"
#include "os/process/process.h"
#include "platform/session/managed_file.h"
#include "record/select/incremental.h"
#include "record/select/select.h"
#include "record/select/select_spill.h"

namespace kestrune {
namespace {

constexpr int field_mark = 0xFE;
constexpr int value_mark = 0xFD;
constexpr int subvalue_mark = 0xFC;
constexpr int newline = '\n';
constexpr int carriage_return = '\r';
constexpr std::size_t chunk_size = 8192;

/// The bytes of a list as `readnext` takes them: its spill file, or its memory buffer. A spill
/// file ends a line at a newline (carriage return plus newline counting as one); memory at a
/// field mark. -1 is the end of the data, `end_of_line` the end of a line.
class IdSource {
 public:
  static constexpr int end_of_line = -2;

  explicit IdSource(SELLIST& list) : list_(list), spilled_(list.spill != nullptr) {}

  int next() {
    if (spilled_) {
      const int c = spill_get(list_);
      if (c == newline) return end_of_line;
      if (c == carriage_return) {
        const int after = spill_get(list_);
        if (after == newline) return end_of_line;
        if (after >= 0) spill_unget(list_);
      }
      return c;
    }
    if (!list_.memory || list_.read_position >= list_.memory->size()) return -1;
    const int c = static_cast<unsigned char>((*list_.memory)[list_.read_position++]);
    return c == field_mark ? end_of_line : c;
  }

 private:
  SELLIST& list_;
  bool spilled_;
};

/// Reads a number up to `stop` (or the end of the line): digits accumulate, other bytes are
/// skipped, and a 1 right after a minus sign makes the number -1. Returns the byte that ended it.
int read_number(IdSource& source, int stop, std::int32_t& number, bool minus_one_allowed) {
  number = 0;
  int previous = 0;
  bool fixed = false;
  for (;;) {
    const int c = source.next();
    if (c < 0 || c == stop) return c;
    if (fixed) continue;
    if (minus_one_allowed && previous == '-' && c == '1') {
      number = -1;
      fixed = true;
    } else if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
    }
    previous = c;
  }
}

/// Reads one id into `id`; false at the end of the data with nothing read.
bool read_id(SELLIST& list, std::string& id, IdNumbers& numbers) {
  IdSource source(list);
  id.clear();
  int c = source.next();
  if (c == -1) return false;
  readnext_position = 0;
  while (c >= 0 && c != value_mark) {
    id.push_back(static_cast<char>(c));
    c = source.next();
  }
  if (c != value_mark) return true;
  c = read_number(source, subvalue_mark, numbers.first, false);
  if (c != subvalue_mark) return true;
  c = read_number(source, value_mark, numbers.second, true);
  readnext_position = numbers.second;
  if (c != value_mark) return true;
  read_number(source, IdSource::end_of_line, numbers.third, false);
  return true;
}

}  // namespace

int readnext(SELLIST& list, std::string& id, IdNumbers& numbers) {
  for (;;) {
    numbers = {};
    readnext_position = -1;
    id.clear();
    if (list.state == ListState::idle) return 1;
    if (list.state == ListState::building && SELactivate(list) != 0) return 1;
    list.state = ListState::reading;
    spill_check(list);
    if (read_id(list, id, numbers)) return 0;
    if (!list.incremental) {
      if (!list.keep_open) SELclose(list);
      return 1;
    }
    if (!refill_incremental(list)) return 1;
  }
}

int readnext(SELLIST& list, std::string& id) {
  IdNumbers numbers;
  return readnext(list, id, numbers);
}

namespace {

[[nodiscard]] bool write_out(int out, STR bytes) { return os::write_all(out, bytes).ok(); }

/// Writes the ids that remain in the list's spill file and memory; -1 when the spill file cannot
/// be opened again.
int save_part(SELLIST& list, int out, std::int64_t& count) {
  if (list.spill) {
    if (!spill_usable(list)) return -1;
    if (list.memory && !list.memory->empty()) {
      spill_write(list, *list.memory);
      list.memory->clear();
    }
    std::string chunk;
    for (int c; (c = spill_get(list)) >= 0;) {
      chunk.push_back(static_cast<char>(c));
      if (c == newline) ++count;
      if (chunk.size() >= chunk_size) {
        if (!write_out(out, chunk)) fatal(msg::work_file_write_failed, list.spill_path);
        chunk.clear();
      }
    }
    if (!write_out(out, chunk)) fatal(msg::work_file_write_failed, list.spill_path);
    return 0;
  }
  if (!list.memory) return 0;
  std::string& memory = *list.memory;
  std::string lines;
  while (list.read_position < memory.size()) {
    const std::size_t end =
        std::min(memory.find(static_cast<char>(field_mark), list.read_position), memory.size());
    lines.append(memory, list.read_position, end - list.read_position);
    if (end < memory.size()) lines.push_back('\n');
    ++count;
    list.read_position = end < memory.size() ? end + 1 : end;
  }
  if (!write_out(out, lines)) fatal(msg::work_file_write_failed, std::string("the saved list"));
  return 0;
}

}  // namespace

int sel_save(SELLIST& list, int out, std::int64_t& count) {
  for (;;) {
    if (save_part(list, out, count) != 0) return -1;
    if (!list.incremental) return 0;
    if (!refill_incremental(list)) return 0;
  }
}

int sel_write_ids(SELLIST& list, int in, std::int64_t& count) {
  std::string chunk(chunk_size, '\0');
  for (;;) {
    const os::Result got = os::read_some(in, chunk);
    if (!got.ok() || got.value <= 0) return 0;
    std::string_view bytes(chunk.data(), static_cast<std::size_t>(got.value));
    if (list.spill) {
      std::string lines;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A carriage return that ends the chunk is kept: the reader takes CR LF as one newline.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        if (bytes[i] == '\n') ++count;
        lines.push_back(bytes[i]);
      }
      spill_write(list, lines);
      continue;
    }
    if (!list.memory) list.memory.emplace();
    std::string& memory = *list.memory;
    for (const char c : bytes) {
      if (c == '\n') {
        // A carriage return before the newline may have ended the previous chunk.
        if (!memory.empty() && memory.back() == '\r') memory.pop_back();
        memory.push_back(static_cast<char>(field_mark));
        ++count;
      } else {
        memory.push_back(c);
      }
    }
  }
}

int sel_from_buffer(SELLIST& list) {
  if (spill_create(list, list.spill_read_write) != 0) return -1;
  std::string bytes = list.memory ? std::move(*list.memory) : std::string();
  std::replace(bytes.begin(), bytes.end(), static_cast<char>(field_mark), '\n');
  // Every id of a spill file ends with a newline, and the program handed the path reads the file
  // at once: the bytes must be in it, not gathered in the list.
  if (!bytes.empty() && bytes.back() != '\n') bytes.push_back('\n');
  spill_write(list, bytes);
  spill_flush(list);
  list.memory.reset();
  list.read_position = 0;
  return 0;
}

}  // namespace kestrune
