// The settings key pair: one RSA-2048 private key per machine in the system
// key store, tagged with the agent's bundle identifier. It encrypts the
// encrypted settings files with RSA-OAEP-SHA-512 wrapping an AES-256-GCM key:
// the 256-byte wrapped key, the ciphertext (16-byte zero IV), the 16-byte tag.
#pragma once

#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace hvx::util::keychain {

struct key_free {
  void operator()(EVP_PKEY* key) const;
};
using key = std::unique_ptr<EVP_PKEY, key_free>;

// The key store folder that holds the settings key.
std::filesystem::path system_keychain();
// The stored private key; null when there is none or it cannot be read.
key find_settings_key();
// Stores a new key; false when the store refused it or another process
// stored one first.
bool add_settings_key(EVP_PKEY* private_key);
// A new RSA-2048 key in memory.
key create_settings_key();
// The stored key, or a new one that was stored; after a lost race, the winner's.
key find_or_create_settings_key();

class key_pair {
 public:
  // Finds or creates the stored key and derives its public key; stays empty
  // when either fails.
  key_pair();
  bool empty() const { return !private_key_ || !public_key_; }
  EVP_PKEY* private_key() const { return private_key_.get(); }
  EVP_PKEY* public_key() const { return public_key_.get(); }
  // It is empty for a failure of the moment (no descriptor, no memory, an
  // interrupted read), which a later try may not meet.
  bool failed_for_the_moment() const { return failed_for_the_moment_; }

 private:
  key private_key_;
  key public_key_;
  bool failed_for_the_moment_ = false;
};

bool encrypt(const key_pair& pair, const std::string& plain, std::string& out);
bool decrypt(const key_pair& pair, const std::string& encrypted, std::string& out);

// With the process's key pair, built on first use: replaces the bytes by their
// encryption (decryption); on failure the text becomes empty (without a key
// pair it stays as it was).
bool encrypt_settings_text(std::string& text);
bool decrypt_settings_text(std::string& text);
// Whether the process has a key pair at all (a store that has none must not
// touch its encrypted files).
bool settings_key_available();

bool ensure_settings_key();
// True when the key was removed or was not there.
bool delete_settings_key();

}  // namespace hvx::util::keychain
