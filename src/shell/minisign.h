#pragma once
// Verification of minisign signatures (Ed25519, plain or BLAKE2b-prehashed),
// used to accept a downloaded update only when it was signed with our key.
#include <string_view>

#include "lib/result.h"

namespace zv::shell::minisign {

// `public_key_file` is the text of a minisign public-key file (comment line
// and key line); `signature_file` the text of a .minisig file. Succeeds only
// when the key ids match and both the signature over `data` and the global
// signature over the trusted comment verify, answering the trusted comment
// (which only then can be believed). Every failure text names "signature" so
// callers can tell it from a network fault.
Result<std::string> verify(std::string_view public_key_file, std::string_view signature_file, std::string_view data);

// Decodes standard base64; fails on anything else.
Result<std::string> base64_decode(std::string_view text);

}  // namespace zv::shell::minisign
