#pragma once
// The client tables of national language support: nls/maps/CLIENT.MAPS and
// nls/locales/CLIENT.LCS of the home, directory files whose records name the map and the
// locale of each client name.

#include "nls/session/session.h"

namespace kestrune {

/// Reads the client tables of the home whose NLS files the process uses (`nls_home`): each read
/// opens the table, reads the record and closes it again.
class HomeClientTables final : public ClientTables {
 public:
  bool exists(STR table) const override;
  bool read(STR table, STR key, std::string& record) const override;
};

/// The one instance, for `set_client_tables`.
const HomeClientTables& home_client_tables();

}  // namespace kestrune
