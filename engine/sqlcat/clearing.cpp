// What CLEAR.FILE keeps of an SQL table: its catalog area, read before the file is emptied and
// written back after, and the rules of who may clear which table.

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/descriptor.h"
#include "record/files/clear.h"
#include "sqlcat/state.h"
#include "sqlcat/stored.h"

namespace kestrune {
namespace {

/// Whether another table references the table of `area`: its rows would lose their parents.
bool referenced_by_another(const SICA& area) {
  for (const STR entry : area.entries(SicaSection::refers))
    if (const std::optional<sica_refer> refer = sica_decode_refer(entry); refer && (refer->flags & 0x1))
      return true;
  return false;
}

class CatalogClearing final : public ClearedCatalog {
 public:
  std::optional<std::string> keep(FDESC& file) override {
    if (!(sql_rights(file.sql.get()) & sql_right::delete_)) {
      warning(msg::clear_read_only);
      return std::nullopt;
    }
    std::string stored;
    const SicaReadStatus read = DBreadSICA(file, stored);
    if (read == SicaReadStatus::absent) return std::string();
    const std::optional<SICA> area =
        read == SicaReadStatus::found ? DBdecodeSICA(stored) : std::optional<SICA>();
    if (!area) {
      warning(msg::clear_sql_area, file.path());
      return std::nullopt;
    }
    if (referenced_by_another(*area)) {
      warning(msg::clear_table_referenced, file.path());
      return std::nullopt;
    }
    return stored;
  }

  bool put_back(FDESC& file, const std::string& area) override {
    if (DBupdateSICA(file, area, false) == 0) return true;
    warning(msg::clear_sql_area, file.path());
    return false;
  }
};

CatalogClearing clearing;

}  // namespace

ClearedCatalog& catalog_clearing() { return clearing; }

}  // namespace kestrune
