#include "conv/settings.h"

namespace kestrune {

ConversionSettings& conversion_settings() {
  static ConversionSettings the_settings;
  return the_settings;
}

void date_locale_setup(const NumberConventions& conventions) { conversion_settings().numbers = conventions; }

}  // namespace kestrune
