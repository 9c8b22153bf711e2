/*
 * Checks a minisign signature over data that comes in pieces, in three steps: open parses the key
 * and signature texts and settles which form is in use, update takes the data in order, and
 * finish, called once after the last piece, verifies it and hands out the trusted comment. The
 * form decides what is kept between calls: a running hash for a prehashed signature, the data
 * itself up to a limit for a plain one. verify runs all three over data held whole.
 */
#include "shell/minisign.h"

#include <algorithm>
#include <string>
#include <vector>

namespace zv::shell::minisign {

namespace {

constexpr std::size_t kKeyIdSize = 8;
// Two algorithm letters, the key id, then the key: 2 + 8 + 32 = 42 bytes. A signature blob has the
// same head: 2 + 8 + 64 = 74.
constexpr std::size_t kPublicKeyBlob = 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureBlob = 2 + kKeyIdSize + crypto_sign_BYTES;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Empty lines are dropped, so the indices open uses count only lines with text. The views point
// into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// base64_decode's own texts lack this prefix, so open answers with a failure of its own instead of
// passing them on.
std::unexpected<std::string> failure(std::string why) { return fail("signature verification failed: " + why); }

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (sodium_init() < 0) return fail("libsodium could not start");
  // Room for the last, partial group too: 7 characters give 1 * 3 + 3 = 6 bytes, and at most 5 are
  // needed.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given `end`, the decoder stops at a foreign character without failing; only comparing `end`
  // with the text's end catches what trails.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("invalid base64");
  }
  out.resize(len);
  return out;
}

Result<Verifier> Verifier::open(std::string_view public_key_file, std::string_view signature_file) {
  if (sodium_init() < 0) return failure("libsodium could not start");

  auto key_lines = lines_of(public_key_file);
  if (key_lines.size() < 2) return failure("malformed public key");
  auto key = base64_decode(key_lines[1]);
  // The key is marked "Ed" for both forms; the signature's letters alone choose between them. The
  // size checks come first, as the fixed offsets below rely on them.
  if (!key || key->size() != kPublicKeyBlob || key->compare(0, 2, "Ed") != 0) {
    return failure("malformed public key");
  }

  auto sig_lines = lines_of(signature_file);
  if (sig_lines.size() < 4 || !sig_lines[2].starts_with(kTrustedPrefix)) return failure("malformed signature file");
  auto sig = base64_decode(sig_lines[1]);
  if (!sig || sig->size() != kSignatureBlob) return failure("malformed signature");
  auto global = base64_decode(sig_lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return failure("malformed global signature");
  if (key->compare(2, kKeyIdSize, *sig, 2, kKeyIdSize) != 0) return failure("signed with a different key");

  Verifier v;
  std::string algorithm = sig->substr(0, 2);
  if (algorithm == "ED") {
    v.prehashed_ = true;
    crypto_generichash_init(&v.hash_, nullptr, 0, crypto_generichash_BYTES_MAX);
  } else if (algorithm == "Ed") {
    v.prehashed_ = false;
  } else {
    return failure("unknown signature algorithm");
  }
  v.public_key_ = key->substr(2 + kKeyIdSize);
  v.signature_ = sig->substr(2 + kKeyIdSize);
  v.global_ = std::move(*global);
  v.trusted_ = std::string(sig_lines[2].substr(kTrustedPrefix.size()));
  return v;
}

Status Verifier::update(std::string_view piece) {
  if (prehashed_) {
    crypto_generichash_update(&hash_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    return {};
  }
  if (too_large_ || plain_.size() + piece.size() > kPlainSignatureLimit) {
    // The flag outlasts this call: with the data dropped, a later small piece would otherwise be
    // taken as the start of new data. Exactly 64 MiB still passes.
    too_large_ = true;
    std::string().swap(plain_);
    return failure("data over " + std::to_string(kPlainSignatureLimit >> 20) +
                   " MiB needs a prehashed signature");
  }
  // Grown by doubling as usual, but never past the limit: the data held is
  // at most what the signature may cover.
  if (plain_.size() + piece.size() > plain_.capacity()) {
    // With 40 MiB held and full, a 1 MiB piece asks for max(41, 80) = 80, cut to 64.
    plain_.reserve(std::min(kPlainSignatureLimit, std::max(plain_.size() + piece.size(), 2 * plain_.capacity())));
  }
  plain_.append(piece);
  return {};
}

Result<std::string> Verifier::finish() {
  if (too_large_) {
    return failure("data over " + std::to_string(kPlainSignatureLimit >> 20) + " MiB needs a prehashed signature");
  }
  const auto* pk = reinterpret_cast<const unsigned char*>(public_key_.data());
  const auto* signature = reinterpret_cast<const unsigned char*>(signature_.data());
  int rc = -1;
  if (prehashed_) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // This ends the hash state, and the length must be the one given to init in open.
    crypto_generichash_final(&hash_, digest, sizeof digest);
    rc = crypto_sign_verify_detached(signature, digest, sizeof digest, pk);
  } else {
    rc = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(plain_.data()), plain_.size(),
                                     pk);
  }
  if (rc != 0) return failure("the data does not match its signature");

  // The global signature binds the trusted comment to the signature.
  std::string bound = signature_ + trusted_;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global_.data()),
                                  reinterpret_cast<const unsigned char*>(bound.data()), bound.size(), pk) != 0) {
    return failure("the trusted comment does not match its signature");
  }
  return trusted_;
}

Result<std::string> verify(std::string_view public_key_file, std::string_view signature_file, std::string_view data) {
  ZV_TRY(verifier, Verifier::open(public_key_file, signature_file));
  ZV_TRY(verifier.update(data));
  return verifier.finish();
}

}  // namespace zv::shell::minisign
