// The settings key pair in the key store under CADRO_ROOT, and its file
// format checked with an independent implementation (Python's cryptography).
#include "common/util/keychain.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/testing/cadro_root_test.h"
#include "common/testing/descriptors_used_up.h"

namespace {

using hvx::testing::cadro_root_test;
using hvx::testing::log_capture;
using hvx::testing::read_file;
using hvx::testing::run_command;
using hvx::testing::write_file;
namespace keychain = hvx::util::keychain;

// Decrypts the hybrid format: RSA-OAEP-SHA512 key, AES-256-GCM, zero IV.
const char* const decrypt_script = R"(
import sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), None)
data = open(sys.argv[2], 'rb').read()
oaep = padding.OAEP(mgf=padding.MGF1(hashes.SHA512()), algorithm=hashes.SHA512(), label=None)
aes = key.decrypt(data[:256], oaep)
sys.stdout.buffer.write(AESGCM(aes).decrypt(bytes(16), data[256:], None))
)";

class keychain_test : public cadro_root_test {
 protected:
  std::filesystem::path key_file() const { return keys() / "com.harvenix.cadro.agent.pem"; }

  std::string python_decrypt(const std::string& encrypted) {
    write_file(root() / "decrypt.py", decrypt_script);
    write_file(root() / "encrypted", encrypted);
    auto r = run_command("python3 " + (root() / "decrypt.py").string() + " " + key_file().string() + " " +
                         (root() / "encrypted").string());
    EXPECT_EQ(r.status, 0);
    return r.output;
  }
};

TEST_F(keychain_test, the_first_use_creates_a_private_rsa_2048_key_that_later_uses_find) {
  log_capture log(root() / "logs");
  ASSERT_TRUE(keychain::ensure_settings_key());
  EXPECT_THAT(log.messages(), ::testing::ElementsAre("Key not found in keychain. SecItemCopyMatching returned 2"));
  std::string pem = read_file(key_file());
  EXPECT_THAT(pem, ::testing::StartsWith("-----BEGIN PRIVATE KEY-----\n"));  // PKCS#8
  struct stat st {};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(run_command("openssl pkey -in " + key_file().string() + " -noout -text").output,
              ::testing::HasSubstr("Private-Key: (2048 bit"));

  ASSERT_TRUE(keychain::ensure_settings_key());
  EXPECT_EQ(read_file(key_file()), pem);
  EXPECT_EQ(log.messages().size(), 1u);
}

TEST_F(keychain_test, encrypted_text_has_the_hybrid_format) {
  keychain::key_pair pair;
  ASSERT_FALSE(pair.empty());
  for (const std::string& plain : {std::string("{\n  \"a\": true\n}"), std::string(), std::string(5000, 'x')}) {
    std::string encrypted;
    ASSERT_TRUE(keychain::encrypt(pair, plain, encrypted));
    EXPECT_EQ(encrypted.size(), 256 + plain.size() + 16);
    EXPECT_EQ(python_decrypt(encrypted), plain);
    std::string decrypted;
    ASSERT_TRUE(keychain::decrypt(pair, encrypted, decrypted));
    EXPECT_EQ(decrypted, plain);
  }
}

TEST_F(keychain_test, tampered_or_foreign_data_does_not_decrypt) {
  keychain::key_pair pair;
  std::string encrypted, out;
  ASSERT_TRUE(keychain::encrypt(pair, "secret settings", encrypted));
  for (size_t at : {size_t{10}, size_t{260}, encrypted.size() - 1}) {
    std::string bad = encrypted;
    bad[at] ^= 0x01;
    EXPECT_FALSE(keychain::decrypt(pair, bad, out)) << at;
  }
  EXPECT_FALSE(keychain::decrypt(pair, encrypted.substr(0, 200), out));

  // After the key was removed and made anew, old files cannot be read.
  EXPECT_TRUE(keychain::delete_settings_key());
  EXPECT_TRUE(keychain::delete_settings_key());  // nothing left: still true
  keychain::key_pair fresh;
  ASSERT_FALSE(fresh.empty());
  EXPECT_FALSE(keychain::decrypt(fresh, encrypted, out));
}

TEST_F(keychain_test, an_existing_key_made_elsewhere_is_used_not_replaced) {
  std::filesystem::create_directories(keys());
  ASSERT_EQ(run_command("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key_file().string() +
                        " 2>/dev/null").status, 0);
  std::string pem = read_file(key_file());
  keychain::key_pair pair;
  ASSERT_FALSE(pair.empty());
  std::string encrypted;
  ASSERT_TRUE(keychain::encrypt(pair, "made with the installed key", encrypted));
  EXPECT_EQ(python_decrypt(encrypted), "made with the installed key");
  EXPECT_EQ(read_file(key_file()), pem);
}

TEST_F(keychain_test, processes_racing_to_create_the_key_all_end_with_the_winner) {
  constexpr int racers = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < racers; ++i) {
    pid_t child = ::fork();
    if (child == 0) {
      keychain::key_pair pair;
      std::string encrypted;
      bool ok = !pair.empty() && keychain::encrypt(pair, "racer " + std::to_string(i), encrypted);
      if (ok) write_file(root() / ("out" + std::to_string(i)), encrypted);
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  keychain::key_pair pair;
  for (int i = 0; i < racers; ++i) {
    std::string out;
    EXPECT_TRUE(keychain::decrypt(pair, read_file(root() / ("out" + std::to_string(i))), out)) << i;
    EXPECT_EQ(out, "racer " + std::to_string(i));
  }
  size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(keys())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(keychain_test, an_unreadable_key_store_gives_no_pair_and_creates_nothing) {
  std::filesystem::create_directories(key_file());  // a folder where the key should be
  log_capture log(root() / "logs");
  keychain::key_pair pair;
  EXPECT_TRUE(pair.empty());
  EXPECT_TRUE(std::filesystem::is_directory(key_file()));
  std::string text = "plain";
  EXPECT_FALSE(keychain::encrypt_settings_text(text));
  EXPECT_FALSE(keychain::settings_key_available());
  EXPECT_THAT(log.messages(), ::testing::Contains("Failed to find or create private key"));
}

// The key store met while the process has no descriptor left: the settings cannot be encrypted
// then, and can once descriptors are back, with the key that was stored before.
TEST_F(keychain_test, a_key_store_met_at_the_descriptor_limit_gives_the_pair_once_descriptors_are_back) {
  std::string first = "before";
  ASSERT_TRUE(keychain::encrypt_settings_text(first));
  const std::string stored = read_file(key_file());
  // Another CADRO_ROOT's pair, then this one's again: the process builds the pair anew while
  // it has no descriptor.
  const auto here = root();
  ::setenv("CADRO_ROOT", (here / "elsewhere").c_str(), 1);
  std::string elsewhere = "elsewhere";
  keychain::encrypt_settings_text(elsewhere);
  ::setenv("CADRO_ROOT", here.c_str(), 1);
  {
    hvx::testing::descriptors_used_up no_descriptors;
    ASSERT_TRUE(no_descriptors.holding());
    std::string text = "at the limit";
    EXPECT_FALSE(keychain::encrypt_settings_text(text));
  }
  std::string text = "{\"k\": 1}";
  ASSERT_TRUE(keychain::encrypt_settings_text(text)) << "a pair failed for want of descriptors stayed failed";
  EXPECT_EQ(python_decrypt(text), "{\"k\": 1}");
  EXPECT_EQ(read_file(key_file()), stored) << "the stored key was replaced";
}

TEST_F(keychain_test, settings_texts_are_replaced_in_place) {
  std::string text = "{\"k\": 1}";
  ASSERT_TRUE(keychain::encrypt_settings_text(text));
  EXPECT_EQ(text.size(), 256u + 8 + 16);
  ASSERT_TRUE(keychain::decrypt_settings_text(text));
  EXPECT_EQ(text, "{\"k\": 1}");
  std::string garbage = "not encrypted at all";
  EXPECT_FALSE(keychain::decrypt_settings_text(garbage));
  EXPECT_EQ(garbage, "");
}

}  // namespace
