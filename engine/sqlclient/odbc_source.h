#pragma once
// What a connection to an ODBC data source does beyond the calls of the engine's layer: the
// driver reads parameters from the statement's buffers and fetches into the columns' buffers, and
// it answers column attributes, information requests, options and the catalog calls itself.
//
// Each call gives the driver's result: 0 success, 1 success with information, 100 no data, -1 an
// error, whose text the driver keeps until `error_text` of the back end reads it.

#include <cstdint>
#include <optional>
#include <string>

#include "base/str.h"
#include "sqlclient/handles.h"

namespace kestrune {

/// The catalog calls, with their arguments; an absent text is passed as none.
struct CatalogRequest {
  enum class Call { type_info, tables, columns, special_columns, statistics } which = Call::tables;
  std::optional<std::string> qualifier, owner, name, type_or_column;
  int sql_type = 0;                       // type_info
  int kind = 0, scope = 0, nullable = 0;  // special_columns
  int unique = 0, accuracy = 0;           // statistics
};

/// The isolation levels of ODBC, as bits of the driver's mask.
namespace odbc_isolation {
inline constexpr int read_uncommitted = 1, read_committed = 2, repeatable_read = 4, serializable = 8;
}

class OdbcSource {
 public:
  virtual ~OdbcSource() = default;

  /// Binds parameter `param` of the cursor's statement onto its buffers.
  virtual int bind_parameter(int cursor, SQLPARAM& param) = 0;
  /// Forgets the parameters bound to the driver.
  virtual int reset_parameters(int cursor) = 0;
  /// Tells the driver how many parameter rows the buffers hold.
  virtual int parameter_rows(int cursor, int rows) = 0;
  /// Binds a result column onto its buffer (`binary`: the bytes as they are, else text).
  virtual int bind_column(int cursor, SQLCOLUMN& column, bool binary) = 0;
  /// Forgets the result columns bound to the driver.
  virtual int unbind_columns(int cursor) = 0;
  /// Fetches the next row into the bound columns' buffers.
  virtual int fetch_row(int cursor) = 0;
  /// A column attribute of the driver's numbering, as text or number.
  virtual int column_attribute(int cursor, int column, int attribute, std::string& text, int size,
                               std::int64_t& number) = 0;
  /// An information type: `kind` 1 text, 2 a 16-bit number, 3 a 32-bit number; type 5 takes its
  /// value in `text` and gives it back there.
  virtual int information(int type, int kind, std::string& text, int size, std::int64_t& number) = 0;
  /// A connection option, a number or a text.
  virtual int set_option(int option, std::int64_t value, std::optional<STR> text) = 0;
  /// Runs a catalog call on the cursor's statement.
  virtual int catalog(int cursor, const CatalogRequest& request) = 0;
  /// The isolation levels the driver supports (a mask), and its default level.
  virtual int isolation_levels() const = 0;
  virtual int default_isolation() const = 0;
};

/// The back end of a connection to an ODBC data source.
std::unique_ptr<SqlBackend> make_odbc_backend();

}  // namespace kestrune
