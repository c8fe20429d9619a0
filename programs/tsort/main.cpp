// tsort: the external sort program of the sort engine. The engine starts it by its full path,
// with no arguments, its standard input and output on pipes, when the configuration's EXTSORT
// is on. It reads the sort's settings and answers one byte; then batches of items, each ended
// by an end item when short and followed by a name item. It keeps the items of a batch named
// "tsort"; for any other name it writes every item it holds, in the order of the received key
// settings, into that file as a run (each record a 32-bit length and its bytes), answers 'C'
// and forgets them. It ends when its input ends. Exit status 0, or 1 for a damaged input or a
// run file that cannot be written.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/process/settings.h"
#include "os/file.h"
#include "os/terminal.h"
#include "sort/item_order.h"
#include "sort/merge.h"
#include "sort/sort.h"
#include "sort/sort_pipe.h"

namespace kestrune {
namespace {

constexpr int input_fd = 0;
constexpr int output_fd = 1;

int failure(const char* what) {
  std::fprintf(stderr, "tsort: %s\n", what);
  return 1;
}

bool number_of(const std::string& text, std::int64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

bool answer(char byte) { return os::write_stream(output_fd, std::span<const char>(&byte, 1)).ok(); }

struct SortParameters {
  std::int64_t batch = 0;
};

// The parameters: the notify name, B, F, K, the key count, the tolerance, then three numbers a
// key. The key settings become the sort settings of this process.
bool read_settings(SortPipeReader& reader, SortParameters& out) {
  std::string item;
  if (reader.next(item) != SortPipeReader::Status::item) return false;  // the notify name
  std::int64_t numbers[5] = {};
  for (std::int64_t& number : numbers)
    if (reader.next(item) != SortPipeReader::Status::item || !number_of(item, number)) return false;
  const std::int64_t keys = numbers[3];
  if (numbers[0] < 1 || keys < 0 || keys > 100000) return false;
  out.batch = numbers[0];
  settings().toosmall = static_cast<std::uint32_t>(numbers[4]);
  srtkey = static_cast<std::int32_t>(keys);
  Qdir.assign(static_cast<std::size_t>(keys), 1);
  Qjust.assign(static_cast<std::size_t>(keys), 0);
  Qcomptype.assign(static_cast<std::size_t>(keys), 0);
  Qcompound.assign(static_cast<std::size_t>(keys), CompoundOrder{});
  for (std::size_t key = 0; key < static_cast<std::size_t>(keys); ++key) {
    std::int64_t dir = 0, just = 0, type = 0;
    if (reader.next(item) != SortPipeReader::Status::item || !number_of(item, dir)) return false;
    if (reader.next(item) != SortPipeReader::Status::item || !number_of(item, just)) return false;
    if (reader.next(item) != SortPipeReader::Status::item || !number_of(item, type)) return false;
    Qdir[key] = static_cast<std::int32_t>(dir);
    Qjust[key] = static_cast<std::int32_t>(just);
    Qcomptype[key] = static_cast<std::int32_t>(type);
  }
  return true;
}

// Writes the held items, sorted, over the file the engine made for the run.
bool write_run(const std::string& path, HeldItems& held) {
  std::vector<STR>& items = held.items;
  sort_items(items, ItemOrder::current());
  const os::Result opened = os::open_file(path, {.access = os::Access::write, .truncate = true});
  if (!opened.ok()) return false;
  const int fd = static_cast<int>(opened.value);
  std::string buffer;
  bool written = true;
  const auto flush = [&] {
    if (written && !buffer.empty()) written = os::write_all(fd, buffer).ok();
    buffer.clear();
  };
  for (STR item : items) {
    const auto length = static_cast<std::uint32_t>(item.size());
    buffer.append(reinterpret_cast<const char*>(&length), sizeof length);
    buffer.append(item);
    if (buffer.size() >= 1 << 16) flush();
  }
  flush();
  if (!os::close_file(fd).ok()) written = false;
  held.clear();
  return written;
}

int run() {
  SortPipeReader reader(input_fd);
  SortParameters given;
  if (!read_settings(reader, given)) return failure("the sort settings are damaged");
  if (!answer('1')) return failure("the engine does not read the answers");
  HeldItems held;
  std::string item;
  for (;;) {
    // One batch: up to B items, fewer ended by the end item; then its name.
    for (std::int64_t count = 0; count < given.batch; ++count) {
      const SortPipeReader::Status status = reader.next(item);
      if (status == SortPipeReader::Status::end) return 0;
      if (status == SortPipeReader::Status::damaged) return failure("a batch is damaged");
      if (item == sort_pipe_end_item) break;
      held.add(item);
    }
    const SortPipeReader::Status status = reader.next(item);
    if (status == SortPipeReader::Status::end) return 0;
    if (status == SortPipeReader::Status::damaged) return failure("a batch name is damaged");
    if (item == sort_pipe_keep) continue;
    if (!write_run(item, held)) return failure("a run file cannot be written");
    if (!answer('C')) return failure("the engine does not read the answers");
  }
}

}  // namespace
}  // namespace kestrune

int main() { return kestrune::run(); }
