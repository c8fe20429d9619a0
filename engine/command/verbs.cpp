#include "command/verbs.h"

#include <array>
#include <cassert>

namespace kestrune {

namespace {

// Rows are entered while the library's objects are constructed, in whatever order the linker
// chose; a function-local table is built before the first of them.
std::array<VerbEntry, verb_table_rows + verb_table_test_rows>& rows_by_place() {
  static std::array<VerbEntry, verb_table_rows + verb_table_test_rows> rows;
  return rows;
}

}  // namespace

VerbRows::VerbRows(std::initializer_list<VerbEntry> rows) {
  for (const VerbEntry& entry : rows) {
    assert(entry.row >= 0 && entry.row < verb_table_rows + verb_table_test_rows);
    assert(rows_by_place()[entry.row].row < 0);
    rows_by_place()[entry.row] = entry;
  }
}

std::vector<const VerbEntry*> verb_table() {
  std::vector<const VerbEntry*> table;
  for (const VerbEntry& entry : rows_by_place())
    if (entry.row >= 0) table.push_back(&entry);
  return table;
}

const VerbEntry* find_verb(STR name) {
  for (const VerbEntry& entry : rows_by_place())
    if (entry.row >= 0 && entry.name == name) return &entry;
  return nullptr;
}

char verb_mode(const VerbHandler& handler) {
  static constexpr char letters[] = {'0', 'A', 'R'};
  return letters[handler.index()];
}

}  // namespace kestrune
