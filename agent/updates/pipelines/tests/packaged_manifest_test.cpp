// Packages made by python's zipfile and the scramble tool, and files moved into
// the protected folder by the real CadroUpdater over its service link.
#include "agent/updates/pipelines/packaged_manifest.h"

#include "agent/updates/manifest/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "agent/updates/pipelines/tests/pipeline_test_support.h"
#include "common/ipc/router.h"
#include "platform/files.h"
#include "proto/hvx/protocol/util.pb.h"

namespace {

using namespace hvx::pipeline;
using hvx::protocol::Result;
using hvx::testing::read_file;
using hvx::testing::write_file;
using nlohmann::json;
using ::testing::HasSubstr;

// Builds packages and signed manifests, and checks what lands in the updates folder, what the
// updater answers and what is logged. One path goes through packages: load_packaged_manifest fills
// a memory_download, which extract_packaged_binaries then needs in order to move the named
// members. The other skips the package and hands the updater a source path, a component name and
// the manifest's headers and body, either through copy() or through move_to_protected_folder. The
// tests share one updates folder per fixture and clear it between cases, so that an earlier
// main.fw cannot pass for a new one.
class packages : public hvx::pipeline_testing::pipeline_test {
 protected:
  // Lists what is left in the user's temp folder under names starting with "extract-". A folder
  // that cannot be opened gives an empty list and no exception, because of the error code.
  std::vector<std::filesystem::path> leftovers() {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(hvx::platform::user_temp_folder(), ec)) {
      if (e.path().filename().string().rfind("extract-", 0) == 0) files.push_back(e.path());
    }
    return files;
  }
  // A copy request straight to the updater, as the pipelines send it.
  std::pair<int, std::string> copy(const std::string& source, const std::string& component,
                                   const std::string& headers, const std::string& body) {
    // Nothing is checked on this side: the updater's code and text come back as they are, so that
    // tests can compare refusals word for word. The reply may be read only after wait().
    hvx::protocol::util::Transfer t;
    t.set_source_path(source);
    t.set_component_name(component);
    t.set_manifest_headers(headers);
    t.set_manifest_body(body);
    auto r = hvx::router::set(copy_file_path, t);
    r->wait();
    return {r->message().result().code(), r->message().result().what()};
  }
};

TEST_F(packages, a_package_reads_as_a_downloaded_manifest_and_a_default_package_is_marked) {
  json manifest = {{"name", "Loomi 40"}, {"ver", "1.0.0"}};
  write_package("Loomi 40", manifest, {{"main", "image"}});
  write_package("Loomi 40.default", manifest, {});
  write_package("Odd.default.default", manifest, {});
  memory_download user;
  ASSERT_TRUE(load_packaged_manifest((hvx::util::paths::administration_folder() / "Loomi 40").string(), user));
  // A user package reports 200, like a successful HTTP answer; the .default packages below report
  // 250, which is how later code can tell them apart.
  EXPECT_EQ(user.code, 200);
  // The text must come back byte for byte, indentation included, because the signature covers
  // exactly this text.
  EXPECT_EQ(user.content, manifest.dump(2));
  // The signature is put into the form of a downloaded header line, so parse_manifest takes a
  // packaged manifest and a downloaded one alike.
  EXPECT_EQ(user.headers.rfind("X-Hvx-Sig: signature=", 0), 0u) << user.headers;
  EXPECT_TRUE(user.headers.ends_with(",algorithm=rsa_pkcs1-pss_sha512\n")) << user.headers;
  hvx::updates::manifest_info parsed;
  EXPECT_TRUE(hvx::updates::parse_manifest(user.headers, user.content, parsed));

  // The second name shows that the ending decides, even when the rest of the name contains
  // .default too.
  for (const char* name : {"Loomi 40.default", "Odd.default.default"}) {
    memory_download fallback;
    ASSERT_TRUE(load_packaged_manifest((hvx::util::paths::administration_folder() / name).string(), fallback));
    EXPECT_EQ(fallback.code, 250) << name;
  }
  memory_download missing;
  EXPECT_FALSE(load_packaged_manifest((hvx::util::paths::administration_folder() / "Other").string(), missing));
}

TEST_F(packages, a_package_without_its_signature_or_not_a_zip_is_refused) {
  // Calls the lower-level helper with a bare member list, so the archive itself is sound and lacks
  // only a signature.
  hvx::update_testing::write_package(hvx::util::paths::administration_folder() / "NoSig",
                                     {{"manifest.json", "{}"}, {"main", "x"}});
  memory_download d;
  EXPECT_FALSE(load_packaged_manifest((hvx::util::paths::administration_folder() / "NoSig").string(), d));
  // Not scrambled: the unscrambled bytes are no archive.
  write_file(hvx::util::paths::administration_folder() / "Plain", "PK\3\4 not scrambled");
  EXPECT_FALSE(load_packaged_manifest((hvx::util::paths::administration_folder() / "Plain").string(), d));
  // The log line shows that the failure came from unzipping and not, say, from a file that could
  // not be found.
  EXPECT_TRUE(logged("Manifest unzip exception [find_central_header: Failed to find zip header]"));
}

TEST_F(packages, members_are_moved_into_updates_through_one_private_file_that_is_gone_afterwards) {
  auto main = make_image("main", 50000, 1);
  auto audio = make_image("audio", 20000, 2);
  json manifest = {{"name", "Loomi 40"}, {"ver", "1.0.0"}, {"main", entry(main, "1.0.0")},
                   {"audio", entry(audio, "1.0.0")}};
  write_package("Loomi 40", manifest, {{"main", main.bytes}, {"audio", audio.bytes}});
  memory_download d;
  const auto package = (hvx::util::paths::administration_folder() / "Loomi 40").string();
  ASSERT_TRUE(load_packaged_manifest(package, d));

  EXPECT_TRUE(extract_packaged_binaries(package, d, {"main", "audio"}));
  EXPECT_EQ(hvx::update_testing::openssl_sha512_base64(updates() / "main.fw"), main.hash);
  EXPECT_EQ(hvx::update_testing::openssl_sha512_base64(updates() / "audio.fw"), audio.hash);
  EXPECT_TRUE(leftovers().empty());
  // The updater's validation folder must not outlast a copy, just as the private file must not.
  EXPECT_FALSE(std::filesystem::exists(hvx::util::paths::validation_folder()));

  // Clears the first round's files, which would otherwise satisfy or spoil the checks on main.fw
  // and audio.fw below. The updater creates the folder again when it needs it.
  std::filesystem::remove_all(updates());
  // Members are moved in the order given and the first failure ends the run. With main, dsp,
  // audio, main lands, dsp is missing and audio is not reached, although the package holds it.
  // What was moved before is not taken back.
  EXPECT_FALSE(extract_packaged_binaries(package, d, {"main", "dsp", "audio"}));
  EXPECT_TRUE(logged("Missing component [dsp]"));
  EXPECT_TRUE(std::filesystem::exists(updates() / "main.fw")) << "moved before the missing one";
  EXPECT_FALSE(std::filesystem::exists(updates() / "audio.fw"));
  EXPECT_TRUE(leftovers().empty());

  // An empty list of members is a success with nothing to move.
  EXPECT_TRUE(extract_packaged_binaries(package, d, {}));
  // The manifest in d is valid, but the package is opened again for the members, so a path that
  // leads nowhere fails.
  EXPECT_FALSE(extract_packaged_binaries(package + ".absent", d, {"main"}));
}

// A member is taken out only up to the size its manifest entry gives: a larger one (or one
// the manifest does not size) is a zip error, and nothing of it reaches the updater.
TEST_F(packages, an_image_larger_than_its_manifest_entry_is_not_taken_out) {
  auto main = make_image("main", 50000, 1);
  auto audio = make_image("audio", 20000, 2);
  json manifest = {{"name", "Loomi 40"}, {"ver", "1.0.0"}, {"main", entry(main, "1.0.0")},
                   {"audio", entry(audio, "1.0.0")}};
  // One byte less than the 20000 the image has. It is set before the package is written, so the
  // signed manifest itself carries the wrong size.
  manifest["audio"]["metadata"]["size"] = 19999;
  // The manifest has no entry for extra, so its limit is 0 and even its single byte is too much.
  write_package("Loomi 40", manifest, {{"main", main.bytes}, {"audio", audio.bytes}, {"extra", "x"}});
  memory_download d;
  const auto package = (hvx::util::paths::administration_folder() / "Loomi 40").string();
  ASSERT_TRUE(load_packaged_manifest(package, d));

  EXPECT_FALSE(extract_packaged_binaries(package, d, {"main", "audio"}));
  EXPECT_TRUE(logged("Binary unzip exception [uncompress_data: member exceeds its limit of 19999 bytes]"));
  EXPECT_TRUE(std::filesystem::exists(updates() / "main.fw")) << "moved before the larger one";
  EXPECT_FALSE(std::filesystem::exists(updates() / "audio.fw"));
  EXPECT_FALSE(extract_packaged_binaries(package, d, {"extra"}));
  EXPECT_TRUE(logged("Binary unzip exception [uncompress_data: member exceeds its limit of 0 bytes]"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(packages, the_updater_takes_only_what_the_signed_manifest_names) {
  auto image = make_image("main", 4096, 3);
  json good = {{"name", "Loomi 40"}, {"main", entry(image, "1.0.0")}};
  json wrong_size = good;
  // The image has 4096 bytes, so the entry is one short.
  wrong_size["main"]["metadata"]["size"] = 4095;
  json sub_folder = good;
  sub_folder["main"]["metadata"]["filename"] = "sub/main.fw";
  json parent = good;
  parent["main"]["metadata"]["filename"] = "../main.fw";
  json dot_dot = good;
  dot_dot["main"]["metadata"]["filename"] = "..";
  // 4097 bytes against an entry of 4096: the size gives it away before any hash is needed.
  std::string appended = image.bytes + "x";
  std::string one_byte = image.bytes;
  // Flips one bit and keeps the length at 4096, so the size check passes and only the hash can
  // catch it.
  one_byte[100] ^= 1;

  struct row {
    const char* what;
    json manifest;
    std::string content;
    std::string component;
    // Despite its name, the signature stays as it is; a blank is added to the manifest text after
    // signing.
    bool tamper_signature;
    int code;
    // The exact answer, which is empty on success.
    const char* text;
    const char* updater_line;  // a line the updater logs, or null
  };
  // The answers tell the stages apart: parser failure for the manifest, component missing for the
  // lookup, disallowed file name for the target. Trouble with the source or its content is always
  // the plain "copy_file failure", so those rows also name a log line that gives the cause.
  const row rows[] = {
      {"the signed file", good, image.bytes, "main", false, Result::SUCCESS, "", nullptr},
      {"one byte changed", good, one_byte, "main", false, Result::FAULTED, "copy_file failure",
       "verify_file hash mismatch"},
      // A source of another size than the entry's is refused before it is copied.
      {"one byte appended", good, appended, "main", false, Result::FAULTED, "copy_file failure",
       "holds 4097 bytes, the entry 4096"},
      {"size in the manifest wrong", wrong_size, image.bytes, "main", false, Result::FAULTED, "copy_file failure",
       "holds 4096 bytes, the entry 4095"},
      {"unknown component", good, image.bytes, "dsp", false, Result::FAULTED, "copy_file component missing", nullptr},
      {"file name in a folder", sub_folder, image.bytes, "main", false, Result::FAULTED,
       "copy_file disallowed file name", nullptr},
      {"file name in the parent folder", parent, image.bytes, "main", false, Result::FAULTED,
       "copy_file disallowed file name", nullptr},
      {"file name of the parent folder", dot_dot, image.bytes, "main", false, Result::FAULTED,
       "copy_file disallowed file name", nullptr},
      {"manifest not signed so", good, image.bytes, "main", true, Result::FAULTED, "copy_file parser failure",
       "Manifest content isn't verified! Algorithm rsa_pkcs1-pss_sha512"},
  };
  for (const auto& r : rows) {
    std::filesystem::remove_all(updates());
    auto [text, signature] = sign(r.manifest);
    if (r.tamper_signature) text += " ";
    const auto source = root() / "download";
    write_file(source, r.content);
    // Has the shape of a raw HTTP header, with its name and line end.
    auto [code, answer] = copy(source.string(), r.component, "X-Hvx-Sig: " + signature + "\r\n", text);
    EXPECT_EQ(code, r.code) << r.what;
    EXPECT_EQ(answer, r.text) << r.what;
    // Works in both directions: the file must exist after a success and must not after a refusal.
    EXPECT_EQ(std::filesystem::exists(updates() / "main.fw"), r.code == Result::SUCCESS) << r.what;
    EXPECT_FALSE(std::filesystem::exists(hvx::util::paths::validation_folder())) << r.what;
    // Looks outside updates as well, for the row whose file name climbs out with "../".
    EXPECT_FALSE(std::filesystem::exists(hvx::util::paths::shared_data_folder() / "main.fw")) << r.what;
    if (r.updater_line) {
      // The updater's log may arrive later than its answer, so it is polled and not read once.
      EXPECT_TRUE(hvx::testing::eventually([&] { return link_->updater_log().find(r.updater_line) != std::string::npos; }))
          << r.what;
    }
  }

  // The route decides the payload's type; a request without one is refused.
  auto wrong = hvx::router::set(copy_file_path);
  wrong->wait();
  EXPECT_EQ(wrong->message().result().code(), Result::INVALID_ARG);
  EXPECT_EQ(wrong->message().result().what(), "copy_file wrong format");
}

// The updater opens the source once, without following a link or blocking,
// and takes only a regular file of the user who asked (here root, this
// process): what it checked is what lands.
TEST_F(packages, the_updater_copies_only_a_regular_file_of_the_asking_user_through_the_descriptor_it_checked) {
  auto image = make_image("main", 4096, 5);
  auto [text, signature] = sign(json{{"name", "Loomi 40"}, {"main", entry(image, "1.0.0")}});
  const std::string headers = "X-Hvx-Sig: " + signature + "\r\n";
  const auto secret = root() / "root-only";
  // Holds the very bytes the manifest describes, so size and hash would both pass; a refusal of
  // the link can only come from its being a link.
  write_file(secret, image.bytes);
  ::chmod(secret.c_str(), 0600);
  const auto link = root() / "link.fw";
  std::filesystem::create_symlink(secret, link);
  const auto fifo = root() / "fifo.fw";
  // Nobody writes to this pipe, so an open that blocks would hang the updater here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const auto others = root() / "others.fw";
  write_file(others, image.bytes);
  const auto folder = root() / "folder.fw";
  std::filesystem::create_directories(folder);
  // /dev/zero never reaches an end, so it must be turned away for its type before reading starts.
  std::vector<std::filesystem::path> refused{link, fifo, "/dev/zero", folder};
  // Another user's file: only root can give one away.
  if (::geteuid() == 0 && ::chown(others.c_str(), 65534, 65534) == 0) refused.push_back(others);

  for (const auto& source : refused) {
    std::filesystem::remove_all(updates());
    auto [code, answer] = copy(source.string(), "main", headers, text);
    EXPECT_EQ(code, Result::FAULTED) << source;
    EXPECT_EQ(answer, "copy_file failure") << source;
    EXPECT_FALSE(std::filesystem::exists(updates() / "main.fw")) << source;
    EXPECT_FALSE(std::filesystem::exists(hvx::util::paths::validation_folder())) << source;
  }

  // A good file and a link to the same bytes take turns at the source path
  // while the copies run: only the file ever lands, and the folders keep
  // their modes.
  const auto good = root() / "good.fw";
  write_file(good, image.bytes);
  const auto source = root() / "swapped.fw";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // The next entry is made under a side name and then renamed over the source. A rename replaces
    // its target in one step, so once the first is done a copy finds either the file or the link,
    // never a gap.
    const auto staging = root() / "swap.tmp";
    for (bool use_link = false; !stop.load(); use_link = !use_link) {
      // Errors go into the code, since an exception leaving this thread would end the whole test
      // process.
      std::error_code ec;
      std::filesystem::remove(staging, ec);
      if (use_link) {
        std::filesystem::create_symlink(secret, staging, ec);
      } else {
        // To the updater a hard link is the regular file itself, with the same owner and bytes as
        // good.fw.
        std::filesystem::create_hard_link(good, staging, ec);
      }
      std::filesystem::rename(staging, source, ec);
    }
  });
  // Only counted and printed: how often the file is met depends on scheduling, so no number could
  // be expected.
  int landed = 0;
  for (int i = 0; i < 100; ++i) {
    std::filesystem::remove_all(updates());
    auto [code, answer] = copy(source.string(), "main", headers, text);
    if (code == Result::SUCCESS) {
      ++landed;
      struct stat st {};
      // lstat and not stat, as stat would follow a link that had landed and report the file behind
      // it.
      ASSERT_EQ(::lstat((updates() / "main.fw").c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(read_file(updates() / "main.fw"), image.bytes);
    } else {
      EXPECT_EQ(answer, "copy_file failure");
      // A refused copy must leave nothing behind, whichever moment the swap hit.
      EXPECT_FALSE(std::filesystem::exists(updates() / "main.fw"));
    }
  }
  // Has to come before join, or the swapper would loop forever and join would not return.
  stop = true;
  swapper.join();
  std::printf("%d of 100 copies found the file, the others the link\n", landed);

  std::filesystem::remove_all(updates());
  // With the swapping over, this copy must succeed, so the test does not depend on a lucky hit in
  // the loop.
  auto [code, answer] = copy(good.string(), "main", headers, text);
  ASSERT_EQ(code, Result::SUCCESS) << answer;
  struct stat st {};
  ASSERT_EQ(::stat(updates().c_str(), &st), 0);
  // The mask drops the file type but keeps setuid, setgid and sticky beside the permissions, so
  // 0755 also means that none of those three is set. Only the owner, root, can write here.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(read_file(updates() / "main.fw"), image.bytes);
}

TEST_F(packages, a_refused_move_still_removes_the_source_file) {
  auto image = make_image("main", 1000, 4);
  auto [text, signature] = sign(json{{"name", "n"}, {"main", entry(image, "1")}});
  const auto source = root() / "downloaded";
  // Eight bytes where the entry describes 1000, so the updater refuses the file.
  write_file(source, "tampered");
  EXPECT_FALSE(move_to_protected_folder(source.string(), "main", "X-Hvx-Sig: " + signature, text));
  EXPECT_TRUE(logged("Moving [" + source.string() + "] to a protected directory"));
  EXPECT_TRUE(logged("File move failure"));
  // The source is gone after a failure too, so a caller cannot retry with the same file; the test
  // has to write it anew below.
  EXPECT_FALSE(std::filesystem::exists(source));

  write_file(source, image.bytes);
  // Same headers and text as in the refused call: only the content of the source decides. The
  // header has no line end here, unlike in the direct copies, and is accepted all the same.
  EXPECT_TRUE(move_to_protected_folder(source.string(), "main", "X-Hvx-Sig: " + signature, text));
  EXPECT_TRUE(logged("File moved successfully"));
  EXPECT_FALSE(std::filesystem::exists(source));
  EXPECT_EQ(read_file(updates() / "main.fw"), image.bytes);
}

}  // namespace
