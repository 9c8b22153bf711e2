#!/usr/bin/python3
"""Independent reader of a stored provider key, for black-box checks.

Rebuilds the secret file's path and key from first principles (SHA-256,
Argon2id, AES-256-GCM) and prints the decrypted secret. Usage:
  decrypt_secret.py DATA_DIR HOME KEY_MATERIAL PROFILE PROVIDER KEY_NAME
where KEY_MATERIAL is the store's "PREFIX:SALTHEX" setting value.
"""
import hashlib
import os
import stat
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def main():
    data_dir, home, material, profile, provider, key_name = sys.argv[1:7]
    prefix, salt_hex = material.rsplit(":", 1)
    salt_const = bytes.fromhex(salt_hex)
    assert len(salt_const) == 16

    digest = hashlib.sha256(b"\0".join(s.encode() for s in (profile, provider, key_name))).hexdigest()
    target = "zarn-vantor/providers/v1/" + digest
    secrets = os.path.join(data_dir, "secrets")
    path = os.path.join(secrets, hashlib.sha256(target.encode()).hexdigest() + ".enc")

    if stat.S_IMODE(os.stat(secrets).st_mode) != 0o700:
        sys.exit("secrets folder mode is %o" % stat.S_IMODE(os.stat(secrets).st_mode))
    if stat.S_IMODE(os.stat(path).st_mode) != 0o600:
        sys.exit("secret file mode is %o" % stat.S_IMODE(os.stat(path).st_mode))

    home_hex = hashlib.sha256(home.encode()).hexdigest()
    salt = bytes(ord(home_hex[i]) ^ salt_const[i] for i in range(16))
    key = hash_secret_raw((prefix + home).encode(), salt, time_cost=2, memory_cost=19456, parallelism=1,
                          hash_len=32, type=Type.ID, version=19)
    blob = open(path, "rb").read()
    plain = AESGCM(key).decrypt(blob[:12], blob[12:], None)
    if len(blob) != len(plain) + 28:
        sys.exit("blob length %d for a %d-byte secret" % (len(blob), len(plain)))
    sys.stdout.write(plain.decode("utf-8"))


if __name__ == "__main__":
    main()
