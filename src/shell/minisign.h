#pragma once
// Verification of minisign signatures (Ed25519, plain or BLAKE2b-prehashed),
// used to accept a downloaded update only when it was signed with our key.
#include <sodium.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zv::shell::minisign {

// A plain (not prehashed) signature covers the data itself, which Ed25519
// can only check whole; data beyond this size must carry a prehashed one.
inline constexpr std::size_t kPlainSignatureLimit = std::size_t(64) << 20;

// The check of one signature over data handed over a piece at a time, so
// that data of any size is checked without being held: the prehashed form
// ("ED", what minisign makes by default) hashes each piece as it comes.
class Verifier {
 public:
  // `public_key_file` is the text of a minisign public-key file (comment
  // line and key line); `signature_file` the text of a .minisig file. Fails
  // when either is malformed or they name different key ids.
  static Result<Verifier> open(std::string_view public_key_file, std::string_view signature_file);

  Verifier(Verifier&&) noexcept = default;
  Verifier& operator=(Verifier&&) noexcept = default;

  // The next piece of the signed data.
  Status update(std::string_view piece);

  // Succeeds only when the signature over all the data given and the global
  // signature over the trusted comment verify, answering the trusted comment
  // (which only then can be believed).
  Result<std::string> finish();

 private:
  Verifier() = default;

  std::string public_key_;  // crypto_sign_PUBLICKEYBYTES
  std::string signature_;   // crypto_sign_BYTES
  std::string global_;      // crypto_sign_BYTES
  std::string trusted_;
  bool prehashed_ = true;
  crypto_generichash_state hash_{};
  std::string plain_;       // the data of a plain signature
  bool too_large_ = false;
};

// Every failure text of the check names "signature" so callers can tell it
// from a network fault.
Result<std::string> verify(std::string_view public_key_file, std::string_view signature_file, std::string_view data);

// Decodes standard base64; fails on anything else.
Result<std::string> base64_decode(std::string_view text);

}  // namespace zv::shell::minisign
