// The built-in functions encode, encrypt, digest and signature. A result is stored only on
// status 0; the trace gives no key, IV, salt or pass phrase, only the lengths.

#include "interp/machine/frame.h"
#include "interp/machine/registers.h"
#include "security/crypto/crypto.h"
#include "security/opcodes/operands.h"

namespace kestrune {

namespace {

int length(const std::string& text) { return static_cast<int>(text.size()); }

// A result operand that is also an input: for a result location 2 it names the output file.
std::string result_name(const VAR& result, int result_location) {
  return result_location == 2 ? string_coercion(result).take() : std::string();
}

}  // namespace

// encode(algorithm, action, data, dataLoc, result, resultLoc)
void op_encode() {
  status_value = 0;
  const std::string algorithm = security_text();
  const std::int32_t action = security_number();
  const std::string data = security_text();
  const std::int32_t data_location = security_number();
  VAR& result = security_output();
  const std::int32_t result_location = security_number();
  security_trace("Encode ... algorithm=%.*s,action=%d,dataLoc=%d,resultLoc=%d\n", length(algorithm),
                 algorithm.data(), action, data_location, result_location);
  std::string out = result_name(result, result_location);
  const int status = encodeData(algorithm, action, data, data_location, out, result_location);
  if (status == 0 && result_location == 1) store_text_result(result, std::move(out));
  security_finish(status);
}

// encrypt(algorithm, action, data, dataLoc, key, keyLoc, keyAct, salt, IV, result, resultLoc)
void op_encrypt() {
  status_value = 0;
  const std::string algorithm = security_text();
  const std::int32_t action = security_number();
  const std::string data = security_text();
  const std::int32_t data_location = security_number();
  const std::string key = security_text();
  const std::int32_t key_location = security_number();
  const std::int32_t key_action = security_number();
  const std::string salt = security_text();
  const std::string iv = security_text();
  VAR& result = security_output();
  const std::int32_t result_location = security_number();
  // An IV is as secret as the key: the trace gives only how many digits it has.
  const std::string iv_traced = iv.empty() ? std::string() : "(" + std::to_string(iv.size()) + " digits)";
  security_trace(
      "Encrypt ... algorithm=%.*s,salt=%.*s,IV=%.*s,act=%d,dataLoc=%d,keyLoc=%d,keyAct=%d,resultLoc=%d\n",
      length(algorithm), algorithm.data(), length(salt), salt.data(), length(iv_traced), iv_traced.data(),
      action, data_location, key_location, key_action, result_location);
  std::string out = result_name(result, result_location);
  const int status = encryptData(algorithm, action, data, data_location, key, key_location, key_action, salt,
                                 iv, out, result_location);
  if (status == 0 && result_location == 1) store_text_result(result, std::move(out));
  security_finish(status);
}

// digest(algorithm, data, dataLoc, result out)
void op_digest() {
  status_value = 0;
  const std::string algorithm = security_text();
  const std::string data = security_text();
  const std::int32_t data_location = security_number();
  VAR& result = security_output();
  security_trace("Digest ... algorithm=%.*s,dataLoc=%d\n", length(algorithm), algorithm.data(),
                 data_location);
  std::string out;
  const int status = digestOrSign(algorithm, 0, data, data_location, "", 0, 0, "", "", out);
  if (status == 0) store_text_result(result, std::move(out));
  security_finish(status);
}

// signature(algorithm, action, data, dataLoc, key, keyLoc, keyFmt, passPhrase, signature, result out)
void op_signature() {
  status_value = 0;
  const std::string algorithm = security_text();
  const std::int32_t action = security_number();
  const std::string data = security_text();
  const std::int32_t data_location = security_number();
  const std::string key = security_text();
  const std::int32_t key_location = security_number();
  const std::int32_t key_format = security_number();
  const std::string phrase = security_text();
  const std::string signature = security_text();
  VAR& result = security_output();
  security_trace("Signature ... algorithm=%.*s,passlen=%d,act=%d,dataLoc=%d,keyLoc=%d,keyFmt=%d\n",
                 length(algorithm), algorithm.data(), length(phrase), action, data_location, key_location,
                 key_format);
  std::string out;
  const int status = digestOrSign(algorithm, action, data, data_location, key, key_location, key_format,
                                  phrase, signature, out);
  if (status == 0) store_text_result(result, std::move(out));
  security_finish(status);
}

}  // namespace kestrune
