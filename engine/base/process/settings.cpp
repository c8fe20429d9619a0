#include "base/process/settings.h"

namespace kestrune {

Settings& settings() {
  static Settings the_settings;
  return the_settings;
}

}  // namespace kestrune
