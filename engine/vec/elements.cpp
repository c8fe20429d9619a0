#include "vec/elements.h"

#include "base/text_locale.h"
#include "nls/hooks.h"
#include "nls/session.h"
#include "nls/text.h"

namespace kestrune::vec_detail {

void append_substring(STR e, long start, long length, std::string& out) {
  if (length == 0 || e.empty()) return;
  if (!nls_on()) {
    if (static_cast<std::size_t>(start) > e.size()) return;
    out += e.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
    return;
  }
  const std::size_t from = NLSSTRskip(e, start - 1).position;
  if (from >= e.size()) return;
  const std::size_t to = NLSSTRskip(e, start + length - 1).position;
  out += e.substr(from, to - from);
}

bool locale_mode() { return NLSon != 0 && NLSlcmode != 0; }

void set_hook_gate(int shift, std::uint32_t state) {
  if (!locale_mode()) return;
  NLSflags = (NLSflags & ~(3u << shift)) | (state << shift);
}

HookGate::HookGate(int shift) : shift_(shift), armed_(locale_mode()) {
  if (armed_) set_hook_gate(shift_, 1);
}

HookGate::~HookGate() {
  if (armed_) NLSflags &= ~(3u << shift_);
}

}  // namespace kestrune::vec_detail
