#include "net/secure_layer.h"

namespace kestrune {

namespace {
SslBinding installed_binding = nullptr;
ContextReader installed_reader = nullptr;
}  // namespace

void set_ssl_binding(SslBinding binding) { installed_binding = binding; }
SslBinding ssl_binding() { return installed_binding; }

void set_context_reader(ContextReader reader) { installed_reader = reader; }

std::shared_ptr<Sctx> security_context_of(const VAR& value) {
  return installed_reader != nullptr ? installed_reader(value) : nullptr;
}

}  // namespace kestrune
