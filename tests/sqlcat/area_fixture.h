#pragma once
// Catalog areas for tests, built entry by entry.

#include <string>

#include "sqlcat/area.h"

namespace kestrune::testing {

inline sica_column data_column(std::string name, int number, std::int16_t type, std::string format = "10L",
                               std::uint32_t flags = 0) {
  sica_column c;
  c.name = std::move(name);
  c.format = std::move(format);
  c.column_number = static_cast<std::int16_t>(number);
  c.sql_type = type;
  c.flags = flags;
  return c;
}

inline sica_column key_column(std::string name, int position, std::int16_t type = 6) {
  sica_column c;
  c.name = std::move(name);
  c.format = "10L";
  c.key_position = static_cast<std::int16_t>(position);
  c.sql_type = type;
  c.flags = sica_column_flag::key_part;
  return c;
}

/// A table CUST owned by user 7: key ID, data columns NAME (VARCHAR), BAL (DECIMAL 9, MD2) and
/// PHONES (multivalued VARCHAR of the association TEL).
inline SICA customer_area(std::int32_t owner = 7) {
  SICA area = DBcreate_sica(owner, "DEMO", "CUST");
  sica_append_entry(area, SicaSection::columns, sica_encode_column(key_column("ID", 1)));
  sica_append_entry(area, SicaSection::columns, sica_encode_column(data_column("NAME", 1, 6, "20L")));
  sica_column bal = data_column("BAL", 2, 7, "10R");
  bal.conversion = "MD2";
  bal.size = 9;
  sica_append_entry(area, SicaSection::columns, sica_encode_column(bal));
  sica_column phones = data_column("PHONES", 3, 6, "8L", sica_column_flag::multivalued);
  phones.association = "TEL";
  sica_append_entry(area, SicaSection::columns, sica_encode_column(phones));
  sica_append_entry(area, SicaSection::assocs, sica_encode_assoc({"TEL", "3", "1", 0, 0}));
  sica_seal(area);
  return area;
}

}  // namespace kestrune::testing
