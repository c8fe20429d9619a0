// The built-in functions analyzeCertificate, createCertificate and setRandomSeed.

#include "interp/machine/frame.h"
#include "interp/machine/registers.h"
#include "security/context/context.h"
#include "security/crypto/tools.h"
#include "security/opcodes/operands.h"

namespace kestrune {

namespace {

int length(const std::string& text) { return static_cast<int>(text.size()); }

}  // namespace

// analyzeCertificate(cert, format, text out)
void op_analyzecertificate() {
  status_value = 0;
  const std::string certificate = security_text();
  const std::int32_t format = security_number();
  VAR& out = security_output();
  security_trace("analyzeCertificate ... cert=%.*s, format=%d\n", length(certificate), certificate.data(),
                 format);
  std::string text;
  const int status = analyzeCert(certificate, format, text);
  if (status == 0) store_text_result(out, std::move(text));
  security_finish(status);
}

// createCertificate(act, req, key, passPhrase, CAcert, days, exts, certOut)
void op_createcertificate() {
  status_value = 0;
  const std::int32_t act = security_number();
  const std::string request = security_text();
  const std::string key = security_text();
  const std::string phrase = security_text();
  const std::string ca = security_text();
  const std::int32_t days = security_number();
  const std::string extensions = security_text();
  const std::string out = security_text();
  security_trace(
      "createCertificate ... act=%d,req=%.*s,key=%.*s,CAcert=%.*s,days=%d,exts=%.*s,certOut=%.*s\n", act,
      length(request), request.data(), length(key), key.data(), length(ca), ca.data(), days,
      length(extensions), extensions.data(), length(out), out.data());
  security_finish(createCert(act, request, key, phrase, ca, days, extensions, out));
}

// setRandomSeed(inFiles, outFile, length, context): any value that is no context sets the
// process's default.
void op_setrandomseed() {
  status_value = 0;
  const std::string inputs = security_text();
  const std::string output = security_text();
  const std::int32_t bytes = security_number();
  Sctx* context = security_context();
  security_trace("setRandomSeed ... inFiles=%.*s,outFile=%.*s,length=%d\n", length(inputs), inputs.data(),
                 length(output), output.data(), bytes);
  security_finish(seedRandom(inputs, output, bytes, context));
}

}  // namespace kestrune
