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

bool listed(const XmlEscapes* escapes, std::uint32_t code) {
  return escapes && std::find(escapes->begin(), escapes->end(), code) != escapes->end();
}

void reference(std::string& out, std::uint32_t code) { out += fmt::format("&#x{:x};", code); }

// One character of a value that cannot stand for itself: its text, and the bytes it took.
std::size_t escape_character(std::string& out, STR rest, const XmlEscapes* escapes, XmlText kind) {
  switch (rest[0]) {
    case '&': out += "&amp;"; return 1;
    case '>': out += "&gt;"; return 1;
    case '<': out += "&lt;"; return 1;
    case '"': out += "&quot;"; return 1;
    case mark::text: out += ' '; return 1;
    default: break;
  }
  const XmlCharacter c = xml_character_at(rest);
  if (listed(escapes, c.code)) {
    if (c.code == '\'')
      out += "&apos;";
    else
      reference(out, c.code);
  } else if (c.code == '\r' || (kind == XmlText::attribute && (c.code == '\n' || c.code == '\t'))) {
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

XmlMemorySink& xml_memory() {
  static XmlMemorySink sink;
  return sink;
}

void XMLSetNewline() { newline_text = "\n"; }

void xml_escape_append(std::string& out, STR value, const XmlEscapes* escapes, XmlText kind) {
  const bool any_listed = escapes && !escapes->empty();
  const bool attribute = kind == XmlText::attribute;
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

std::string xml_escape_text(STR value, const XmlEscapes* escapes, XmlText kind) {
  std::string out;
  out.reserve(value.size() + value.size() / 8 + 8);
  xml_escape_append(out, value, escapes, kind);
  return out;
}

XmlWriter::XmlWriter(int fd, int channel, std::string name)
    : fd_(fd), channel_(channel), name_(std::move(name)) {}

XmlWriter::~XmlWriter() {
  try {
    (void)flush();
  } catch (...) {
    // A failing terminal at the end of a failed statement: there is no one left to tell.
  }
}

bool XmlWriter::to_memory() const { return fd_ == 0 && xml_memory().on; }

void XmlWriter::set_secondary(bool on) { secondary_ = on; }

void XmlWriter::send(STR text) {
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

std::string& XmlWriter::target() {
  if (to_memory()) return secondary_ ? xml_memory().secondary : xml_memory().main;
  return held_;
}

void XmlWriter::write(STR text) {
  if (failed_) return;
  target().append(text);
  if (!to_memory() && held_.size() >= held_limit) (void)flush();
}

void XmlWriter::blanks(int count) {
  if (failed_ || count <= 0) return;
  target().append(static_cast<std::size_t>(count), ' ');
}

void XmlWriter::write_escaped(STR value, const XmlEscapes* escapes, XmlText kind) {
  if (failed_) return;
  xml_escape_append(target(), value, escapes, kind);
  if (!to_memory() && held_.size() >= held_limit) (void)flush();
}

void XmlWriter::newline() {
  if (failed_) return;
  if (to_memory() || fd_ != 0) {
    write(newline_text);
    return;
  }
  // The terminal's lines end as the channel ends them.
  (void)flush();
  Pcrlf(channel_);
}

bool XmlWriter::flush() {
  if (!held_.empty()) {
    std::string text;
    text.swap(held_);
    send(text);
  }
  return !failed_;
}

void XmlWriter::push(const XmlNode& node) { stack_.push_back(&node); }

void XmlWriter::end_element(bool indented) {
  if (stack_.empty()) {
    // Only a fault of ours gets here: the text so far stays as it is.
    warning(msg::xml_stack_underflow);
    return;
  }
  const XmlNode& node = *stack_.back();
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
void XmlWriter::write_element(const XmlNode& node) {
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
    for (const XmlAttr* a = node.first_attr; a; a = a->next) {
      write(" ");
      write(a->name);
      write(" = \"");
      write_escaped(a->value, a->escapes, XmlText::attribute);
      write("\"");
    }
    if (children) write(">");
  }
  if (named && !node.value.empty()) {
    if (shown && !children) write(">");
    write_escaped(node.value, node.escapes, XmlText::content);
    value_written = true;
  }
  if (children) {
    for (const XmlNode* k = node.first_child; k; k = k->next) write_element(*k);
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

void XmlWriter::write_tree(const XmlNode& node) {
  for (const XmlNode* n = &node; n; n = n->next) write_element(*n);
}

}  // namespace kestrune
