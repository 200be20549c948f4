// The verified copy of the running CadroUpdater, asked by a client of another
// user: only a regular file of that user, of the signed entry's size, is
// copied, and a source of any other size is refused before a byte of it is
// read, while other requests go on being served.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <random>

#include "agent/updates/testing/update_testing.h"
#include "updater/tests/elevated_e2e_support.h"

namespace {

using hvx::testing::eventually;
using hvx::testing::read_file;
using hvx::testing::write_file;
using hvx::updater_testing::elevated_updater;
using hvx::updater_testing::json;
using hvx::updater_testing::nobody;
namespace update_testing = hvx::update_testing;

constexpr char copy_path[] = "/internal/elevated/copy_file";

// Each test lays out its files as root, signs a manifest for them, starts the updater and then
// asks for the copy as `nobody`. The helpers chain: user_file gives the bytes, digest_of their
// hash, signed_manifest the text with its signature, and transfer the payload that joins these to
// a source path.
class verified_copy : public elevated_updater {
 protected:
  void SetUp() override {
    elevated_updater::SetUp();
    // A skip in the base's SetUp only returns from that function, so this one has to look for
    // itself before it goes on.
    if (IsSkipped()) return;
    update_testing::install_deployment();
    open_the_way();
  }

  std::filesystem::path updates() const { return local() / "cadro" / "Updates"; }
  std::filesystem::path validation() const { return local() / "cadro" / "Validation"; }

  // Random bytes in a file of the user's.
  std::string user_file(const std::filesystem::path& file, std::size_t size, uid_t owner = nobody) {
    // The seed is the size, so two files of one size hold the same bytes. The tests build on this:
    // a 4096-byte file of another owner matches the good file's digest, and only its owner can be
    // the ground for refusing it.
    std::mt19937 generator(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(generator() & 0xFF);
    write_file(file, bytes);
    EXPECT_EQ(::chown(file.c_str(), owner, owner), 0);
    return bytes;
  }
  // The manifest naming one entry "main", of that size and digest, signed by
  // the deployment's key; (text, signature header).
  static std::pair<std::string, std::string> signed_manifest(const std::string& filename, long long size,
                                                             const std::string& hash) {
    // Size and hash go in as given, unchecked against any file, so a test can sign a false claim,
    // such as 4095 for a file of 4096 bytes.
    json manifest = {{"name", "Loomi 40"},
                     {"main",
                      {{"ver", "1.0.0"},
                       {"url", "https://127.0.0.1/images/main"},
                       {"metadata",
                        {{"filename", filename},
                         {"size", size},
                         {"hash", {{"alg", "SHA_512"}, {"base64", hash}}}}}}}};
    // The signature covers this exact text, indentation included, so the same string must be sent
    // as the body; dumping the JSON again in another layout would break it.
    auto const text = manifest.dump(2);
    return {text, "X-Hvx-Sig: " + update_testing::signing_keys::instance().signature_value(text) + "\r\n"};
  }
  static std::string digest_of(const std::string& bytes, const std::filesystem::path& scratch) {
    write_file(scratch, bytes);
    // The digest is taken from a file, hence the scratch copy, which is removed again so that it
    // isn't left among the test's sources.
    auto const hash = update_testing::openssl_sha512_base64(scratch);
    std::filesystem::remove(scratch);
    return hash;
  }
  static json transfer(const std::filesystem::path& source, const std::string& component,
                       const std::pair<std::string, std::string>& manifest) {
    // The protobuf JSON form of a packed message: "@type" tells the receiver which message the
    // other fields belong to.
    return {{"@type", "type.googleapis.com/hvx.protocol.util.Transfer"},
            {"sourcePath", source.string()},
            {"componentName", component},
            {"manifestHeaders", manifest.second},
            {"manifestBody", manifest.first}};
  }
};

// A 3 GiB sparse file of the user against an entry of 70,000 bytes: refused
// at its size, the staging folder never made; a second client of the user
// on another connection is answered meanwhile.
TEST_F(verified_copy, a_source_of_another_size_is_refused_before_a_byte_is_copied_while_others_are_served) {
  auto const source = root() / "huge.fw";
  {
    auto const content = user_file(source, 70000);
    // Grows the file with a hole: 3 << 30 is 3,221,225,472 bytes, with hardly any disk used, and
    // the LL keeps the shift from overflowing an int. The first 70,000 bytes still match the
    // signed digest, so a copy cut off at the entry's size would pass the hash check; only the
    // size can give this source away.
    ASSERT_EQ(::truncate(source.c_str(), 3LL << 30), 0);
    auto manifest = signed_manifest("main.fw", 70000, digest_of(content, root() / "scratch"));
    start_updater();
    // Whatever the updater makes in its data folder from here on.
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Set after the start, so the folder is there and what start-up made in it isn't counted. The
    // watch also catches an entry that is made and removed again, which the exists() checks at the
    // end would miss. It isn't recursive: only names directly in the folder are reported.
    ASSERT_GE(::inotify_add_watch(watch, (local() / "cadro").c_str(), IN_CREATE | IN_MOVED_TO), 0);

    auto const started = std::chrono::steady_clock::now();
    auto copier = start_client({message("SET", copy_path, transfer(source, "main", manifest))}, nobody);
    // Both clients are started before any answer is collected, so the two requests overlap.
    auto other = start_client({message("GET", "/internal/elevated/autolaunch")}, nobody);
    auto const other_answers = answers_of(*other);
    auto const other_took = std::chrono::steady_clock::now() - started;
    auto const copy_answers = answers_of(*copier);
    auto const copy_took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(copy_answers.size(), 1u) << copier->output();
    EXPECT_EQ(code(copy_answers[0]), "FAULTED");
    EXPECT_EQ(what(copy_answers[0]), "copy_file failure");
    ASSERT_EQ(other_answers.size(), 1u) << other->output();
    EXPECT_EQ(what(other_answers[0]), "wrong format of autolaunch request") << "answered by its own route";
    EXPECT_TRUE(eventually([&] {
      return logged("[elevated] file copy refused: [" + source.string() + "] holds 3221225472 bytes, the entry 70000");
    }));

    char events[4096];
    std::vector<std::string> made;
    // The descriptor is non-blocking: once the queue is drained read() returns -1 and the loop
    // ends instead of waiting for more.
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
      for (char* at = events; at < events + n;) {
        auto const* e = reinterpret_cast<inotify_event*>(at);
        if (e->len > 0) made.emplace_back(e->name);
        // Events vary in length: a fixed header, then `len` bytes of name with its padding.
        // Stepping by the header alone would land inside a name.
        at += sizeof(inotify_event) + e->len;
      }
    }
    ::close(watch);
    for (auto const& name : made) {
      EXPECT_NE(name, "Validation") << "nothing staged";
      EXPECT_NE(name, "Updates");
    }
    EXPECT_FALSE(std::filesystem::exists(validation()));
    EXPECT_FALSE(std::filesystem::exists(updates()));
    // The times are only printed, never compared, so a slow machine can't fail the test.
    std::printf("refused in %lld ms; the other client answered in %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(copy_took).count()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(other_took).count()));
  }
}

// The good copy and every failure of the route, asked by the second user:
// their codes, texts and the lines that tell which step failed.
TEST_F(verified_copy, the_good_copy_and_every_failure_keep_their_codes_and_texts_for_another_user) {
  auto const good = root() / "good.fw";
  auto const bytes = user_file(good, 4096);
  auto const hash = digest_of(bytes, root() / "scratch");
  auto const manifest = signed_manifest("main.fw", 4096, hash);
  auto const changed = root() / "changed.fw";
  std::string one_byte = bytes;
  // Flips one bit and keeps the 4096 bytes, so this file passes the size check and fails only at
  // the hash; the appended one, at 4097, is stopped before that.
  one_byte[100] ^= 1;
  write_file(changed, one_byte);
  ASSERT_EQ(::chown(changed.c_str(), nobody, nobody), 0);
  auto const appended = root() / "appended.fw";
  write_file(appended, bytes + "x");
  ASSERT_EQ(::chown(appended.c_str(), nobody, nobody), 0);
  auto tampered = manifest;
  // The body gains a space while the header keeps the signature of the old text. The JSON means
  // the same, so only the signature can refuse it.
  tampered.first += " ";
  start_updater();

  struct row {
    const char* what;
    json payload;  // null: no payload
    const char* code;
    const char* text;
    std::string line;  // what the updater logs, or empty
  };
  // Each failing row departs from the good request in one respect, so its reply belongs to one
  // step. The last three share the code FAULTED and the text "copy_file failure"; what tells a
  // hash mismatch from a wrong size is the logged line, which for sizes gives both numbers, as
  // 4097 against 4096.
  const row rows[] = {
      {"the signed file", transfer(good, "main", manifest), "SUCCESS", "", ""},
      {"no payload", nullptr, "INVALID_ARG", "copy_file wrong format", ""},
      {"manifest not signed so", transfer(good, "main", tampered), "FAULTED", "copy_file parser failure",
       "Manifest content isn't verified!"},
      {"unknown component", transfer(good, "dsp", manifest), "FAULTED", "copy_file component missing", ""},
      {"file name in a folder", transfer(good, "main", signed_manifest("sub/main.fw", 4096, hash)), "FAULTED",
       "copy_file disallowed file name", ""},
      {"file name in the parent folder", transfer(good, "main", signed_manifest("../main.fw", 4096, hash)),
       "FAULTED", "copy_file disallowed file name", ""},
      {"one byte changed", transfer(changed, "main", manifest), "FAULTED", "copy_file failure",
       "verify_file hash mismatch"},
      {"one byte appended", transfer(appended, "main", manifest), "FAULTED", "copy_file failure",
       "[elevated] file copy refused: [" + appended.string() + "] holds 4097 bytes, the entry 4096"},
      {"size in the manifest wrong", transfer(good, "main", signed_manifest("main.fw", 4095, hash)), "FAULTED",
       "copy_file failure", "[elevated] file copy refused: [" + good.string() + "] holds 4096 bytes, the entry 4095"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.what);
    // Without this the main.fw copied by the first row would still be there, and the rows after it
    // would seem to have copied something.
    std::filesystem::remove_all(updates());
    auto const reply = ask("SET", copy_path, r.payload, nobody);
    EXPECT_EQ(code(reply), r.code) << reply.dump();
    EXPECT_EQ(what(reply), r.text);
    bool const copied = std::string(r.code) == "SUCCESS";
    EXPECT_EQ(std::filesystem::exists(updates() / "main.fw"), copied);
    if (copied) {
      EXPECT_EQ(read_file(updates() / "main.fw"), bytes);
    }
    // Holds for success as well as failure: the staging folder mustn't outlive a request.
    EXPECT_FALSE(std::filesystem::exists(validation()));
    if (!r.line.empty()) {
      EXPECT_TRUE(eventually([&] { return logged(r.line); }));
    }
  }
}

// What the user names as the source is looked at before anything reads it:
// a FIFO, a device, a link, a folder, root's file and another user's are
// refused, with one text for all, and never opened for reading; the user's
// own file is, through the descriptor that was looked at.
TEST_F(verified_copy, only_a_regular_file_of_the_asking_user_is_ever_opened_for_reading) {
  auto const good = root() / "good.fw";
  auto const bytes = user_file(good, 4096);
  auto const manifest = signed_manifest("main.fw", 4096, digest_of(bytes, root() / "scratch"));
  auto const fifo = root() / "fifo.fw";
  // Opening a FIFO for reading blocks until a writer comes, and none ever does here, so an updater
  // that opened it in the plain way would hang instead of answering.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chown(fifo.c_str(), nobody, nobody), 0);
  auto const link = root() / "link.fw";
  std::filesystem::create_symlink(good, link);
  // lchown changes the link itself, where chown would follow it to good.fw. The link is then the
  // user's own and leads to a file that would be accepted, so being a link is all that is left to
  // refuse.
  ASSERT_EQ(::lchown(link.c_str(), nobody, nobody), 0);
  auto const folder = root() / "folder.fw";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
  auto const roots = root() / "root-only.fw";
  // Same size and so the same bytes as good.fw: it would pass the size and hash checks, and the
  // owner alone is wrong. The same goes for the file of `nobody - 1` below, who is neither root
  // nor the asking user.
  user_file(roots, 4096, 0);
  ::chmod(roots.c_str(), 0600);
  auto const others = root() / "others.fw";
  user_file(others, 4096, nobody - 1);
  // The probed start is what read_opens_of relies on for its record of opens.
  start_probed_updater();

  for (auto const& source : {fifo, std::filesystem::path("/dev/zero"), link, folder, roots, others}) {
    SCOPED_TRACE(source);
    auto const reply = ask("SET", copy_path, transfer(source, "main", manifest), nobody);
    EXPECT_EQ(code(reply), "FAULTED") << reply.dump();
    EXPECT_EQ(what(reply), "copy_file failure");
    // The line carries the source's path, so a line from an earlier round can't satisfy a later
    // one.
    EXPECT_TRUE(eventually(
        [&] { return logged("fs::copy failure [" + source.string() + "] [] [not a regular file of the asking user]"); }));
    EXPECT_EQ(read_opens_of(source), std::vector<std::string>{});
  }
  // Has to come before the good copy below, whose own open of this file would be counted.
  EXPECT_EQ(read_opens_of(good), std::vector<std::string>{}) << "not through the link either";
  EXPECT_FALSE(std::filesystem::exists(updates()));

  auto const reply = ask("SET", copy_path, transfer(good, "main", manifest), nobody);
  ASSERT_EQ(code(reply), "SUCCESS") << reply.dump();
  EXPECT_EQ(read_file(updates() / "main.fw"), bytes);
  auto const reads = read_opens_of(good);
  ASSERT_EQ(reads.size(), 1u) << "the probe sees the one read open";
  // The file is opened again through the descriptor already checked and not by its name, so
  // putting another file at that name after the check can't change what is read.
  EXPECT_NE(reads[0].find("/proc/self/fd/"), std::string::npos) << reads[0];
}

// Another user's entries at the names the copy works by, in the data folder and in root's
// updates folder: each is removed and said, nothing of theirs is opened or followed, and the copy
// lands as root's file in root's own updates folder, the validation folder gone.
TEST_F(verified_copy, another_users_entries_at_the_copys_names_are_removed_and_the_copy_lands_in_roots_own_folder) {
  auto const good = root() / "good.fw";
  auto const bytes = user_file(good, 4096);
  auto const manifest = signed_manifest("main.fw", 4096, digest_of(bytes, root() / "scratch"));
  // Root's own things, to which the planted links lead. Following a link would leave main.fw in
  // the folder or overwrite the file; both are compared after every row.
  auto const victim = root() / "victim";
  write_file(victim / "kept", "root's\n");
  auto const victim_file = root() / "victim.fw";
  write_file(victim_file, "root's file\n");
  auto const file = updates() / "main.fw";
  auto const removed = [](const std::filesystem::path& p, const char* kind, const char* in) {
    // For the first row this gives "uid 65534's FIFO <path> in the suite's data folder is
    // removed".
    return "uid 65534's " + std::string(kind) + " " + p.string() + " in " + in + " is removed";
  };
  auto const roots_updates = [&] {
    // The folder is root's but open to all, so only the entry inside it is foreign. The mode is
    // set by a separate chmod because the umask may take bits from a folder as it is created.
    std::filesystem::create_directories(updates());
    ::chmod(updates().c_str(), 0777);
  };
  struct row {
    const char* what;
    // A function and not a finished state, since each row's entry can be planted only after the
    // leftovers of the row before are cleared.
    std::function<void()> plant;
    std::string said;
  };
  row const rows[] = {
      {"a FIFO at the validation folder's name", [&] { plant_fifo(validation()); },
       removed(validation(), "FIFO", "the suite's data folder")},
      {"a link at the validation folder's name to a folder of root's", [&] { plant_link(validation(), victim); },
       removed(validation(), "link", "the suite's data folder")},
      {"a link at the updates folder's name to a folder of root's", [&] { plant_link(updates(), victim); },
       removed(updates(), "link", "the suite's data folder")},
      {"a folder of theirs at the updates folder's name", [&] { plant_folder(updates()); },
       removed(updates(), "folder", "the suite's data folder")},
      {"a FIFO at the file's name in root's updates folder that others could write",
       [&] {
         roots_updates();
         plant_fifo(file);
       },
       removed(file, "FIFO", "the updates folder")},
      {"a link at the file's name to a file of root's",
       [&] {
         roots_updates();
         plant_link(file, victim_file);
       },
       removed(file, "link", "the updates folder")},
  };
  start_updater();
  for (auto const& r : rows) {
    SCOPED_TRACE(r.what);
    // remove_all takes away a link itself and never what it points to, so the victim folder
    // survives this clearing too.
    std::filesystem::remove_all(updates());
    std::filesystem::remove_all(validation());
    r.plant();
    auto const reply = ask("SET", copy_path, transfer(good, "main", manifest), nobody);
    EXPECT_EQ(code(reply), "SUCCESS") << reply.dump();
    EXPECT_TRUE(is_folder(updates()));
    EXPECT_EQ(entry_owner(updates()), 0u);
    // 022 are the write bits of group and others. For the rows that open the folder with 0777 the
    // updater must have taken them away: 0777 & 022 is 022, while 0755 & 022 is 0.
    EXPECT_EQ(mode_of(updates()) & 022, 0u) << "no one else may write it";
    EXPECT_TRUE(is_regular(file));
    EXPECT_EQ(entry_owner(file), 0u);
    EXPECT_EQ(read_file(file), bytes);
    // An owner of -1 stands for no entry at all.
    EXPECT_EQ(entry_owner(validation()), static_cast<uid_t>(-1)) << "nothing stands at the validation folder's name";
    // The exact listing, not just the kept file: a copy made through a planted link would show up
    // as a second name.
    EXPECT_EQ(tree_of(victim), std::vector<std::string>{"kept"});
    EXPECT_EQ(read_file(victim / "kept"), "root's\n");
    EXPECT_EQ(read_file(victim_file), "root's file\n");
    EXPECT_TRUE(eventually([&] { return logged(r.said); })) << r.said;
  }
}

}  // namespace
