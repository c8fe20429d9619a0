#include "query/model/sql_settings.h"

namespace kestrune {

sql_process_settings& sql_settings() {
  static sql_process_settings settings;
  return settings;
}

}  // namespace kestrune
