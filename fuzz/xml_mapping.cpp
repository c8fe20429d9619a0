// XML mapping records: the input is the text of a mapping, read by the tokenizer and grammar
// that a query's XMLMAPPING reads through.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "xml/mapping.h"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (fuzzing::start_account({}), true);
  (void)ready;
  if (size > 8192) return -1;
  const std::string input = fuzzing::text_of(data, size);
  fuzzing::guarded([&] {
    XmlMapping mapping;
    mapping.reset(0x8);
    if (mapping.parse_text(input)) {
      (void)mapping.find_root();
      for (const XmlMapEntry& entry : mapping.entries)
        if (entry.file && entry.field) (void)mapping.find(*entry.file, *entry.field);
    }
  });
  return 0;
}
