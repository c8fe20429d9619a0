#pragma once
// Hold files in the account: &HOLD& as the VOC names it, and its NEXT.HOLD counter.

namespace kestrune {

class HoldFileStore;

/// The store that resolves &HOLD& through the account's VOC, making the file when the VOC has
/// none, and numbers hold files from the NEXT.HOLD record of its dictionary.
HoldFileStore& account_hold_store();

}  // namespace kestrune
