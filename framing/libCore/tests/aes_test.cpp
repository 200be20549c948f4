// AES against the FIPS-197 example vectors and against the openssl command line.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/testing/cadro_root_test.h"
#include "hvx/core/aes.hpp"
#include "hvx/core/errors.hpp"

namespace hvx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two digits per byte; a single digit left at the end is ignored, and a pair that does not
// start with a number makes std::stoi throw.
Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

std::string ToHex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (auto b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// The text may hold at most N bytes, as the copy has no bound of its own. Shorter text leaves the
// remaining bytes zero.
template <std::size_t N>
std::array<std::uint8_t, N> Array(std::string_view hex) {
  Bytes bytes = FromHex(hex);
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Repeatable test data without long runs of one value: 3, 10, 17 and so on, wrapping from 255 at
// index 36 to 6 at index 37.
Bytes Sequence(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

constexpr const char* Plain = "00112233445566778899aabbccddeeff";
constexpr const char* Key128 = "000102030405060708090a0b0c0d0e0f";
constexpr const char* Key192 = "000102030405060708090a0b0c0d0e0f1011121314151617";
constexpr const char* Key256 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* Iv = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

TEST(AesTest, the_fips_197_example_vectors) {
  Bytes plain = FromHex(Plain);
  Bytes c1 = Aes<128>(Array<16>(Key128)).ECBEncrypt(plain);
  Bytes c2 = Aes<192>(Array<24>(Key192)).ECBEncrypt(plain);
  Bytes c3 = Aes<256>(Array<32>(Key256)).ECBEncrypt(plain);
  // Sixteen bytes already fill a block, yet padding adds a whole further one. The published
  // vectors cover the bare cipher, so the comparisons below take the first block alone.
  ASSERT_EQ(c1.size(), 32u);
  EXPECT_EQ(ToHex(Bytes(c1.begin(), c1.begin() + 16)), "69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_EQ(ToHex(Bytes(c2.begin(), c2.begin() + 16)), "dda97ca4864cdfe06eaf70a0ec0d7191");
  EXPECT_EQ(ToHex(Bytes(c3.begin(), c3.begin() + 16)), "8ea2b7ca516745bfeafc49904b496089");
  EXPECT_EQ(Aes<128>::KeyLen, 16u);
  EXPECT_EQ(Aes<192>::KeyLen, 24u);
  EXPECT_EQ(Aes<256>::KeyLen, 32u);
  EXPECT_EQ(Aes<256>::BlockLen, 16u);
  EXPECT_EQ(Aes<192>::Bits, 192u);
}

class AesOpensslTest : public hvx::testing::cadro_root_test {
 protected:
  // Encrypts `input` with the command line tool and returns the result as hex. The files "in" and
  // "out" are reused by successive calls within a test. The tool pads as PKCS7 by default, which
  // is what makes its output comparable with that of Aes.
  std::string Openssl(const std::string& arguments, const Bytes& input) {
    std::string in = (root() / "in").string(), out = (root() / "out").string();
    hvx::testing::write_file(in, std::string(input.begin(), input.end()));
    auto r = hvx::testing::run_command("openssl enc " + arguments + " -in " + in + " -out " + out);
    EXPECT_EQ(r.status, 0) << arguments;
    std::string result = hvx::testing::read_file(out);
    return ToHex(Bytes(result.begin(), result.end()));
  }
};

// The range covers the empty input and both sides of the one-block and two-block boundaries.
// Padding is always added, so 0 and 15 bytes give 16, 16 bytes give 32, and 33 give 48.
TEST_F(AesOpensslTest, ecb_of_every_length_up_to_33_equals_openssl_and_decrypts_back) {
  for (std::size_t n = 0; n <= 33; ++n) {
    Bytes input = Sequence(n);
    Bytes e128 = Aes<128>(Array<16>(Key128)).ECBEncrypt(input);
    Bytes e192 = Aes<192>(Array<24>(Key192)).ECBEncrypt(input);
    Bytes e256 = Aes<256>(Array<32>(Key256)).ECBEncrypt(input);
    EXPECT_EQ(e128.size(), (n / 16 + 1) * 16);
    EXPECT_EQ(ToHex(e128), Openssl(std::string("-aes-128-ecb -K ") + Key128, input)) << n;
    EXPECT_EQ(ToHex(e192), Openssl(std::string("-aes-192-ecb -K ") + Key192, input)) << n;
    EXPECT_EQ(ToHex(e256), Openssl(std::string("-aes-256-ecb -K ") + Key256, input)) << n;
    EXPECT_EQ(Aes<128>(Array<16>(Key128)).ECBDecrypt(e128), input) << n;
    EXPECT_EQ(Aes<192>(Array<24>(Key192)).ECBDecrypt(e192), input) << n;
    EXPECT_EQ(Aes<256>(Array<32>(Key256)).ECBDecrypt(e256), input) << n;
  }
}

TEST_F(AesOpensslTest, cbc_equals_openssl_and_a_second_call_continues_the_chain) {
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 33u}) {
    // The second message is five bytes longer, so the two end at different places within a block.
    Bytes first = Sequence(n), second = Sequence(n + 5);
    Aes<256> aes(Array<32>(Key256), Array<16>(Iv));
    Bytes c1 = aes.CBCEncrypt(first);
    Bytes c2;
    aes.CBCEncrypt(second, c2);
    EXPECT_EQ(ToHex(c1), Openssl(std::string("-aes-256-cbc -K ") + Key256 + " -iv " + Iv, first)) << n;
    // In CBC the last cipher block serves as the vector of whatever follows. Giving it to openssl
    // as the vector for `second` shows that `aes` carried its chain over between the calls.
    std::string last_block = ToHex(Bytes(c1.end() - 16, c1.end()));
    EXPECT_EQ(ToHex(c2), Openssl(std::string("-aes-256-cbc -K ") + Key256 + " -iv " + last_block, second)) << n;

    // Decryption needs an object of its own, because the chain in `aes` has already moved past the
    // starting vector.
    Aes<256> reader(Array<32>(Key256), Array<16>(Iv));
    EXPECT_EQ(reader.CBCDecrypt(c1), first);
    EXPECT_EQ(reader.CBCDecrypt(c2), second) << "the decrypting chain continues too";
    // Without this reset the first block of c1 would be combined with the last block of c2 and
    // come out wrong.
    reader.SetInitializationVector(Array<16>(Iv));
    EXPECT_EQ(reader.CBCDecrypt(c1), first) << "a new vector starts a new chain";
  }
}

TEST(AesTest, a_zero_vector_is_the_default_and_ecb_ignores_the_vector) {
  Bytes input = Sequence(20);
  Aes<128> zero(Array<16>(Key128));
  Aes<128> explicit_zero(Array<16>(Key128), Array<16>("00000000000000000000000000000000"));
  EXPECT_EQ(zero.CBCEncrypt(input), explicit_zero.CBCEncrypt(input));
  Aes<128> other(Array<16>(Key128), Array<16>(Iv));
  // By now `zero` has advanced its chain through CBCEncrypt and `other` still has a different
  // vector, so equal output shows that ECB depends on neither.
  EXPECT_EQ(other.ECBEncrypt(input), zero.ECBEncrypt(input));
}

TEST(AesTest, decrypt_refusals) {
  Aes<256> aes(Array<32>(Key256));
  // Returns the text of the expected error, or "no error", so that a call that fails to throw
  // shows up as a plain string mismatch.
  auto message = [&](auto&& call) {
    try {
      call();
    } catch (const RuntimeErrorWithStackTrace& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  Bytes fifteen(15), empty;
  EXPECT_EQ(message([&] { aes.ECBDecrypt(fifteen); }), "AES: Encrypted byffer size has to be multiple of 16, got: 15");
  EXPECT_EQ(message([&] { aes.CBCDecrypt(fifteen); }), "AES: Encrypted byffer size has to be multiple of 16, got: 15");
  EXPECT_EQ(message([&] { aes.ECBDecrypt(empty); }), "AES: Empty buffer cannot be decrypted");
  EXPECT_EQ(message([&] { aes.CBCDecrypt(empty); }), "AES: Empty buffer cannot be decrypted");
  // Blocks whose decrypted last byte is 0, 17, or a value the bytes before it do not repeat.
  for (std::uint8_t last : {0, 17, 4}) {
    Bytes block(16, 0);
    block[15] = last;
    Aes<256> raw(Array<32>(Key256));
    // ECB of sixteen bytes of value 16 ends in the padding block; take the encryption of our
    // block by encrypting it and keeping the first block.
    Bytes encrypted = raw.ECBEncrypt(block);
    // Without the second block the data still has a valid length, but now ends in `last` as its
    // padding count. For 4, bytes 12 to 14 would have to be 4 as well and are 0.
    encrypted.resize(16);
    EXPECT_EQ(message([&] { aes.ECBDecrypt(encrypted); }), "AES: incorrect PKCS7 padding data") << int(last);
  }
}

TEST(AesTest, a_moved_to_object_encrypts_as_the_source_did) {
  Bytes input = Sequence(40);
  Aes<192> source(Array<24>(Key192), Array<16>(Iv));
  // Computed by a separate object, since encrypting with `source` would advance its chain before
  // the move.
  Bytes expected = Aes<192>(Array<24>(Key192), Array<16>(Iv)).CBCEncrypt(input);
  Aes<192> moved(std::move(source));
  EXPECT_EQ(moved.CBCEncrypt(input), expected);
  // Key128 fills 16 of the 24 key bytes and leaves the rest zero, so `assigned` starts with a
  // different key and has to take over the one it is given.
  Aes<192> assigned(Array<24>(Key128));
  assigned = std::move(moved);
  Aes<192> reference(Array<24>(Key192), Array<16>(Iv));
  // `moved` has encrypted once before it was assigned from; the reference does the same to reach
  // the same point in the chain.
  reference.CBCEncrypt(input);
  EXPECT_EQ(assigned.CBCEncrypt(input), reference.CBCEncrypt(input)) << "the chain moved with the object";
}

TEST(AesTest, output_vectors_are_replaced_not_appended_to) {
  Aes<128> aes(Array<16>(Key128));
  // The old content is longer than the result here and, for `back`, also longer than the three
  // decrypted bytes, so leftovers or appended output would show in the size.
  Bytes output(100, 0xEE);
  aes.ECBEncrypt(Sequence(3), output);
  EXPECT_EQ(output.size(), 16u);
  Bytes back(7, 1);
  aes.ECBDecrypt(output, back);
  EXPECT_EQ(back, Sequence(3));
}

}  // namespace
}  // namespace hvx
