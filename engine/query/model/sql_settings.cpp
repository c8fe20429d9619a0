#include "query/model/sql_settings.h"

namespace kestrune {

SqlProcessSettings& sql_settings() {
  static SqlProcessSettings settings;
  return settings;
}

}  // namespace kestrune
