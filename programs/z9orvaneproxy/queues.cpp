#include "queues.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "os/file.h"
#include "os/files/directory.h"
#include "os/shared/shared.h"

namespace kestrune::orvane {
namespace {

constexpr std::size_t longest_name = 255;

void put_word(std::string& out, std::uint32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  out.append(bytes, 4);
}

bool get_word(const std::string& in, std::size_t& at, std::uint32_t& value) {
  if (in.size() - at < 4) return false;
  std::memcpy(&value, in.data() + at, 4);
  at += 4;
  return true;
}

bool get_text(const std::string& in, std::size_t& at, std::string& text) {
  std::uint32_t length = 0;
  if (!get_word(in, at, length) || in.size() - at < length) return false;
  text.assign(in, at, length);
  at += length;
  return true;
}

std::string encode(const Envelope& message) {
  std::string out;
  out.reserve(12 + message.sender.size() + message.name.size() + message.data.size());
  put_word(out, static_cast<std::uint32_t>(message.kind));
  put_word(out, static_cast<std::uint32_t>(message.sender.size()));
  out += message.sender;
  put_word(out, static_cast<std::uint32_t>(message.name.size()));
  out += message.name;
  out += message.data;
  return out;
}

// A file that is not a message of ours reads as damaged (EBADMSG), never as data.
int decode(const std::string& in, Envelope& message) {
  std::size_t at = 0;
  std::uint32_t kind = 0;
  if (!get_word(in, at, kind) || kind < 1 || kind > 3 || !get_text(in, at, message.sender) ||
      !get_text(in, at, message.name))
    return EBADMSG;
  message.kind = static_cast<Kind>(kind);
  message.data.assign(in, at);
  return 0;
}

int read_whole(const std::string& path, std::string& out) {
  const os::Result opened = os::open_file(path, os::OpenOptions{});
  if (!opened.ok()) return opened.error;
  const int fd = static_cast<int>(opened.value);
  os::FileInfo info;
  os::Result result = os::file_info(fd, info);
  if (result.ok()) {
    out.resize(static_cast<std::size_t>(info.size));
    result = os::read_at(fd, out, 0);
    if (result.ok()) out.resize(static_cast<std::size_t>(result.value));
  }
  (void)os::close_file(fd);
  return result.error;
}

bool accepts(const Selection& selection, const Envelope& message) {
  if ((message.kind == Kind::request) != selection.requests) return false;
  if (!selection.sender.empty() && selection.sender != message.sender) return false;
  return selection.name.empty() || selection.name == message.name;
}

}  // namespace

bool valid_queue_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > longest_name) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || byte < 0x20 || byte == 0x7f;
  });
}

int Queues::make_queue(const std::string& queue) {
  if (made_.count(queue) != 0) return 0;
  const os::Result made = os::make_directory(root_ + "/" + queue, 0700);
  if (!made.ok() && made.error != EEXIST) return made.error;
  made_[queue] = true;
  return 0;
}

int Queues::put(const std::string& queue, const Envelope& message) {
  if (const int error = make_queue(queue)) return error;
  const std::string dir = root_ + "/" + queue;
  const long pid = static_cast<long>(os::process_id());
  const std::uint64_t serial = ++count_;
  const std::string temporary = fmt::format("{}/.t-{}-{}", dir, pid, serial);
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string final_name = fmt::format("{}/m{:020}-{:010}-{:020}", dir, now, pid, serial);
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.exclusive = true;
  options.mode = 0600;
  const os::Result opened = os::open_file(temporary, options);
  if (!opened.ok()) {
    // A queue removed under us is made again.
    if (opened.error == ENOENT) made_.erase(queue);
    return opened.error;
  }
  const std::string bytes = encode(message);
  const os::Result written = os::write_all(static_cast<int>(opened.value), bytes);
  (void)os::close_file(static_cast<int>(opened.value));
  os::Result renamed = written;
  if (written.ok()) renamed = os::rename_file(temporary, final_name);
  if (!renamed.ok()) (void)os::remove_file(temporary);
  return renamed.error;
}

Taken Queues::take(const std::string& queue, const Selection& selection) {
  return find(queue, selection, true);
}
Taken Queues::peek(const std::string& queue, const Selection& selection) {
  return find(queue, selection, false);
}

Taken Queues::find(const std::string& queue, const Selection& selection, bool remove) {
  const std::string dir = root_ + "/" + queue;
  // Oldest last, so that taking one is a pop.
  std::vector<std::string>& names = listed_[queue];
  bool relisted = false;
  for (;;) {
    if (names.empty()) {
      if (relisted) return Taken{};
      std::vector<std::string> all;
      const os::Result listed = os::list_directory(dir, all);
      if (!listed.ok()) return listed.error == ENOENT ? Taken{} : Taken{listed.error, false, {}};
      for (std::string& name : all)
        if (!name.empty() && name[0] == 'm') names.push_back(std::move(name));
      std::sort(names.begin(), names.end(), std::greater<>());
      relisted = true;
    }
    for (std::size_t i = names.size(); i-- > 0;) {
      const std::string path = dir + "/" + names[i];
      std::string bytes;
      Taken found{0, true, {}};
      if (const int error = read_whole(path, bytes)) {
        if (error != ENOENT) return Taken{error, false, {}};
        names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      if (const int error = decode(bytes, found.message)) return Taken{error, false, {}};
      if (!accepts(selection, found.message)) continue;
      if (!remove) return found;
      const std::string claimed =
          fmt::format("{}/.c-{}-{}", dir, static_cast<long>(os::process_id()), ++count_);
      const os::Result renamed = os::rename_file(path, claimed);
      names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
      if (!renamed.ok()) {
        if (renamed.error == ENOENT) continue;  // another proxy took it first
        return Taken{renamed.error, false, {}};
      }
      (void)os::remove_file(claimed);
      return found;
    }
    if (relisted) return Taken{};
    names.clear();
  }
}

}  // namespace kestrune::orvane
