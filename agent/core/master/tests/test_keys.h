// The service's encryption key pair for tests, made by openssl in a private
// temporary folder that the suite removes again.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/testing/cadro_root_test.h"

namespace hvx::master_testing {

struct test_key_pair {
    std::filesystem::path folder;
    std::filesystem::path private_key() const { return folder / "enc.pem"; }
    std::filesystem::path public_key() const { return folder / "enc.pub.pem"; }

    // RSA-2048; false when openssl failed.
    bool make() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cadro-keys-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return false;
        folder = pattern;
        return hvx::testing::run_command("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                                         private_key().string() + " 2>/dev/null && openssl pkey -in " +
                                         private_key().string() + " -pubout -out " + public_key().string())
                   .status == 0;
    }
    void remove() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
    // The openssl pkeyutl decryption (OAEP, SHA-1) of a Base64 ciphertext.
    hvx::testing::command_result decrypt(std::string const& ciphertext_base64, std::filesystem::path const& scratch) const {
        hvx::testing::write_file(scratch, ciphertext_base64);
        return hvx::testing::run_command("base64 -d " + scratch.string() + " | openssl pkeyutl -decrypt -inkey " +
                                         private_key().string() +
                                         " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1");
    }
};

}  // namespace hvx::master_testing
