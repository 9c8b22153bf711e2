/*
 * Ties each audit line to its own fields and to the line before it. The seal hash takes in
 * previous_hash, so a line resealed after a change no longer matches the link held by the next
 * one.
 */
#include "state/audit_entry.h"

#include <openssl/evp.h>

#include "base/crypto.h"

namespace zv::state::audit_vault {

std::string hash_text(std::string_view text) { return crypto::sha256_hex(text); }

std::string seal_hash_of(const AuditEntry& e) {
  // Hashed field by field: the joined input is never built.
  static constexpr std::string_view kSep = "|||";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  const std::string* parts[] = {&e.device_hash,    &e.authenticator_hash, &e.active_model_hash, &e.route_model_hash,
                                &e.timestamp_hash, &e.payload_hash,       &e.previous_hash};
  // The order and the separators are part of the chain's format: changing either would make stored
  // seals fail. The event type, added last, gets no trailing separator.
  for (const std::string* p : parts) {
    EVP_DigestUpdate(ctx, p->data(), p->size());
    EVP_DigestUpdate(ctx, kSep.data(), kSep.size());
  }
  EVP_DigestUpdate(ctx, e.event_type.data(), e.event_type.size());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  return crypto::to_hex(std::string_view(reinterpret_cast<char*>(md), len));
}

bool links_to(const AuditEntry& e, std::string_view expected) {
  // Both conditions count: an ordinary event carrying the empty hash still has to match
  // `expected`.
  if (e.previous_hash == kEmptyChainHash && e.event_type == kTamperDetectedEvent) return true;
  return e.previous_hash == expected;
}

}  // namespace zv::state::audit_vault
