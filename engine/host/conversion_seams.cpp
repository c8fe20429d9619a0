#include "host/conversion_seams.h"

#include "command/session.h"
#include "conv/settings.h"
#include "conv/translation.h"
#include "device/channel_maps.h"
#include "record/index_update.h"
#include "vec/correlatives.h"
#include "vec/vec.h"

namespace kestrune {
namespace {

CorrelativeEvaluator correlative_evaluator;
TFileTranslation file_translation(VOC);

/// Indexes computed by correlatives. An index computed by an I-descriptor needs the
/// interpreter's evaluation of dictionary items, which is not lent here: it cannot be kept.
class CorrelativeIndexes final : public IndexEvaluator {
 public:
  std::optional<std::string> itype(const AKDESC&, STR, STR) override { return std::nullopt; }
  std::optional<std::string> correlatives(STR id, STR record, STR source, STR chain) override {
    return apply_correlatives(id, record, source, chain);
  }
};
CorrelativeIndexes index_correlatives;

}  // namespace

void plug_conversion_seams() {
  ConversionSettings& s = conversion_settings();
  s.correlatives = &correlative_evaluator;
  s.translation = &file_translation;
  trans_cache_init();
  set_index_evaluator(&index_correlatives);
  set_map_alias_resolver(nls_map_alias);
}

void unplug_conversion_seams() {
  ConversionSettings& s = conversion_settings();
  s.correlatives = nullptr;
  s.translation = nullptr;
  trans_cache_free();
  set_index_evaluator(nullptr);
  set_map_alias_resolver(nullptr);
}

}  // namespace kestrune
