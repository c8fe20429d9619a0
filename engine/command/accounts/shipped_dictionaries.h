#pragma once
// The records of the dictionaries the engine ships (DICT.DICT, the VOC's D_VOC), compiled from
// data/dictionaries/.

#include <string_view>
#include <utility>
#include <vector>

#include "base/str.h"

namespace kestrune {

struct ShippedDictionary {
  STR name;  // the dictionary file's name
  std::vector<std::pair<STR, STR>> records;
};

/// Every shipped dictionary, by name.
const std::vector<ShippedDictionary>& shipped_dictionaries();

/// The shipped records of the dictionary file `name`; null when it ships none.
inline const ShippedDictionary* shipped_dictionary(STR name) {
  for (const ShippedDictionary& d : shipped_dictionaries())
    if (d.name == name) return &d;
  return nullptr;
}

}  // namespace kestrune
