#pragma once
// Dictionary item descriptors: one dictionary record (or SQL catalog column) read into where the
// value lives, how it is converted, justified, sized and typed, whether it is multivalued and to
// which association it belongs. Column bindings are made from a descriptor.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/str.h"
#include "interp/machine/program.h"
#include "query/model/sql_types.h"
#include "sqlcat/area.h"

namespace kestrune {

struct field_ref;
struct QueryStatement;
struct table_ref;

/// Which parts of a descriptor a statement's column clause replaced (`override_flags`).
namespace override_flag {
inline constexpr std::uint32_t format = 0x1;
inline constexpr std::uint32_t conversion = 0x2;
inline constexpr std::uint32_t heading = 0x4;
}  // namespace override_flag

/// The options a statement gives for one column: AS name, heading, conversion, format, single
/// or multivalued and association (the SQL column clause and the report column options).
struct ColumnClause {
  std::string name;  // the column's name, as written after AS (empty: none)
  std::optional<std::string> heading, conversion, format, association;
  char value_mode = 0;                // 'S', 'M', or 0 when not given
  bool write_back = false;            // rewrite the dictionary record (retrieval) or the temporary item (SQL)
  bool set_function = false;          // the column feeds a set function: nothing is written back
  bool association_explicit = false;  // ASSOC named the association
  bool association_with = false;      // ASSOC.WITH took it from another field
  bool display_like = false;          // DISPLAY.LIKE: the texts are another item's
  std::uint32_t override_flags = 0;
};

/// Reference kinds of a column binding (`dict_item_desc::ref_kind`).
namespace ref_kind {
inline constexpr char constant = 'C';
inline constexpr char catalog = 'D';  // a catalog column read as data
inline constexpr char expression = 'E';
inline constexpr char field = 'F';
inline constexpr char marker = 'P';
inline constexpr char subquery = 'Q';
}  // namespace ref_kind

/// One dictionary item as a query sees it. A descriptor is a value: each call that describes an
/// item returns a fresh one, which the caller moves into the binding it makes.
struct dict_item_desc {
  std::int32_t field_number = 0;  // 0 the record key, -1 an I-descriptor
  char justification = 'L';       // 'L', 'R', 'T' or 'U'
  char value_mode = 'S';          // 'S' or 'M'
  std::string correlative;        // field 8 of an A or S item
  std::string association;        // for SQL tables: table name, "_", association name
  ProgramRef compiled_code;       // an I-descriptor's object code
  char item_type = 0;             // 'A', 'D' or 'I' as read from the record
  std::int32_t location = 0;      // the location as written in the record
  std::int32_t code_flags = 0;    // set by the I-descriptor loader
  std::int32_t width = 0;         // display width from the format
  ValueClass data_class = ValueClass::text;
  bool is_number = false;
  bool is_float = false;
  bool classified = false;  // a class was found (a retrieval item without an SQL type has none)
  sql_type_code sql_type = sql_type_code::none;
  char ref_kind = 0;  // `ref_kind`
  std::string heading;
  std::string conversion;
  std::string format;
  std::string constant;       // the text of a constant (kind 'C')
  std::int16_t key_part = 0;  // 1-based part of a multi-part record key; 0 none
  std::string record;         // the dictionary record
  std::int32_t sql_length = 0;
  std::int16_t sql_scale = 0;
  std::uint32_t override_flags = 0;
  std::string catalog_name, catalog_conversion;  // kind 'D': texts of the catalog column
};

/// What describing an item needs of the statement around it.
struct DescribeContext {
  QueryStatement& statement;
  table_ref* scope = nullptr;  // the table in whose dictionary the name was found
};

/// Compiles or loads the object code of an I-descriptor for a query; the I-descriptor code of
/// the front end plugs it in. Absent, or nothing returned: the item has no code.
using ItypeCodeLoader = ProgramRef (*)(const field_ref& ref, STR record, std::int32_t& code_flags);
void set_itype_code_loader(ItypeCodeLoader loader);

/// Describes the item of `ref` (its record and name), applying `clause` when given. Writes a
/// changed definition back when the clause asks for it (fatal 20543 when that write fails).
dict_item_desc dict_item_describe(DescribeContext context, const field_ref& ref, const ColumnClause* clause);

/// The 1-based part of a multi-part record key that an I-descriptor or an item with a correlative
/// stands for, from the table's catalog area or its list of key part names; 0 when none. Only
/// SQL statements define key parts.
int key_part_position(const QueryStatement& statement, char item_type, STR name, STR correlative,
                      const table_ref* scope);

/// The association label "@DCn" that field 4 of an A or S item names ("D;05" gives "@DC5"; "C;"
/// gives the item's own location; "@DC..." stands as it is); empty when field 4 names none.
std::string assoc_label_from_field4(std::int32_t location, STR field4);

/// Gives `desc` its SQL type, length, scale and value class: from the scope table's catalog area,
/// else the item's SQL type text, else (in SQL statements) from its conversion and format.
/// Fatal 950132 for a scaled conversion on an integer column, 1570 for a conversion "M" alone.
void dict_item_sqltype(dict_item_desc& desc, const QueryStatement& statement, const table_ref* scope,
                       STR name, STR type_text);

/// The SQL type of a column of a catalog area, by name when `name` is not empty, else by column
/// number (or key position, as `key_position`); `none` when the column is absent or BIT VARYING.
sql_type_code sica_column_sqltype(const SICA& area, int column_number, int key_position, STR name,
                                  std::int32_t& length, std::int16_t& scale);

/// A descriptor made from the catalog column `name` of the table's area; nothing when the table
/// has no area or no such column.
std::optional<dict_item_desc> sica_item_desc(const QueryStatement& statement, const table_ref& table,
                                             STR name);

/// The catalog column that a field reference stands for: by name unless `by_name` is false,
/// else by its field number (0 key position 1, an I-descriptor "FIELD(@ID,@TM,n)" key position n,
/// any other a column number).
std::optional<sica_column> sica_column_for_ref(const SICA& area, const field_ref& ref,
                                               std::int32_t field_number, bool by_name);

}  // namespace kestrune
