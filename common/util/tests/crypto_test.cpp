// Signatures, encryption, digests and Base64 against the openssl and
// coreutils command-line tools.
#include "common/util/crypto.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <random>

#include "common/testing/cadro_root_test.h"
#include "common/util/deployment.h"
#include "common/util/paths.h"

namespace {

using hvx::testing::cadro_root_test;
using hvx::testing::log_capture;
using hvx::testing::read_file;
using hvx::testing::run_command;
using hvx::testing::write_file;
using ::testing::ElementsAre;
namespace crypto = hvx::util::crypto;
namespace deployment = hvx::util::deployment;

// Two lowercase digits for each byte, high half first, so 0x5C gives "5c"; that is the form
// sha256sum and sha512sum print, and the digest test compares the strings directly.
std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// Cuts the digest off the "digest  path" line of the coreutils sums; text without a blank or
// newline comes back whole, since substr accepts npos as a length.
std::string first_word(const std::string& text) { return text.substr(0, text.find_first_of(" \n")); }

class crypto_test : public cadro_root_test {
 protected:
  // Three RSA-2048 keys made once by openssl genpkey: the two manifest keys and
  // the service's encryption key.
  static void SetUpTestSuite() {
    // mkdtemp replaces the X's inside this string, so it has to be writable, and keys_ may take
    // its value only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "cadro-keys-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    keys_ = pattern;
    for (const char* name : {"key1", "key2", "enc"}) {
      auto priv = keys_ / (std::string(name) + ".pem");
      auto pub = keys_ / (std::string(name) + ".pub.pem");
      // The public half is derived from the private file just written, so the && matters: when
      // generation fails, the whole command fails and the assertion stops the setup.
      ASSERT_EQ(run_command("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + priv.string() +
                            " 2>/dev/null && openssl pkey -in " + priv.string() + " -pubout -out " + pub.string())
                    .status,
                0);
    }
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(keys_); }

  // Runs before each test, so the one that loosens and deletes a deployed key leaves the others
  // with a full set.
  void SetUp() override {
    cadro_root_test::SetUp();
    install(deployment::manifest_key_1_file, "key1");
    install(deployment::manifest_key_2_file, "key2");
    install(deployment::encryption_key_file, "enc");
  }

  void install(const char* deployed_name, const std::string& key) {
    auto target = hvx::util::paths::deployment_folder() / deployed_name;
    // Only the public half is deployed; the private one stays in keys_ for openssl. The mode is
    // then set explicitly because a key that others may write is refused.
    write_file(target, read_file(keys_ / (key + ".pub.pem")));
    ::chmod(target.c_str(), 0644);
  }

  // Signs a file with openssl dgst and RSA-PSS; returns the Base64 signature.
  std::string sign(const std::string& message, const std::string& key, const char* digest) {
    write_file(root() / "message", message);
    // The salt is as long as the digest, 32 bytes for sha256 and 64 for sha512. Without -w0 the
    // output would be wrapped, and the strict decoder refuses line breaks.
    auto r = run_command(std::string("openssl dgst -") + digest + " -sign " + (keys_ / (key + ".pem")).string() +
                         " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest " + (root() / "message").string() +
                         " | base64 -w0");
    EXPECT_EQ(r.status, 0);
    return r.output;
  }

  static inline std::filesystem::path keys_;
};

TEST_F(crypto_test, pss_signatures_made_by_openssl_verify) {
  const std::string manifest = "{\"firmware\": [1, 2, 3]}\n";
  struct signature_case {
    const char* key;
    const char* digest;
    int algorithm;
    bool verifies;
  };
  // A signature counts when either manifest key made it and the algorithm number fits its digest:
  // 1 goes with sha256, 2 and 7 with sha512. The mismatched pairs, the number 0 and a signature by
  // the encryption key must all fail.
  const signature_case cases[] = {
      {"key2", "sha256", 1, true},  {"key2", "sha512", 2, true},  {"key1", "sha256", 1, true},
      {"key1", "sha512", 7, true},  {"key2", "sha256", 2, false}, {"key2", "sha512", 1, false},
      {"enc", "sha256", 1, false},  {"key2", "sha256", 0, false},
  };
  for (const auto& c : cases) {
    std::string signature = sign(manifest, c.key, c.digest);
    EXPECT_EQ(crypto::verify_signature(manifest, signature, c.algorithm), c.verifies)
        << c.key << " " << c.digest << " algorithm " << c.algorithm;
  }
}

TEST_F(crypto_test, a_flipped_byte_fails_the_signature) {
  const std::string manifest = "signed body";
  std::string signature = sign(manifest, "key1", "sha512");
  // Establishes that the untouched pair verifies, so the failures below can only come from the
  // flipped bits.
  ASSERT_TRUE(crypto::verify_signature(manifest, signature, 2));
  std::string changed = manifest;
  // Turns the "n" of "signed" into "o", a change of a single bit.
  changed[3] ^= 0x01;
  EXPECT_FALSE(crypto::verify_signature(changed, signature, 2));
  std::vector<uint8_t> raw;
  ASSERT_TRUE(crypto::base64_decode(signature, raw));
  // An RSA-2048 signature has 256 bytes, so index 100 lies well inside. The bit is flipped in the
  // raw bytes and encoded again, which keeps the Base64 valid: the refusal comes from the
  // signature check, not from decoding.
  raw[100] ^= 0x80;
  std::string bad_signature;
  ASSERT_TRUE(crypto::base64_encode(raw.data(), raw.size(), bad_signature));
  EXPECT_FALSE(crypto::verify_signature(manifest, bad_signature, 2));
}

TEST_F(crypto_test, a_signature_that_is_no_base64_is_reported_for_each_key) {
  log_capture log(root() / "logs");
  EXPECT_FALSE(crypto::verify_signature("m", "not base64!", 1));
  // One message for each of the two manifest keys: a failure with the first does not end the
  // attempt with the second.
  EXPECT_EQ(occurrences(log.text(), "Failed to decode base64"), 2u);
}

TEST_F(crypto_test, keys_that_are_missing_or_writable_by_others_are_not_used) {
  const std::string manifest = "body";
  std::string signature = sign(manifest, "key1", "sha256");
  // Key 1 made the signature, so the intact key 2 cannot make it verify, and the result depends on
  // key 1 alone.
  auto key1 = hvx::util::paths::deployment_folder() / deployment::manifest_key_1_file;
  ::chmod(key1.c_str(), 0666);
  log_capture log(root() / "logs");
  EXPECT_FALSE(crypto::verify_signature(manifest, signature, 1));
  std::filesystem::remove(key1);
  EXPECT_FALSE(crypto::verify_signature(manifest, signature, 1));
  auto messages = log.messages();
  // The first message belongs to the call with the loosened mode and the last to the call after
  // the removal; others may stand between them.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_THAT(messages[0], ::testing::HasSubstr("writable by others"));
  EXPECT_THAT(messages.back(), ::testing::HasSubstr("cannot be read"));
}

TEST_F(crypto_test, oaep_output_decrypts_with_openssl_pkeyutl) {
  std::string plain(125, '\0');
  std::mt19937 random(7);
  // The fixed seed gives the same bytes on every run, and they may include zeros and non-ASCII
  // values, which must survive the round trip.
  for (char& c : plain) c = static_cast<char>(random());
  std::string plain_base64, encrypted;
  ASSERT_TRUE(crypto::base64_encode(plain.data(), plain.size(), plain_base64));
  ASSERT_TRUE(crypto::encrypt_with_public_key(plain_base64, encrypted));
  // The ciphertext is as long as the 2048-bit modulus, 256 bytes, and Base64 makes 4 * ceil(256 /
  // 3) = 344 characters of it.
  EXPECT_EQ(encrypted.size(), 344u);
  write_file(root() / "cipher.b64", encrypted);
  auto r = run_command("base64 -d " + (root() / "cipher.b64").string() + " | openssl pkeyutl -decrypt -inkey " +
                       (keys_ / "enc.pem").string() + " -pkeyopt rsa_padding_mode:oaep");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.output, plain);

  std::string too_long;
  // One byte over the accepted 125. OAEP with SHA-1, the pkeyutl default used above, would have
  // room for 256 - 2 * 20 - 2 = 214 bytes, so this limit is the function's own.
  ASSERT_TRUE(crypto::base64_encode(std::string(126, 'x').data(), 126, too_long));
  EXPECT_FALSE(crypto::encrypt_with_public_key(too_long, encrypted));
  EXPECT_FALSE(crypto::encrypt_with_public_key("", encrypted));
  EXPECT_FALSE(crypto::encrypt_with_public_key("!!!!", encrypted));
}

TEST_F(crypto_test, digests_equal_the_coreutils_sums) {
  std::string data(100000, '\0');
  std::mt19937 random(3);
  for (char& c : data) c = static_cast<char>(random());
  // The second round hashes an empty file, which has a regular digest, unlike the missing file
  // below, which gives an empty result.
  for (const std::string& content : {data, std::string()}) {
    auto file = root() / "data.bin";
    write_file(file, content);
    EXPECT_EQ(hex(crypto::sha256_file(file)), first_word(run_command("sha256sum " + file.string()).output));
    std::vector<uint8_t> sha512;
    ASSERT_TRUE(crypto::base64_decode(crypto::sha512_file_base64(file), sha512));
    EXPECT_EQ(hex(sha512), first_word(run_command("sha512sum " + file.string()).output));
    // 64 digest bytes give 4 * ceil(64 / 3) = 88 characters, padding included.
    EXPECT_EQ(crypto::sha512_file_base64(file).size(), 88u);
  }
  EXPECT_TRUE(crypto::sha256_file(root() / "missing").empty());
  EXPECT_TRUE(crypto::sha512_file_base64(root() / "missing").empty());
}

TEST_F(crypto_test, base64_equals_coreutils_both_ways) {
  std::mt19937 random(11);
  // The small sizes cover each remainder modulo 3, and so each padding: 1 byte ends in "==", 2 in
  // "=", 3 in none. The sizes 100 and 1000 exceed the 76 columns at which base64 would wrap
  // without -w0.
  for (size_t size : {0, 1, 2, 3, 4, 5, 100, 1000}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    write_file(root() / "raw", data);
    std::string encoded;
    ASSERT_TRUE(crypto::base64_encode(data.data(), data.size(), encoded));
    EXPECT_EQ(encoded, run_command("base64 -w0 " + (root() / "raw").string()).output);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(crypto::base64_decode(encoded, decoded));
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), data);
  }
}

TEST_F(crypto_test, strict_base64_decoding_refuses_bad_input_cleanly) {
  log_capture log(root() / "logs");
  // Covers missing, misplaced and surplus padding, blanks and line ends, characters outside the
  // alphabet, two encodings joined together, and the "-" of the URL-safe variant.
  const char* bad[] = {"YQ=", "YQ==\n", "Y Q==", "YQ=a", "====", "Y===", "@@@@", "YQ==YQ==", "YWJj\r\n", "YW-j"};
  for (const char* text : bad) {
    // Filled beforehand, so that a decoder that clears or partly writes its output before it fails
    // is noticed.
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_FALSE(crypto::base64_decode(text, out)) << text;
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));  // untouched
  }
  std::vector<uint8_t> out;
  EXPECT_TRUE(crypto::base64_decode("YWI=", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "ab");
  // Exactly one error for each refused text; the successful decoding just above must add none.
  EXPECT_EQ(occurrences(log.text(), "Error "), std::size(bad));
  EXPECT_EQ(occurrences(log.text(), "Failed to decode base64"), std::size(bad));
}

TEST(scramble_test, the_key_stream_is_mt19937_lowest_byte_first) {
  // The first output of MT19937 seeded with 5489 is 3499211612 (0xD091BB5C).
  EXPECT_EQ(crypto::scramble(std::string(4, '\0'), 5489), "\x5C\xBB\x91\xD0");
  const std::string abc = "abc";
  // The same call scrambles and restores, but only with the same seed, as the next check with 43
  // shows.
  EXPECT_EQ(crypto::scramble(crypto::scramble(abc, 42), 42), abc);
  EXPECT_NE(crypto::scramble(crypto::scramble(abc, 42), 43), abc);
  EXPECT_EQ(crypto::scramble("", 42), "");
}

TEST(errno_text_test, gives_the_text_and_the_number) {
  // Set directly before the call, because library calls in between could overwrite errno.
  errno = ENOENT;
  EXPECT_EQ(hvx::util::errno_text(), "No such file or directory (2)");
}

}  // namespace
