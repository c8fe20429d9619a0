#pragma once
// The XML writer under every XML, DTD and schema text that query output makes: the sink (the
// command's print channel, an open file, or the two memory buffers of XMLExecute), the escaping
// of character data, the newline text and the stack of open elements.

#include <cstdint>
#include <string>
#include <vector>

#include "base/str.h"
#include "exec/report/xml_rows.h"

namespace kestrune {

/// The memory sink of XMLExecute: while it is on, a document goes to `main`, and the DTD or
/// schema, written while the writer's secondary routing is on, to `secondary`.
struct XmlMemorySink {
  bool on = false;
  std::string main, secondary;
};
XmlMemorySink& xml_memory();

/// Sets the newline text of XML output to a single line feed.
void XMLSetNewline();

enum class XmlText { content, attribute };

/// `value` escaped as character data or an attribute value, so that the document is well-formed
/// and reads back as the value: &, <, > and " always; the characters of `escapes` as character
/// references (an apostrophe as &apos;); a text mark becomes a blank. The other delimiters and
/// the null value are the private code points that stand for them outside the engine; with NLS
/// off a byte past ASCII is the character of its code. A carriage return, and in an attribute a
/// line feed or tab, is a reference, which a parser keeps; a control character that XML cannot
/// hold, or bytes that are no UTF-8 character under NLS, become the replacement character.
std::string xml_escape_text(STR value, const XmlEscapes* escapes, XmlText kind = XmlText::attribute);
/// The same, appended to `out`.
void xml_escape_append(std::string& out, STR value, const XmlEscapes* escapes,
                       XmlText kind = XmlText::attribute);

/// One document's (or DTD's, or schema's) writer.
class XmlWriter {
 public:
  /// Output to the open file `fd`, or with `fd` 0 to print channel `channel` or, when it is on,
  /// the memory sink. `name` names the output in a message when a write fails.
  XmlWriter(int fd, int channel, std::string name);
  ~XmlWriter();
  XmlWriter(const XmlWriter&) = delete;
  XmlWriter& operator=(const XmlWriter&) = delete;

  /// While on, memory output goes to the secondary buffer (the DTD or schema).
  void set_secondary(bool on);
  void write(STR text);
  void newline();
  /// Opens an element whose start tag was written by the caller (the document's root).
  void push(const XmlNode& node);
  /// Writes `node`, its following siblings and all their descendants.
  void write_tree(const XmlNode& node);
  /// Closes the innermost open element: its end tag on a line of its own (`indented`) or
  /// right behind its text. A newline follows when no element is left open.
  void end_element(bool indented);
  /// Sends what is held back. False, after one warning with the system's error, once any
  /// write has failed; nothing is written after that.
  bool flush();
  bool failed() const { return failed_; }
  bool to_file() const { return fd_ != 0; }
  bool to_memory() const;

 private:
  void send(STR text);
  void write_element(const XmlNode& node);
  /// Where text goes now: the memory buffer chosen, or the text held back for the file or the
  /// terminal.
  std::string& target();
  void blanks(int count);
  void write_escaped(STR value, const XmlEscapes* escapes, XmlText kind);

  int fd_;
  int channel_;
  std::string name_;
  bool secondary_ = false;
  bool failed_ = false;
  std::string held_;
  std::vector<const XmlNode*> stack_;
};

}  // namespace kestrune
