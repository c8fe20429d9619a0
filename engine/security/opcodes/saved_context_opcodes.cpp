// The built-in functions saveSecurityContext and loadSecurityContext.

#include "interp/machine/frame.h"
#include "interp/machine/registers.h"
#include "security/context/context.h"
#include "security/opcodes/operands.h"
#include "security/saved/secuctx_file.h"

namespace kestrune {

namespace {

int length(const std::string& text) { return static_cast<int>(text.size()); }

}  // namespace

// saveSecurityContext(context, name, passPhrase)
void op_savesecuritycontext() {
  status_value = 0;
  Sctx* context = security_context();
  const std::string name = security_text();
  const std::string phrase = security_text();
  security_trace("saveSecurityContext ... name=%.*s,passlen=%d\n", length(name), name.data(), length(phrase));
  security_finish(saveSctxRecord(context, name, phrase, false));
}

// loadSecurityContext(context out, name, passPhrase)
void op_loadsecuritycontext() {
  status_value = 0;
  VAR& out = security_output();
  const std::string name = security_text();
  const std::string phrase = security_text();
  security_trace("loadSecurityContext ... name=%.*s,passlen=%d\n", length(name), name.data(), length(phrase));
  Sctx* loaded = nullptr;
  const int status = loadSctxRecord(loaded, name, phrase, false);
  if (status == 0) {
    store_sctx(out, loaded);
    freeSctx(loaded);  // the variable holds the one reference now
  }
  security_finish(status);
}

}  // namespace kestrune
