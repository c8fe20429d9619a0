#pragma once
// The records that the sentence stack's "." commands list, load, delete and save: VOC
// sentences and paragraphs at the command level, &ED& records for the editor.

#include "base/str.h"
#include "command/session/stack.h"
#include "file/descriptor.h"

namespace kestrune {

class StackRecords {
 public:
  /// `voc` is the file of the command level; the editor's &ED& is opened on first use.
  StackRecords(FDESC& voc, StackMode mode) : voc_(voc), mode_(mode) {}

  /// ".D name": deletes the record when it is of the mode's type.
  void remove(STR name);
  /// ".L name": lists the record's fields, numbered.
  void list(STR name);
  /// ".R name": every field from the second on becomes a new newest sentence.
  void load(STR name, CommandStack& stack);
  /// ".S ...": saves a range of sentences as a record; `argument` follows the "S".
  void save(STR argument, CommandStack& stack);

 private:
  FDESC* file(bool create);
  bool right_type(STR record) const;
  bool find(STR name, std::string& key, std::string& record);
  /// `find`, saying why when the record is missing or, with `typed`, of the wrong type.
  bool find_reported(STR name, std::string& key, std::string& record, bool typed);
  bool ask_and_write(std::string name, const std::string& record);
  bool write(const std::string& name, const std::string& record);

  FDESC& voc_;
  StackMode mode_;
};

/// Opens &ED& for the editor when it is not open yet (creating it when asked and missing).
/// Returns 0 when it is open, else 1, after warning 20142 when `warn` is set.
int history_open(bool warn, bool create = false);

}  // namespace kestrune
