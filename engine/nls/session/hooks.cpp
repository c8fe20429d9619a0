#include "nls/session/hooks.h"

#include <string>

#include "nls/session/map_walk.h"
#include "nls/session/session.h"

namespace kestrune {

HookTable NLSHKHookTable;
std::uint32_t NLShook_present = 0;
std::uint32_t NLSflags = 0;

bool hook_gates_live() { return NLSon != 0 && NLSlcmode != 0; }

void set_hook_gate(int shift, std::uint32_t state) {
  if (!hook_gates_live()) return;
  NLSflags = (NLSflags & ~(3u << shift)) | (state << shift);
}

HookGate::HookGate(int shift) : shift_(shift), opened_(hook_gates_live()) {
  if (opened_) set_hook_gate(shift_, 1);
}

HookGate::~HookGate() {
  if (opened_) NLSflags &= ~(3u << shift_);
}

namespace {

FunctionLookup function_lookup = nullptr;
int precision = 4;
int flavour = 0;
MapPair hook_maps;

struct Mapped {
  std::string bytes;
  HookText view() const { return {bytes, unmappable}; }
  bool unmappable = false;
};

Mapped to_hook(STR text) {
  Mapped m;
  m.unmappable = NLSSTRmap(text, hook_maps.output, map_mode::every_byte, m.bytes) == map_replaced;
  return m;
}

std::string from_hook(STR text) {
  std::string out;
  (void)NLSSTRmap(text, hook_maps.input, map_mode::every_byte, out);
  return out;
}

/// Runs a hook with the in-hook bit set.
template <class Call>
int in_hook(Call&& call) {
  NLSflags |= in_hook_bit;
  const int code = call();
  NLSflags &= ~in_hook_bit;
  return code;
}

template <class Call>
std::string text_hook(STR text, int& code, bool map_back, Call&& call) {
  const Mapped mapped = to_hook(text);
  std::string result;
  code = in_hook([&] { return call(mapped.view(), result); });
  if ((code == 0 || code == 1) && map_back) return from_hook(result);
  return std::string(text);
}

}  // namespace

void set_function_lookup(FunctionLookup lookup) { function_lookup = lookup; }
void set_hook_precision(int value) { precision = value; }
void set_hook_flavour(int value) { flavour = value; }

bool hook_present(HookSlot slot) { return (NLShook_present >> static_cast<int>(slot) & 1) != 0; }

void NLShook_unload() {
  NLShook_present = 0;
  hook_maps = MapPair{};
}

int NLShook_load(STR module, STR map_name) {
  NLShook_unload();
  if (!function_lookup) return hook_status::no_lookup;
  void* init = function_lookup("ih_init_" + std::string(module));
  if (!init) return hook_status::no_init;
  NLSHKHookTable = HookTable{};
  reinterpret_cast<void (*)()>(init)();
  const void* slots[] = {
      reinterpret_cast<const void*>(NLSHKHookTable.case_conversion),
      reinterpret_cast<const void*>(NLSHKHookTable.compare),
      reinterpret_cast<const void*>(NLSHKHookTable.alphabetic),
      reinterpret_cast<const void*>(NLSHKHookTable.format),
      reinterpret_cast<const void*>(NLSHKHookTable.iconv),
      reinterpret_cast<const void*>(NLSHKHookTable.display_length),
      reinterpret_cast<const void*>(NLSHKHookTable.oconv),
      reinterpret_cast<const void*>(NLSHKHookTable.soundex),
      reinterpret_cast<const void*>(NLSHKHookTable.trim),
      reinterpret_cast<const void*>(NLSHKHookTable.matches),
  };
  for (int n = 0; n < 10; ++n) {
    if (slots[n]) NLShook_present |= 1u << n;
  }
  if (NLSfindmap(map_name, hook_maps) != 0) {
    NLShook_present = 0;
    hook_maps = MapPair{};
    return hook_status::unknown_map;
  }
  return 0;
}

std::string NLShook_case(STR text, int mode, int& code) {
  return text_hook(text, code, true,
                   [&](HookText t, std::string& r) { return NLSHKHookTable.case_conversion(t, r, mode); });
}

int NLShook_compare(STR left, STR right, int value1, int value2, int& code) {
  const Mapped a = to_hook(left), b = to_hook(right);
  int result = 0;
  code = in_hook([&] { return NLSHKHookTable.compare(a.view(), b.view(), value1, value2, result); });
  return result;
}

int NLShook_alpha(STR text, int& code) {
  const Mapped a = to_hook(text);
  int result = 0;
  code = in_hook([&] { return NLSHKHookTable.alphabetic(a.view(), result); });
  return result;
}

std::string NLShook_format(STR text, int value1, int value2, int value3, int& code) {
  return text_hook(text, code, true, [&](HookText t, std::string& r) {
    return NLSHKHookTable.format(t, r, value1, value2, value3, precision);
  });
}

std::string NLShook_iconv(STR text, int value1, int value2, int& code) {
  return text_hook(text, code, true, [&](HookText t, std::string& r) {
    return NLSHKHookTable.iconv(t, r, value1, value2, flavour);
  });
}

int NLShook_displen(STR text, int& code) {
  const Mapped a = to_hook(text);
  int result = 0;
  code = in_hook([&] { return NLSHKHookTable.display_length(a.view(), result); });
  return result;
}

std::string NLShook_oconv(STR text, int length, const char* buffer, int& code) {
  return text_hook(text, code, true, [&](HookText t, std::string& r) {
    return NLSHKHookTable.oconv(t, r, length, buffer, flavour);
  });
}

std::string NLShook_soundex(STR text, int& code) {
  return text_hook(text, code, true,
                   [&](HookText t, std::string& r) { return NLSHKHookTable.soundex(t, r); });
}

std::string NLShook_trim(STR text, int mode, int& code) {
  return text_hook(text, code, true,
                   [&](HookText t, std::string& r) { return NLSHKHookTable.trim(t, r, mode); });
}

std::string NLShook_matches(STR text, STR pattern, int mode, void* context, int& code) {
  const Mapped p = to_hook(pattern);
  const Mapped t = to_hook(text);
  std::string result;
  code = in_hook([&] { return NLSHKHookTable.matches(t.view(), p.view(), result, mode, context); });
  if ((code == 0 || code == 1) && (mode != 0 || code == 1)) return from_hook(result);
  return std::string(text);
}

}  // namespace kestrune
