// Writing XML text: escaping, the element stack, and one buffered write for many pieces.

#include "xml/output/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "device/print_channel.h"
#include "os/file.h"
#include "xml/characters.h"

namespace kestrune {

namespace {

std::string newline_text = "\n";

// Held-back text of a file goes out once it passes this size.
constexpr std::size_t held_limit = 64 * 1024;

bool listed(const xml_escapes* escapes, std::uint32_t code) {
  return escapes && std::find(escapes->begin(), escapes->end(), code) != escapes->end();
}

void reference(std::string& out, std::uint32_t code) { out += fmt::format("&#x{:x};", code); }

// One character of a value that cannot stand for itself: its text, and the bytes it took.
std::size_t escape_character(std::string& out, STR rest, const xml_escapes* escapes, xml_text kind) {
  switch (rest[0]) {
    case '&': out += "&amp;"; return 1;
    case '>': out += "&gt;"; return 1;
    case '<': out += "&lt;"; return 1;
    case '"': out += "&quot;"; return 1;
    case mark::text: out += ' '; return 1;
    default: break;
  }
  const xml_character c = xml_character_at(rest);
  if (listed(escapes, c.code)) {
    if (c.code == '\'')
      out += "&apos;";
    else
      reference(out, c.code);
  } else if (c.code == '\r' || (kind == xml_text::attribute && (c.code == '\n' || c.code == '\t'))) {
    // A parser would read these as a line end or a blank.
    reference(out, c.code);
  } else if (c.as_is) {
    out.append(rest.substr(0, c.length));
  } else {
    reference(out, c.code);
  }
  return c.length;
}

// The bytes that stand for themselves whatever the escape list holds.
constexpr std::array<bool, 256> plain_bytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = true;
  for (const char c : STR("&><\"")) table[static_cast<unsigned char>(c)] = false;
  table['\n'] = table['\t'] = true;
  return table;
}();

}  // namespace

xml_memory_sink& xml_memory() {
  static xml_memory_sink sink;
  return sink;
}

void XMLSetNewline() { newline_text = "\n"; }

void xml_escape_append(std::string& out, STR value, const xml_escapes* escapes, xml_text kind) {
  const bool any_listed = escapes && !escapes->empty();
  const bool attribute = kind == xml_text::attribute;
  std::size_t plain = 0;  // the start of the bytes not yet appended, which stand for themselves
  std::size_t at = 0;
  while (at < value.size()) {
    const auto byte = static_cast<unsigned char>(value[at]);
    const bool stands = plain_bytes[byte] && !(attribute && (byte == '\n' || byte == '\t'));
    if (stands && !(any_listed && listed(escapes, byte))) {
      ++at;
      continue;
    }
    out.append(value.substr(plain, at - plain));
    at += escape_character(out, value.substr(at), escapes, kind);
    plain = at;
  }
  out.append(value.substr(plain));
}

std::string xml_escape_text(STR value, const xml_escapes* escapes, xml_text kind) {
  std::string out;
  out.reserve(value.size() + value.size() / 8 + 8);
  xml_escape_append(out, value, escapes, kind);
  return out;
}

xml_writer::xml_writer(int fd, int channel, std::string name)
    : fd_(fd), channel_(channel), name_(std::move(name)) {}

xml_writer::~xml_writer() {
  try {
    (void)flush();
  } catch (...) {
    // A failing terminal at the end of a failed statement: there is no one left to tell.
  }
}

bool xml_writer::to_memory() const { return fd_ == 0 && xml_memory().on; }

void xml_writer::set_secondary(bool on) { secondary_ = on; }

void xml_writer::send(STR text) {
  if (failed_ || text.empty()) return;
  if (fd_ == 0) {
    Pprint(channel_, text);
    return;
  }
  const os::Result result = os::write_all(fd_, std::span<const char>(text.data(), text.size()));
  if (!result.ok()) {
    failed_ = true;
    warning(msg::xml_write_failed, name_, os::error_text(result.error));
  }
}

std::string& xml_writer::target() {
  if (to_memory()) return secondary_ ? xml_memory().secondary : xml_memory().main;
  return held_;
}

void xml_writer::write(STR text) {
  if (failed_) return;
  target().append(text);
  if (!to_memory() && held_.size() >= held_limit) (void)flush();
}

void xml_writer::blanks(int count) {
  if (failed_ || count <= 0) return;
  target().append(static_cast<std::size_t>(count), ' ');
}

void xml_writer::write_escaped(STR value, const xml_escapes* escapes, xml_text kind) {
  if (failed_) return;
  xml_escape_append(target(), value, escapes, kind);
  if (!to_memory() && held_.size() >= held_limit) (void)flush();
}

void xml_writer::newline() {
  if (failed_) return;
  if (to_memory() || fd_ != 0) {
    write(newline_text);
    return;
  }
  // The terminal's lines end as the channel ends them.
  (void)flush();
  Pcrlf(channel_);
}

bool xml_writer::flush() {
  if (!held_.empty()) {
    std::string text;
    text.swap(held_);
    send(text);
  }
  return !failed_;
}

void xml_writer::push(const xml_node& node) { stack_.push_back(&node); }

void xml_writer::end_element(bool indented) {
  if (stack_.empty()) {
    // Only a fault of ours gets here: the text so far stays as it is.
    warning(msg::xml_stack_underflow);
    return;
  }
  const xml_node& node = *stack_.back();
  stack_.pop_back();
  if (!node.hidden) {
    if (indented) {
      newline();
      blanks(node.indent);
    }
    write("</");
    write(node.name);
    write(">");
  }
  if (stack_.empty()) newline();
}

// An element without a name writes only its children; a hidden one writes what it holds in
// its place, and no tag text of its own.
void xml_writer::write_element(const xml_node& node) {
  const bool named = !node.name.empty();
  const bool shown = named && !node.hidden;
  const bool children = node.first_child != nullptr;
  bool value_written = false;
  if (named) stack_.push_back(&node);
  if (shown) {
    newline();
    blanks(node.indent);
    write("<");
    write(node.name);
    for (const xml_attr* a = node.first_attr; a; a = a->next) {
      write(" ");
      write(a->name);
      write(" = \"");
      write_escaped(a->value, a->escapes, xml_text::attribute);
      write("\"");
    }
    if (children) write(">");
  }
  if (named && !node.value.empty()) {
    if (shown && !children) write(">");
    write_escaped(node.value, node.escapes, xml_text::content);
    value_written = true;
  }
  if (children) {
    for (const xml_node* k = node.first_child; k; k = k->next) write_element(*k);
    if (named) end_element(true);
  } else if (named) {
    if (value_written) {
      end_element(false);
    } else {
      stack_.pop_back();
      if (shown) write("/>");
    }
  }
}

void xml_writer::write_tree(const xml_node& node) {
  for (const xml_node* n = &node; n; n = n->next) write_element(*n);
}

}  // namespace kestrune
