#include "record/select/select.h"

#include <algorithm>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/paths/paths.h"
#include "base/process/critical.h"
#include "file/open/open.h"
#include "os/file.h"
#include "platform/config.h"
#include "platform/segments/process_segment.h"
#include "platform/session/managed_file.h"
#include "platform/session/temp_files.h"
#include "record/scan.h"
#include "record/select/select_spill.h"

namespace kestrune {

std::array<SELLIST, select_list_count> Select;
int DBselgrplim = -1;
int readnext_position = -1;

namespace {

constexpr char field_mark = '\xFE';
constexpr char newline = '\n';

std::vector<SELLIST*>& open_lists() {
  static std::vector<SELLIST*> lists;
  return lists;
}

void chain_add(SELLIST& list) {
  std::vector<SELLIST*>& lists = open_lists();
  if (std::find(lists.begin(), lists.end(), &list) == lists.end()) lists.insert(lists.begin(), &list);
}

void chain_remove(SELLIST& list) { std::erase(open_lists(), &list); }

void marks_to_newlines(std::string& bytes) { std::replace(bytes.begin(), bytes.end(), field_mark, newline); }

/// Writes the memory bytes to the spill file and empties the buffer.
void flush_memory(SELLIST& list) {
  if (list.memory && !list.memory->empty()) {
    spill_write(list, *list.memory);
    list.memory->clear();
  }
  list.read_position = 0;
}

/// Gives the list a spill file as it leaves memory: the header first, or the ids so far with
/// newlines for field marks. Fatal 20548 when no file can be made.
void spill_or_fail(SELLIST& list, bool read_write) {
  if (spill_create(list, read_write) != 0) {
    SELclose(list);
    fatal(msg::sort_list_failed);
  }
  if (!list.header.empty())
    spill_write(list, list.header);
  else if (list.memory)
    marks_to_newlines(*list.memory);
}

/// Closes the file of an incremental select; the last owner frees it. The scan kept between
/// rounds ends first, while the file is open: it gives back its latch and its registration.
void close_incremental(SELLIST& list) {
  list.scan_state.reset();
  DBclose(*list.incremental);
  list.incremental.reset();
  list.part = 0;
}

/// Releases what the list holds and clears it; no signal is delivered, so destructors may use it.
void release(SELLIST& list) {
  if (list.state != ListState::idle) {
    if (list.spill) spill_close(list, !list.keep_spill_file);
    if (list.incremental) close_incremental(list);
  }
  SELinit(list);
  chain_remove(list);
}

}  // namespace

std::int64_t selbuf_limit() {
  // Before the configuration is read, the configured default holds.
  if (SELBUF_MAX <= 0) return default_config().selbuf_max;
  return std::max(SELBUF_MAX, 1024);
}

SELLIST::SELLIST() = default;
SELLIST::~SELLIST() { release(*this); }

int SELinit(SELLIST& list) {
  list.state = ListState::idle;
  list.round = list.part = 0;
  list.spill_path.clear();
  list.spill.reset();
  list.spill_read = list.spill_end = 0;
  list.spill_pending.clear();
  list.read_buffer.clear();
  list.read_buffer_position = 0;
  list.incremental.reset();
  list.memory.reset();
  list.read_position = 0;
  list.spill_read_write = list.keep_spill_file = list.keep_open = false;
  list.header.clear();
  list.aux = {};
  list.aux_buffer.clear();
  list.scan_state.reset();
  list.id_count = 0;
  return 0;
}

int SELmake(SELLIST& list, int kind) {
  CriticalSection critical;
  std::string header;
  if (list.state == ListState::idle) header = std::move(list.header);
  SELclose(list);
  if (kind == list_kind::memory_read_write || kind == list_kind::spilled_read_write) {
    list.spill_read_write = true;
    kind -= 2;
  }
  list.header = std::move(header);
  if (kind == list_kind::spilled) {
    if (spill_create(list, list.spill_read_write) != 0) {
      SELclose(list);
      critical.leave();
      return -1;
    }
    if (!list.header.empty()) spill_write(list, list.header);
  } else {
    list.memory.emplace();
  }
  list.state = ListState::building;
  chain_add(list);
  critical.leave();
  return 0;
}

int SELappend(SELLIST& list, STR id) {
  const std::int64_t limit = selbuf_limit();
  const auto length = static_cast<std::int64_t>(id.size());
  if (list.count() + length + 1 > limit) {
    if (!list.spill)
      spill_or_fail(list, list.spill_read_write);
    else
      spill_check(list);
    flush_memory(list);
    if (length + 1 > limit) {
      spill_write(list, id);
      spill_write(list, "\n");
      return 0;
    }
  }
  if (!list.memory) list.memory.emplace();
  std::string& memory = *list.memory;
  const std::size_t start = memory.size();
  memory.append(id);
  if (list.header.empty() && !list.spill)
    std::replace(memory.begin() + static_cast<std::ptrdiff_t>(start), memory.end(), newline, field_mark);
  memory.push_back(list.spill ? newline : field_mark);
  return 0;
}

namespace {

/// The ids of `source` from its read position, as they lie: its spill file, then its memory.
void copy_spilled_source(SELLIST& dest, SELLIST& source) {
  spill_check(source);
  spill_check(dest);
  spill_copy(source, dest);
}

}  // namespace

int SELconcat(SELLIST& dest, SELLIST& source) {
  const std::int64_t limit = selbuf_limit();
  if (!dest.spill && !source.spill && dest.count() + source.count() < limit) {
    if (!dest.memory) dest.memory.emplace();
    if (source.memory) dest.memory->append(source.memory->substr(source.read_position));
    dest.id_count += source.id_count;
    return 0;
  }
  if (!dest.spill)
    spill_or_fail(dest, dest.spill_read_write);
  else
    spill_check(dest);
  flush_memory(dest);
  if (source.spill)
    copy_spilled_source(dest, source);
  else if (source.memory)
    marks_to_newlines(*source.memory);
  if (source.memory && source.count() > 0)
    spill_write(dest, std::string_view(*source.memory).substr(source.read_position));
  dest.id_count += source.id_count;
  return 0;
}

int SELconcat_alloc(SELLIST& dest, SELLIST& source) {
  const std::int64_t limit = selbuf_limit();
  dest.id_count += source.id_count;
  if (!dest.spill && !source.spill && dest.count() + source.count() <= limit) {
    if (!dest.memory) {
      dest.memory.emplace();
      dest.state = ListState::building;
    }
    if (source.memory) dest.memory->append(source.memory->substr(source.read_position));
    return 0;
  }
  if (!dest.spill) {
    spill_or_fail(dest, false);
    if (dest.count() == 0) dest.state = ListState::building;
  } else {
    spill_check(dest);
  }
  flush_memory(dest);
  if (source.spill) {
    copy_spilled_source(dest, source);
    if (source.memory && source.count() > 0) spill_write(dest, *source.memory);
  } else if (source.memory && source.count() > 0) {
    std::string copy = source.memory->substr(source.read_position);
    marks_to_newlines(copy);
    spill_write(dest, copy);
  }
  return 0;
}

void SELcpy(SELLIST& dest, SELLIST& source) {
  if (&dest == &source) return;
  CriticalSection critical;
  SELinit(dest);
  dest.state = source.state;
  dest.round = source.round;
  dest.part = source.part;
  dest.spill_path = std::move(source.spill_path);
  dest.spill = std::move(source.spill);  // the managed file keeps its address
  dest.spill_read = source.spill_read;
  dest.spill_end = source.spill_end;
  dest.spill_pending = std::move(source.spill_pending);
  source.spill_pending.clear();
  dest.read_buffer = std::move(source.read_buffer);
  dest.read_buffer_position = source.read_buffer_position;
  dest.incremental = std::move(source.incremental);
  dest.memory = std::move(source.memory);
  dest.read_position = source.read_position;
  dest.spill_read_write = source.spill_read_write;
  dest.keep_spill_file = source.keep_spill_file;
  dest.keep_open = source.keep_open;
  dest.header = std::move(source.header);
  dest.aux = source.aux;
  dest.aux_buffer = std::move(source.aux_buffer);
  dest.scan_state = std::move(source.scan_state);
  dest.id_count = source.id_count;
  SELinit(source);
  std::vector<SELLIST*>& lists = open_lists();
  const auto at = std::find(lists.begin(), lists.end(), &source);
  if (at != lists.end())
    *at = &dest;
  else
    chain_add(dest);
  std::erase(lists, nullptr);
  // dest may have been on the chain already: keep it once, where source stood.
  bool seen = false;
  std::erase_if(lists, [&](SELLIST* entry) {
    if (entry != &dest) return false;
    if (!seen) return !(seen = true);
    return true;
  });
  critical.leave();
}

int SELactivate(SELLIST& list, const std::optional<std::string>& path) {
  CriticalSection critical;
  list.keep_spill_file = false;
  if (path) {
    // The list's own spill file goes, unless it is the file the list is to read.
    if (list.spill) spill_close(list, list.spill_path != *path);
    list.spill_path = *path;
    list.spill = std::make_unique<MFILE>();
    list.memory.reset();
  } else {
    if (list.memory) {
      if (list.spill) {
        if (list.count() > 0) {
          try {
            spill_write(list, *list.memory);
          } catch (...) {
            SELclose(list);
            throw;
          }
        }
        list.memory.reset();
      } else {
        list.read_position = 0;
      }
    }
    if (list.state != ListState::idle) {
      if (list.spill) {
        spill_flush(list);
        MFclose(*list.spill);
      }
      if (list.incremental) close_incremental(list);
    }
  }
  if (list.spill && spill_open_for_reading(list) != 0) {
    warning(msg::sort_run_not_created, list.spill_path);
    SELclose(list);
    critical.leave();
    return -1;
  }
  list.state = ListState::active;
  critical.leave();
  return 0;
}

void SELclose(SELLIST& list) {
  CriticalSection critical;
  release(list);
  critical.leave();
}

const std::vector<SELLIST*>& sel_open_lists() { return open_lists(); }

void sel_close_all() {
  while (!open_lists().empty()) SELclose(*open_lists().front());
}

std::optional<std::string> sel_tempname() {
  std::optional<TemporaryFile> file = create_temporary(temp_directory() + "/selectXXXXXXX");
  if (!file) return std::nullopt;
  (void)os::close_file(file->fd);
  return file->path;
}

}  // namespace kestrune
