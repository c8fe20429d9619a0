#pragma once
// What the conversions are lent by the floors above them: the correlatives, evaluated by the
// element-wise engines, and file translation through the account's VOC.

namespace kestrune {

/// Plugs the correlative evaluator and the T conversion into the conversions, and the
/// correlatives of computed indexes into the index upkeep.
void plug_conversion_seams();
/// Takes them back and closes the files the translations keep open.
void unplug_conversion_seams();

}  // namespace kestrune
