// The built-in functions that make a security context and change its settings. Each reads
// its operands in order, the function's value last, and ends with its status (no context: 1).

#include "interp/machine/frame.h"
#include "interp/machine/registers.h"
#include "security/context/context.h"
#include "security/opcodes/operands.h"

namespace kestrune {

namespace {

constexpr int no_context = 1;

int length(const std::string& text) { return static_cast<int>(text.size()); }

}  // namespace

// createSecurityContext(context out, version)
void op_createsecuritycontext() {
  status_value = 0;
  VAR& out = security_output();
  const std::string version = security_text();
  security_trace("createSecurityContext ... version=%.*s\n", length(version), version.data());
  Sctx* made = nullptr;
  const int status = createSctx(made, version);
  if (status == 0) {
    store_sctx(out, made);
    freeSctx(made);  // the variable holds the one reference now
  }
  security_finish(status);
}

// showSecurityContext(context, text out)
void op_showsecuritycontext() {
  status_value = 0;
  Sctx* context = security_context();
  VAR& out = security_output();
  security_trace("showSecurityContext ... \n");
  if (!context) return security_finish(no_context);
  store_text_result(out, printSctx(*context));
  security_finish(0);
}

// addAuthenticationRule(context, serverOrClient, rule, ruleString)
void op_addauthenticationrule() {
  status_value = 0;
  Sctx* context = security_context();
  const std::int32_t side = security_number();
  const std::string rule = security_text();
  const std::string value = security_text();
  security_trace("addAuthenticationRule ... rule=%.*s,ruleString=%.*s,serverorclient=%d\n", length(rule),
                 rule.data(), length(value), value.data(), side);
  if (!context) return security_finish(no_context);
  security_finish(addSctxRule(*context, side == side_client ? side_client : side_server, rule, value));
}

// setCipherSuite(context, cipherSpec)
void op_setciphersuite() {
  status_value = 0;
  Sctx* context = security_context();
  const std::string ciphers = security_text();
  security_trace("setCipherSuite ... cipherSpec=%.*s\n", length(ciphers), ciphers.data());
  if (!context) return security_finish(no_context);
  security_finish(setSctxCiphers(*context, ciphers));
}

// getCipherSuite(context, cipherSpec out)
void op_getciphersuite() {
  status_value = 0;
  Sctx* context = security_context();
  VAR& out = security_output();
  security_trace("getCipherSuite ... \n");
  if (!context) return security_finish(no_context);
  store_text_result(out, getSctxCiphers(*context));
  security_finish(0);
}

// setClientAuthentication(context, option)
void op_setclientauthentication() {
  status_value = 0;
  Sctx* context = security_context();
  const std::int32_t option = security_number();
  security_trace("setClientAuthentication ... option=%d\n", option);
  if (!context) return security_finish(no_context);
  security_finish(setSctxClientAuth(*context, option));
}

// setAuthenticationDepth(context, depth, serverOrClient)
void op_setauthenticationdepth() {
  status_value = 0;
  Sctx* context = security_context();
  const std::int32_t depth = security_number();
  const std::int32_t side = security_number();
  security_trace("setAuthenticationDepth ... depth=%d,s_or_c=%d\n", depth, side);
  if (!context) return security_finish(no_context);
  security_finish(setSctxDepth(*context, depth, side));
}

}  // namespace kestrune
