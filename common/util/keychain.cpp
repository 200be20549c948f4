// The settings key pair on the platform key store and OpenSSL; see keychain.h.
#include "common/util/keychain.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "common/util/detail/openssl.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "common/util/settings_file.h"
#include "platform/key_store.h"

namespace hvx::util::keychain {
namespace {

constexpr int key_bits = 2048;
constexpr size_t wrapped_key_size = key_bits / 8;
constexpr size_t aes_key_size = 32;
constexpr size_t gcm_iv_size = 16;
constexpr size_t gcm_tag_size = 16;

std::string key_name() { return paths::agent_bundle_id(); }

key adopt(detail::pkey_ptr p) { return key(p.release()); }

// AES-256-GCM with the all-zero IV: every file gets a fresh key, so the IV
// never repeats under one key.
bool aes_gcm(bool encrypting, const unsigned char* aes_key, const unsigned char* in, size_t size, unsigned char* out,
             unsigned char* tag) {
  detail::cipher_ctx_ptr ctx(EVP_CIPHER_CTX_new());
  const unsigned char iv[gcm_iv_size] = {};
  int n = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypting ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, gcm_iv_size, nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, aes_key, iv, -1) != 1) {
    return false;
  }
  if (size > 0 && EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(size)) != 1) return false;
  if (!encrypting && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, gcm_tag_size, tag) != 1) return false;
  if (EVP_CipherFinal_ex(ctx.get(), out + n, &n) != 1) return false;  // a wrong tag fails here
  return !encrypting || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, gcm_tag_size, tag) == 1;
}

bool oaep_setup(EVP_PKEY_CTX* ctx) {
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha512()) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha512()) == 1;
}

// The process's pair for the key store in use; rebuilt when the key store
// folder changes (tests move CADRO_ROOT) and after a failure of the moment (no
// descriptor, no memory), so that a key store met at the descriptor limit does
// not leave the settings unwritable for the rest of the run; any other failed
// pair stays failed.
std::mutex process_pair_mutex;
std::filesystem::path process_pair_store;
std::shared_ptr<key_pair> process_pair_value;

std::shared_ptr<key_pair> process_pair() {
  std::lock_guard<std::mutex> lock(process_pair_mutex);
  auto store = system_keychain();
  if (!process_pair_value || store != process_pair_store ||
      (process_pair_value->empty() && process_pair_value->failed_for_the_moment())) {
    process_pair_value = std::make_shared<key_pair>();
    process_pair_store = store;
  }
  return process_pair_value;
}

// The stored key; nullptr with the store's errno in `error` (0 for a key that
// is there and cannot be read).
key read_settings_key(int& error) {
  auto stored = platform::key_store::read(key_name());
  error = stored.error;
  if (stored.error != 0) {
    log_info("Key not found in keychain. SecItemCopyMatching returned %d\n", stored.error);
    return nullptr;
  }
  key result = adopt(detail::private_key_from_pem(stored.pem));
  if (!result) log_error("Stored settings key cannot be read\n");
  return result;
}

}  // namespace

void key_free::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

std::filesystem::path system_keychain() { return platform::key_store::key_file(key_name()).parent_path(); }

key find_settings_key() {
  int error = 0;
  return read_settings_key(error);
}

bool add_settings_key(EVP_PKEY* private_key) {
  std::string pem = detail::private_key_to_pem(private_key);
  int rc = pem.empty() ? EINVAL : platform::key_store::create(key_name(), pem);
  if (rc != 0) {
    log_error("SecItemAdd failed (%d)\n", rc);
    return false;
  }
  return true;
}

key create_settings_key() {
  EVP_PKEY* generated = EVP_RSA_gen(key_bits);
  if (generated == nullptr) log_error("SecKeyCreateRandomKey failed (%ld)\n", static_cast<long>(ERR_get_error()));
  return key(generated);
}

namespace {

// The stored key, or a new one stored; nullptr with the failure's errno in
// `error` (0 when the failure has none).
key find_or_create(int& error) {
  auto stored = platform::key_store::read(key_name());
  if (stored.error != ENOENT) {
    // A key that exists but cannot be read is not replaced: that would make
    // every encrypted file of the other users unreadable.
    return read_settings_key(error);
  }
  log_info("Key not found in keychain. SecItemCopyMatching returned %d\n", stored.error);
  key created = create_settings_key();
  if (!created) return nullptr;
  std::string pem = detail::private_key_to_pem(created.get());
  int rc = pem.empty() ? EINVAL : platform::key_store::create(key_name(), pem);
  error = rc;
  if (rc == EEXIST) return read_settings_key(error);  // another process was first: use its key
  if (rc != 0) {
    log_error("SecItemAdd failed (%d)\n", rc);
    return nullptr;  // a key the store refused would be lost with every file encrypted by it
  }
  return created;
}

}  // namespace

key find_or_create_settings_key() {
  int error = 0;
  return find_or_create(error);
}

key_pair::key_pair() {
  int error = 0;
  key found = find_or_create(error);
  if (!found) {
    failed_for_the_moment_ = settings_file::passing_failure(error);
    log_error("Failed to find or create private key\n");
    return;
  }
  if (EVP_PKEY_get_base_id(found.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(found.get()) != key_bits) {
    log_error("Private key does not support decryption\n");
    return;
  }
  key derived = adopt(detail::public_part(found.get()));
  if (!derived) {
    log_error("Public key not found\n");
    return;
  }
  private_key_ = std::move(found);
  public_key_ = std::move(derived);
}

bool encrypt(const key_pair& pair, const std::string& plain, std::string& out) {
  if (pair.empty()) return false;
  unsigned char aes_key[aes_key_size];
  if (RAND_bytes(aes_key, sizeof aes_key) != 1) return false;
  std::string result(wrapped_key_size + plain.size() + gcm_tag_size, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(result.data());
  detail::pkey_ctx_ptr ctx(EVP_PKEY_CTX_new(pair.public_key(), nullptr));
  size_t wrapped = wrapped_key_size;
  bool ok = ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 && oaep_setup(ctx.get()) &&
            EVP_PKEY_encrypt(ctx.get(), bytes, &wrapped, aes_key, sizeof aes_key) == 1 &&
            wrapped == wrapped_key_size &&
            aes_gcm(true, aes_key, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                    bytes + wrapped_key_size, bytes + wrapped_key_size + plain.size());
  OPENSSL_cleanse(aes_key, sizeof aes_key);
  if (ok) out = std::move(result);
  return ok;
}

bool decrypt(const key_pair& pair, const std::string& encrypted, std::string& out) {
  if (pair.empty() || encrypted.size() < wrapped_key_size + gcm_tag_size) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(encrypted.data());
  size_t body = encrypted.size() - wrapped_key_size - gcm_tag_size;
  unsigned char aes_key[512];
  size_t aes_size = sizeof aes_key;
  detail::pkey_ctx_ptr ctx(EVP_PKEY_CTX_new(pair.private_key(), nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 || !oaep_setup(ctx.get()) ||
      EVP_PKEY_decrypt(ctx.get(), aes_key, &aes_size, bytes, wrapped_key_size) != 1 || aes_size != aes_key_size) {
    return false;
  }
  std::string result(body, '\0');
  unsigned char tag[gcm_tag_size];
  std::memcpy(tag, bytes + wrapped_key_size + body, gcm_tag_size);
  bool ok = aes_gcm(false, aes_key, bytes + wrapped_key_size, body, reinterpret_cast<unsigned char*>(result.data()), tag);
  OPENSSL_cleanse(aes_key, sizeof aes_key);
  if (ok) out = std::move(result);
  return ok;
}

namespace {

// Runs one direction with the process's pair, replacing the text in place.
bool transform_settings_text(std::string& text, bool (*direction)(const key_pair&, const std::string&, std::string&),
                             const char* failure_text) {
  auto pair = process_pair();
  if (pair->empty()) return false;
  std::string out;
  if (!direction(*pair, text, out)) {
    log_error("%s", failure_text);
    text.clear();
    return false;
  }
  text = std::move(out);
  return true;
}

}  // namespace

bool encrypt_settings_text(std::string& text) {
  return transform_settings_text(text, encrypt, "SecKeyCreateEncryptedData failed\n");
}

bool decrypt_settings_text(std::string& text) {
  return transform_settings_text(text, decrypt, "SecKeyCreateDecryptedData failed\n");
}

bool settings_key_available() { return !process_pair()->empty(); }

bool ensure_settings_key() { return find_or_create_settings_key() != nullptr; }

bool delete_settings_key() {
  int rc = platform::key_store::remove(key_name());
  if (rc != 0 && rc != ENOENT) {
    log_error("SecItemDelete failed (%d)\n", rc);
    return false;
  }
  return true;
}

}  // namespace hvx::util::keychain
