// AES over OpenSSL's block cipher (the suite's crypto library); padding, chaining and the checks
// are ours.
#include "hvx/core/aes.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "hvx/core/errors.hpp"

namespace hvx {
namespace {

// Encrypts and decrypts byte buffers in ECB and CBC mode, with OpenSSL doing nothing but the raw
// block step. Encryption copies the input into the output vector with PKCS7 padding and works
// there in place; decryption checks the length, works in place too and cuts the padding off. The
// key is expanded once per object into two prepared contexts, and each operation runs on its own
// copy of one of them. The CBC calls also share the object's IV, which they move forward, so their
// order matters and they need outside locking, while the ECB calls leave the object unchanged.
constexpr std::size_t Block = 16;
constexpr std::uint64_t MaxCbcLength = 4294967295ull;

// An ECB cipher is a bare block transform, which lets the CBC methods do their own chaining on top
// of it. Just the three sizes instantiated at the end of the file have a branch here.
template <std::size_t Bits>
const EVP_CIPHER* EcbCipher() {
  if constexpr (Bits == 128) return EVP_aes_128_ecb();
  if constexpr (Bits == 192) return EVP_aes_192_ecb();
  if constexpr (Bits == 256) return EVP_aes_256_ecb();
}

// Padding is added even to input that already fills its blocks, so the last byte of the output is
// always a pad count from 1 to 16. 20 bytes get 12 bytes of value 12 and become 32; 32 bytes get
// 16 and become 48; empty input becomes one block of padding. The input must not lie in the output
// vector, whose storage may move in the resize.
void CopyBufferPaddedPKCS7(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output) {
  std::size_t pad = Block - input.size() % Block;
  output.resize(input.size() + pad);
  std::copy(input.begin(), input.end(), output.begin());
  std::fill(output.begin() + static_cast<std::ptrdiff_t>(input.size()), output.end(), static_cast<std::uint8_t>(pad));
}

void CheckRemovePKCS7Padding(std::vector<std::uint8_t>& output) {
  std::uint8_t pad = output.empty() ? 0 : output.back();
  // The range tests come first because they keep `output.end() - pad` inside the vector. An empty
  // vector gives pad 0 and is refused like any other bad count.
  bool good = pad >= 1 && pad <= Block && pad <= output.size() &&
              std::all_of(output.end() - pad, output.end(), [pad](std::uint8_t b) { return b == pad; });
  if (!good) throw RuntimeErrorWithStackTrace("AES: incorrect PKCS7 padding data");
  output.resize(output.size() - pad);
}

void CheckDecryptLength(std::size_t length) {
  if (length % Block != 0) {
    throw RuntimeErrorWithStackTrace("AES: Encrypted byffer size has to be multiple of " + std::to_string(Block) +
                                     ", got: " + std::to_string(length));
  }
  // Zero passes the multiple-of-16 test, so it needs its own. Encrypted data has at least one
  // block, and ECBDecrypt relies on that when it subtracts Block from the size.
  if (length == 0) throw RuntimeErrorWithStackTrace("AES: Empty buffer cannot be decrypted");
}

}  // namespace

template <std::size_t KeyBits>
class Aes<KeyBits>::Impl {
 public:
  explicit Impl(const Key& key) {
    encrypt_ = EVP_CIPHER_CTX_new();
    decrypt_ = EVP_CIPHER_CTX_new();
    if (!encrypt_ || !decrypt_ || EVP_EncryptInit_ex(encrypt_, EcbCipher<KeyBits>(), nullptr, key.data(), nullptr) != 1 ||
        EVP_DecryptInit_ex(decrypt_, EcbCipher<KeyBits>(), nullptr, key.data(), nullptr) != 1) {
      // The destructor does not run for an object whose constructor throws, so the contexts are
      // freed here.
      Release();
      throw RuntimeErrorWithStackTrace("AES: cannot set up the block cipher");
    }
    // With OpenSSL's own padding on, decryption would hold back the last block and Run would see
    // fewer bytes written than it passed in. The copies made for each Session inherit this
    // setting.
    EVP_CIPHER_CTX_set_padding(encrypt_, 0);
    EVP_CIPHER_CTX_set_padding(decrypt_, 0);
  }
  ~Impl() {
    Release();
    SafeMemZero(iv.data(), iv.size());
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Stores that the compiler may not drop although nothing reads them again.
  static void SafeMemZero(void* data, std::size_t count) {
    volatile std::uint8_t* bytes = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = 0;
  }

  // One operation's own copy of a prepared context, so that operations of several threads never
  // share OpenSSL's working state; the copies and the prepared contexts hold the expanded round
  // keys, which OpenSSL wipes when they are freed.
  class Session {
   public:
    explicit Session(const EVP_CIPHER_CTX* prepared) : context_(EVP_CIPHER_CTX_new()) {
      if (!context_ || EVP_CIPHER_CTX_copy(context_, prepared) != 1) {
        EVP_CIPHER_CTX_free(context_);
        throw RuntimeErrorWithStackTrace("AES: cannot set up the block cipher");
      }
    }
    ~Session() { EVP_CIPHER_CTX_free(context_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Whole blocks, in place.
    void Run(std::uint8_t* data, std::size_t length) {
      while (length > 0) {
        // OpenSSL takes the length as an int, so large buffers go through in pieces. A piece of
        // 2^30 bytes fits an int and is a multiple of 16, so no block is split between two calls.
        int chunk = static_cast<int>(std::min<std::size_t>(length, 1u << 30));
        int written = 0;
        if (EVP_CipherUpdate(context_, data, &written, data, chunk) != 1 || written != chunk) {
          throw RuntimeErrorWithStackTrace("AES: block cipher failed");
        }
        data += chunk;
        length -= static_cast<std::size_t>(chunk);
      }
    }

   private:
    EVP_CIPHER_CTX* context_;
  };

  Session Encryption() const { return Session(encrypt_); }
  Session Decryption() const { return Session(decrypt_); }

  // The chaining value for the next CBC call, in either direction. Encrypting and decrypting in
  // turns on one object therefore needs SetInitializationVector in between.
  Iv iv{};

 private:
  void Release() {
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_CIPHER_CTX_free(decrypt_);
    encrypt_ = decrypt_ = nullptr;
  }

  EVP_CIPHER_CTX* encrypt_ = nullptr;
  EVP_CIPHER_CTX* decrypt_ = nullptr;
};

template <std::size_t KeyBits>
Aes<KeyBits>::Aes(const Key& key) : impl_(std::make_unique<Impl>(key)) {}

template <std::size_t KeyBits>
Aes<KeyBits>::Aes(const Key& key, const Iv& iv) : impl_(std::make_unique<Impl>(key)) {
  impl_->iv = iv;
}

// The move operations and the destructor are defaulted here, where Impl is a complete type. A
// moved-from object has no Impl and may only be destroyed or assigned to.
template <std::size_t KeyBits>
Aes<KeyBits>::Aes(Aes&& other) noexcept = default;

template <std::size_t KeyBits>
Aes<KeyBits>& Aes<KeyBits>::operator=(Aes&& other) noexcept = default;

template <std::size_t KeyBits>
Aes<KeyBits>::~Aes() = default;

template <std::size_t KeyBits>
void Aes<KeyBits>::SetInitializationVector(const Iv& iv) {
  impl_->iv = iv;
}

template <std::size_t KeyBits>
std::vector<std::uint8_t> Aes<KeyBits>::ECBEncrypt(std::span<const std::uint8_t> input) const {
  std::vector<std::uint8_t> output;
  ECBEncrypt(input, output);
  return output;
}

template <std::size_t KeyBits>
void Aes<KeyBits>::ECBEncrypt(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output) const {
  CopyBufferPaddedPKCS7(input, output);
  impl_->Encryption().Run(output.data(), output.size());
}

template <std::size_t KeyBits>
std::vector<std::uint8_t> Aes<KeyBits>::ECBDecrypt(std::span<const std::uint8_t> input) const {
  std::vector<std::uint8_t> output;
  ECBDecrypt(input, output);
  return output;
}

template <std::size_t KeyBits>
void Aes<KeyBits>::ECBDecrypt(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output) const {
  CheckDecryptLength(input.size());
  output.assign(input.begin(), input.end());
  // The padding is checked on the last block before the rest is decrypted.
  std::size_t last = output.size() - Block;
  // ECB blocks do not depend on each other, so the last one can go first. With 48 bytes, `last` is
  // 32: bytes 32 to 47 are decrypted, a pad of 5 shrinks the vector to 43, and the remaining run
  // covers bytes 0 to 31. The padding is at most one block, so those 32 bytes are still there
  // after the shrink.
  auto cipher = impl_->Decryption();
  cipher.Run(output.data() + last, Block);
  CheckRemovePKCS7Padding(output);
  cipher.Run(output.data(), last);
}

template <std::size_t KeyBits>
std::vector<std::uint8_t> Aes<KeyBits>::CBCEncrypt(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> output;
  CBCEncrypt(input, output);
  return output;
}

template <std::size_t KeyBits>
void Aes<KeyBits>::CBCEncrypt(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output) {
  CopyBufferPaddedPKCS7(input, output);
  // The limit applies to the padded size. The largest multiple of 16 below it is 4294967280, so
  // the longest input accepted is 4294967279 bytes, which gets one byte of padding.
  if (output.size() > MaxCbcLength) {
    throw RuntimeErrorWithStackTrace("AES: cannot CBC encrypt buffers larger than " + std::to_string(MaxCbcLength) +
                                     " bytes after padding");
  }
  auto cipher = impl_->Encryption();
  // Points at the IV for the first block and then at the ciphertext block just written in the
  // output. The vector is not resized inside the loop, so the pointer stays valid.
  const std::uint8_t* previous = impl_->iv.data();
  for (std::size_t offset = 0; offset < output.size(); offset += Block) {
    std::uint8_t* block = output.data() + offset;
    for (std::size_t i = 0; i < Block; ++i) block[i] ^= previous[i];
    cipher.Run(block, Block);
    previous = block;
  }
  // The last ciphertext block becomes the IV, so the next call continues the chain. The receiver
  // has to decrypt the messages in the same order, or both sides set the IV before each one.
  std::copy(previous, previous + Block, impl_->iv.begin());
}

template <std::size_t KeyBits>
std::vector<std::uint8_t> Aes<KeyBits>::CBCDecrypt(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> output;
  CBCDecrypt(input, output);
  return output;
}

template <std::size_t KeyBits>
void Aes<KeyBits>::CBCDecrypt(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output) {
  CheckDecryptLength(input.size());
  if (input.size() > MaxCbcLength) {
    throw RuntimeErrorWithStackTrace("AES: cannot CBC decrypt buffers larger than " + std::to_string(MaxCbcLength) +
                                     " bytes");
  }
  output.assign(input.begin(), input.end());
  auto cipher = impl_->Decryption();
  Iv kept{};
  for (std::size_t offset = 0; offset < output.size(); offset += Block) {
    std::uint8_t* block = output.data() + offset;
    // Decrypting in place overwrites the ciphertext block, yet the next block needs it for its
    // XOR, so it is saved first.
    std::copy(block, block + Block, kept.begin());
    cipher.Run(block, Block);
    for (std::size_t i = 0; i < Block; ++i) block[i] ^= impl_->iv[i];
    impl_->iv = kept;
  }
  Impl::SafeMemZero(kept.data(), kept.size());
  // By now the IV has moved on to the last ciphertext block, also when this check throws.
  CheckRemovePKCS7Padding(output);
}

template class Aes<128>;
template class Aes<192>;
template class Aes<256>;

}  // namespace hvx
