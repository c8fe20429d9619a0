#include "host/seams/conversion_seams.h"

#include <map>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "command/session/session.h"
#include "conv/numbers/format.h"
#include "conv/settings.h"
#include "conv/text/translation.h"
#include "device/channel_maps.h"
#include "interp/code/itype.h"
#include "interp/machine/program.h"
#include "record/index/index_update.h"
#include "vec/correlatives.h"
#include "vec/vec.h"

namespace kestrune {
namespace {

CorrelativeEvaluator correlative_evaluator;
TFileTranslation file_translation(VOC);

/// Indexes computed by correlatives and by I-descriptors. The compiled code of an I-descriptor
/// index is loaded once for each definition; a definition without loadable code, or an
/// evaluation that fails, gives no value, and the index is marked out of step.
class CorrelativeIndexes final : public IndexEvaluator {
 public:
  std::optional<std::string> itype(const AKDESC& index, STR id, STR record) override {
    auto found = programs_.find(index.definition);
    if (found == programs_.end())
      found = programs_.emplace(index.definition, loaditype(index.definition)).first;
    if (!found->second) return std::nullopt;
    try {
      return EvalItype(found->second, record, id);
    } catch (const FatalUnwind&) {
      return std::nullopt;
    }
  }
  std::optional<std::string> correlatives(STR id, STR record, STR source, STR chain) override {
    return apply_correlatives(id, record, source, chain);
  }

 private:
  std::map<std::string, ProgramRef, std::less<>> programs_;
};
CorrelativeIndexes index_correlatives;

// A message directive's mask is a format of the FMT function: "%(R2)I" prints 42 as 42.00. A
// value that does not suit the mask prints as it is.
std::string message_mask(STR value, STR mask) { return format(value, mask).text; }

}  // namespace

void plug_conversion_seams() {
  ConversionSettings& s = conversion_settings();
  s.correlatives = &correlative_evaluator;
  s.translation = &file_translation;
  trans_cache_init();
  set_index_evaluator(&index_correlatives);
  set_map_alias_resolver(nls_map_alias);
  set_mask_formatter(message_mask);
}

void unplug_conversion_seams() {
  ConversionSettings& s = conversion_settings();
  s.correlatives = nullptr;
  s.translation = nullptr;
  trans_cache_free();
  set_index_evaluator(nullptr);
  set_map_alias_resolver(nullptr);
  set_mask_formatter(nullptr);
}

}  // namespace kestrune
