#pragma once
// What the core keeps readable beside one of its seals: the payload of the
// one meta line that names the seal, whose text, written compact with its
// keys sorted, is what the seal's payload hash is of.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/json.h"

namespace zv::testing {

// The payload, or null (with a failure) when the seal has none or more than
// one meta line, in any of the day files below `data_dir`.
inline Json readable_payload(const std::filesystem::path& data_dir, const Json& seal) {
  std::vector<Json> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(data_dir / "vault" / "hot", ec)) {
    if (e.path().filename().string().rfind("audit-meta-", 0) != 0) continue;
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      Json j = parse_or_discarded(line);
      if (j.is_object() && j["sealHash"] == seal["sealHash"]) found.push_back(j["payload"]);
    }
  }
  EXPECT_EQ(found.size(), 1u) << "meta lines of " << seal.dump();
  if (found.size() != 1) return nullptr;
  EXPECT_EQ(seal["payloadHash"], crypto::sha256_hex(dump_sorted_compact(found[0])));
  return found[0];
}

}  // namespace zv::testing
