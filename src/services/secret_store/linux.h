#pragma once
// The file-backed secret store: each secret is one encrypted blob file named
// by the SHA-256 of its target, in the `secrets` folder of the data directory.
// The folder is kept at mode 0700 and each file at 0600.
//
// Key material setting
// --------------------
// The encryption key is Argon2id over a passphrase and a salt rebuilt at every
// use from $HOME (or "/" when HOME is unset) and two constants:
//   passphrase = PREFIX + home
//   salt[i]    = sha256_hex(home)[i] XOR SALT[i], for i in 0..15
// Both constants come from one setting, the environment variable
// ZARN_SECRET_STORE_KEY_MATERIAL, read once per process, in the form
//   PREFIX:SALT
// where PREFIX is printable ASCII (it may itself contain ':'; the value is split
// at its last ':') and SALT is 32 hexadecimal digits (16 bytes). When the
// variable is unset the default kDefaultKeyMaterial applies, which is what
// every existing secret file was written with: change the setting only
// together with re-entering the stored keys, since files written under one
// value cannot be read under another ("decrypt_failed").
//
// This keeps keys from lying around in the clear, but anyone who can read both
// the secret files and the environment of the user can decrypt them; the
// folder and file modes are what keep other local users out.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "services/secret_store/secret_store.h"

namespace zv::services::secret_store::linux_store {

inline constexpr std::string_view kKeyMaterialSetting = "ZARN_SECRET_STORE_KEY_MATERIAL";
inline constexpr std::string_view kDefaultKeyMaterial = "zarn-vantor.secrets1:f8b66109b734295fc84726f86fc8348e";

struct KeyMaterial {
  std::string passphrase_prefix;
  std::string salt_constant;  // 16 raw bytes
};

// Parses a setting value; the error never repeats the value.
Result<KeyMaterial> parse_key_material(std::string_view value);

// The setting in force: read from the environment on first use, then kept.
const Result<KeyMaterial>& key_material();

// The folder of the secret files below the application data directory.
std::filesystem::path secrets_dir_of(const std::filesystem::path& app_data_dir);

// File name of a target: 64 lower-case hex digits of its SHA-256, then ".enc".
std::string secret_file_name(std::string_view target);

class KeyringLinuxStore : public SecretStore {
 public:
  explicit KeyringLinuxStore(std::filesystem::path app_data_dir) : app_data_dir_(std::move(app_data_dir)) {}

  SecretResult<void> set(std::string_view target, std::string_view secret) override;
  SecretResult<std::string> get(std::string_view target) override;
  SecretResult<void> remove(std::string_view target) override;
  std::string name() const override { return "file-linux"; }

 private:
  std::filesystem::path app_data_dir_;
};

}  // namespace zv::services::secret_store::linux_store
