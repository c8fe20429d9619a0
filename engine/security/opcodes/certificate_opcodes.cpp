// The built-in functions of certificates, private keys, key pairs and certificate requests.
// Keys never reach the protocol log: a trace names a key's file, or gives the length of key
// bytes, and a pass phrase only by its length.

#include "interp/machine/frame.h"
#include "interp/machine/registers.h"
#include "security/crypto/certificates.h"
#include "security/crypto/keys.h"
#include "security/opcodes/operands.h"

namespace kestrune {

namespace {

int length(const std::string& text) { return static_cast<int>(text.size()); }

// What a trace says of a key operand: the file's name, or how many bytes the key has.
std::string key_for_trace(const std::string& key, int key_location) {
  return key_location == 2 ? key : "(" + std::to_string(key.size()) + " bytes)";
}

}  // namespace

// addCertificate(certPath, usedAs, format, algorithm, context)
void op_addcertificate() {
  status_value = 0;
  const std::string path = security_text();
  const std::int32_t used_as = security_number();
  const std::int32_t format = security_number();
  const std::int32_t algorithm = security_number();
  Sctx* context = security_context();
  security_trace("addCertificate ... certPath=%.*s,usedAs=%d,format=%d,algorithm=%d\n", length(path),
                 path.data(), used_as, format, algorithm);
  if (!context) return security_finish(1);
  security_finish(addSctxFile(*context, path, used_as, format, algorithm));
}

// setPrivateKey(key, format, keyLoc, passPhrase, validate, context)
void op_setprivatekey() {
  status_value = 0;
  const std::string key = security_text();
  const std::int32_t format = security_number();
  const std::int32_t key_location = security_number();
  const std::string phrase = security_text();
  const std::int32_t validate = security_number();
  Sctx* context = security_context();
  const std::string traced = key_for_trace(key, key_location);
  security_trace("setPrivateKey ... key=%.*s,format=%d,type=%d,passlen=%d,validate=%d\n", length(traced),
                 traced.data(), format, key_location, length(phrase), validate);
  if (!context) return security_finish(1);
  security_finish(setSctxPrivateKey(*context, key, format, key_location, phrase, validate));
}

// generateKey(priKey, pubKey, format, keyLoc, algorithm, keyLength, passPhrase, paramFile)
void op_generatekey() {
  status_value = 0;
  VAR& private_key = security_output();
  VAR& public_key = security_output();
  const std::int32_t format = security_number();
  const std::int32_t key_location = security_number();
  const std::int32_t algorithm = security_number();
  const std::int32_t key_length = security_number();
  const std::string phrase = security_text();
  const std::string parameters = security_text();
  security_trace("generateKey ... passlen=%d,format=%d,type=%d,algorithm=%d,keyLength=%d,param=%.*s\n",
                 length(phrase), format, key_location, algorithm, key_length, length(parameters),
                 parameters.data());
  const std::string private_name = key_location == 2 ? string_coercion(private_key).take() : std::string();
  const std::string public_name = key_location == 2 ? string_coercion(public_key).take() : std::string();
  KeyPair made;
  const int status = generateKeyPair(private_name, public_name, format, key_location, algorithm, key_length,
                                     phrase, parameters, made);
  if (status == 0 && key_location == 1) {
    store_text_result(private_key, std::move(made.private_key));
    store_text_result(public_key, std::move(made.public_key));
  }
  security_finish(status);
}

// createCertRequest(key, inFormat, keyLoc, algorithm, digest, passPhrase, subject, outFile, outFormat)
void op_createcertrequest() {
  status_value = 0;
  const std::string key = security_text();
  const std::int32_t format = security_number();
  const std::int32_t key_location = security_number();
  const std::int32_t algorithm = security_number();
  const std::int32_t digest = security_number();
  const std::string phrase = security_text();
  const std::string subject = security_text();
  const std::string output = security_text();
  const std::int32_t output_format = security_number();
  security_trace(
      "createCertRequest ... "
      "keylen=%d,passlen=%d,inFmt=%d,type=%d,algorithm=%d,digest=%d,subj=%.*s,outFile=%.*s,"
      "outFmt=%d\n",
      length(key), length(phrase), format, key_location, algorithm, digest, length(subject), subject.data(),
      length(output), output.data(), output_format);
  security_finish(
      createCertReq(key, format, key_location, algorithm, digest, phrase, subject, output, output_format));
}

}  // namespace kestrune
