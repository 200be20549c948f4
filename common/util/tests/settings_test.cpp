// The settings stores through their real files: exact file bytes, recovery
// from broken files, safety against killed and concurrent writers, the
// encrypted and administrator stores and the export.
#include "common/util/settings.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <fstream>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "common/testing/descriptors_used_up.h"
#include "common/util/keychain.h"
#include "common/util/paths.h"

namespace {

using namespace std::chrono_literals;
using hvx::testing::cadro_root_test;
using hvx::testing::log_capture;
using hvx::testing::read_file;
using hvx::testing::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using nlohmann::json;
namespace paths = hvx::util::paths;
namespace keychain = hvx::util::keychain;

// Drives the cleartext, encrypted and administrator stores through create(), their getters and
// setters and release(), and compares what is left on disk with the expected content. The fixture
// opens a log capture before each test and releases all three stores after it, so that no store
// carries its state into the next test. A release() followed by create() inside a test makes the
// store read its file again. Several tests fork children that save until they finish or are
// killed, because the file and its lock are shared between processes. Refusals are seen through
// the captured error lines.
class settings_test : public cadro_root_test {
 protected:
  // The base class goes first because the log capture needs root().
  void SetUp() override {
    cadro_root_test::SetUp();
    log_ = std::make_unique<log_capture>(root() / "logs");
  }
  // Undoes SetUp in reverse: the stores go while the log can still take their messages, and the
  // log goes before the base class ends. It also runs after tests that released a store themselves
  // or made none, so release() has to bear that.
  void TearDown() override {
    hvx::admin_settings::release();
    hvx::encrypted_settings::release();
    hvx::cleartext_settings::release();
    log_.reset();
    cadro_root_test::TearDown();
  }

  std::string settings_json() const { return read_file(paths::cleartext_settings_file()); }
  // Gives the message part of each captured line that starts with "Error". The search for a space
  // begins at index 28, which skips the spaces in the front part of the line. Without a space from
  // there on, find() gives npos, npos + 1 wraps to 0 and the whole line is returned.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& line : log_->lines()) {
      if (line.rfind("Error", 0) == 0) out.push_back(line.substr(line.find(' ', 28) + 1));
    }
    return out;
  }
  // Works on its own copy of the text, which the keychain call changes in place. A failed call
  // marks the test as failed but still returns the text, so later checks may fail as well.
  std::string encrypt(std::string text) {
    EXPECT_TRUE(keychain::encrypt_settings_text(text));
    return text;
  }
  std::string decrypt(std::string text) {
    EXPECT_TRUE(keychain::decrypt_settings_text(text));
    return text;
  }
  // A directory iterator gives names in no set order, so they are sorted to let ElementsAre
  // compare them. The iterator throws when the folder does not exist, so a store or a test must
  // have made it first.
  std::vector<std::string> settings_folder_names() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(paths::shared_settings_folder())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Held by pointer so that the capture can start after the base SetUp and end before the base
  // TearDown.
  std::unique_ptr<log_capture> log_;
};

TEST_F(settings_test, a_fresh_install_starts_empty_and_the_first_change_writes_one_member) {
  auto& clear = *hvx::cleartext_settings::create();
  auto& admin = *hvx::admin_settings::create();
  // With no file the document is null, not an empty object; clear() further down leaves "{}"
  // instead.
  EXPECT_TRUE(clear.get_all().is_null());
  EXPECT_TRUE(admin.get_bool("autostart", true));
  EXPECT_TRUE(hvx::util::autostart_enabled());
  clear.set_bool("alwaysUpdateAvailable", true);
  EXPECT_EQ(settings_json(), "{\n  \"alwaysUpdateAvailable\": true\n}");
  EXPECT_TRUE(hvx::util::always_update_available());
  // Only the file and its lock: no temporary file stays behind.
  EXPECT_THAT(settings_folder_names(), ElementsAre("settings.json", "settings.json.lock"));
}

TEST_F(settings_test, files_hold_sorted_two_space_json_with_raw_utf8_and_no_final_line_feed) {
  auto& clear = *hvx::cleartext_settings::create();
  clear.set_string("language", "de-DE,en");
  clear.set_int("syncReportIntervalInMinutes", 180);
  clear.set_double("ratio", 0.5);
  // The object is given with name before id and is expected with id first, so members are sorted
  // at every depth. "Zeta", set last, comes first in the file because the order goes by bytes and
  // 'Z' (0x5A) is below 'd' (0x64).
  clear.set_json("devices", json::array({json{{"name", "Grüße"}, {"id", 7}}}));
  clear.set_string("Zeta", std::string("z"));
  EXPECT_EQ(settings_json(),
            "{\n"
            "  \"Zeta\": \"z\",\n"
            "  \"devices\": [\n"
            "    {\n"
            "      \"id\": 7,\n"
            "      \"name\": \"Grüße\"\n"
            "    }\n"
            "  ],\n"
            "  \"language\": \"de-DE,en\",\n"
            "  \"ratio\": 0.5,\n"
            "  \"syncReportIntervalInMinutes\": 180\n"
            "}");
  // A key that is not there gives a member with the value null, not an empty text or an error.
  EXPECT_EQ(clear.get_json_text("eqPresets"), "{\n  \"eqPresets\": null\n}");
  EXPECT_EQ(clear.get_json_text("ratio"), "{\n  \"ratio\": 0.5\n}");
}

TEST_F(settings_test, getters_give_the_default_for_other_types) {
  // One member for each JSON type under test. 3.0 is stored as a floating-point number and 3 as an
  // integer, and neither getter converts the other's type. The value of "u" is 2^64 - 1, all 64
  // bits set, which reads as -1 once it is signed.
  write_file(paths::cleartext_settings_file(), R"({"f": 3.0, "i": 3, "u": 18446744073709551615, "s": "x", "b": false})");
  auto& clear = *hvx::cleartext_settings::create();
  EXPECT_EQ(clear.get_int("f", -1), -1);
  EXPECT_EQ(clear.get_double("i", -1.0), -1.0);
  EXPECT_EQ(clear.get_int("i", -1), 3);
  EXPECT_EQ(clear.get_double("f", -1.0), 3.0);
  EXPECT_EQ(clear.get_int("u", 0), -1);  // an unsigned JSON integer counts, cast to 64-bit signed
  EXPECT_EQ(clear.get_string("b", "d"), "d");
  EXPECT_FALSE(clear.get_bool("b", true));
  EXPECT_TRUE(clear.get("missing").is_null());
}

// Each unreadable file takes a name of its own beside the new one: a later one replaces none kept
// before, so what only the first held is still there after the second.
TEST_F(settings_test, broken_settings_files_are_kept_aside_each_under_its_own_name) {
  // The brackets match, so this text is well-formed JSON and is refused for its depth alone:
  // 100000 nested arrays against a limit of 64 levels.
  const std::string deep = "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  // In order: a comment, a text cut short, an empty file, a trailing comma and the deep nesting.
  // An empty file thus counts as unreadable, unlike a missing one.
  const std::string broken[] = {"{\"a\": 1 /* comment */}", "{\"a\": 1, \"b\"", "", "{\"a\": 1,}", deep};
  const std::filesystem::path folder = paths::shared_settings_folder();
  const std::filesystem::path kept[] = {folder / "settings.json.bad", folder / "settings.json.bad.1",
                                        folder / "settings.json.bad.2", folder / "settings.json.bad.3",
                                        folder / "settings.json.bad.4"};
  for (std::size_t i = 0; i < std::size(broken); ++i) {
    SCOPED_TRACE(broken[i].substr(0, 40));
    write_file(paths::cleartext_settings_file(), broken[i]);
    auto* clear = hvx::cleartext_settings::create();
    EXPECT_TRUE(clear->get_all().is_null());
    // create() itself moves the broken file away, before any change is made.
    EXPECT_FALSE(std::filesystem::exists(paths::cleartext_settings_file()));
    clear->set_string("new", "value");
    EXPECT_EQ(settings_json(), "{\n  \"new\": \"value\"\n}");
    // In round i the copies 0 to i are all read again. In round 2, for example, .bad, .bad.1 and
    // .bad.2 must hold the first three texts, so a new copy that took a used name would show at
    // once.
    for (std::size_t j = 0; j <= i; ++j) EXPECT_EQ(read_file(kept[j]), broken[j]) << "every earlier copy stands";
    // Lets the create() of the next round read the next broken file instead of going on with this
    // store.
    hvx::cleartext_settings::release();
  }
  EXPECT_THAT(settings_folder_names(),
              ElementsAre("settings.json", "settings.json.bad", "settings.json.bad.1", "settings.json.bad.2",
                          "settings.json.bad.3", "settings.json.bad.4", "settings.json.lock"));
  auto e = errors();
  // Five files give five error lines. The "kept as" messages are looked up in the whole log below,
  // since they are not logged as errors.
  ASSERT_EQ(e.size(), 5u);
  for (const auto& line : e) EXPECT_THAT(line, HasSubstr("Critical error while reading the settings file from disk: "));
  EXPECT_EQ(e[4], "Critical error while reading the settings file from disk: nested deeper than 64 levels");
  EXPECT_THAT(log_->messages(), Contains("Unreadable settings file kept as [" + kept[0].string() + "]"));
  EXPECT_THAT(log_->messages(), Contains("Unreadable settings file kept as [" + kept[1].string() + "]"));
}

// A process out of descriptors knows nothing of what the file holds: the file stays whole where
// it is, the change waits in memory with the reason logged, and the next change that can read
// the file writes both on what it holds.
TEST_F(settings_test, a_file_that_cannot_be_opened_for_want_of_descriptors_stays_and_gets_the_change_later) {
  const std::string before = "{\"camera.SN1\": 1, \"camera.SN2\": 2}";
  write_file(paths::cleartext_settings_file(), before);
  // The store reads the file here, while descriptors are still to be had, so it knows both members
  // before the shortage starts.
  auto& clear = *hvx::cleartext_settings::create();
  {
    // Holds the descriptors until the end of this block. The checks that follow open files
    // themselves, so they have to stand outside it.
    hvx::testing::descriptors_used_up exhausted;
    ASSERT_TRUE(exhausted.holding());
    clear.set_int("camera.SN3", 3);
  }
  EXPECT_EQ(read_file(paths::cleartext_settings_file()), before) << "nothing written over the file";
  EXPECT_THAT(settings_folder_names(), ElementsAre("settings.json", "settings.json.lock")) << "nothing set aside";
  // Getters answer from memory, so the caller sees its change although the file does not hold it
  // yet.
  EXPECT_EQ(clear.get_int("camera.SN3", 0), 3);
  EXPECT_THAT(errors(), Contains("Settings file [" + paths::cleartext_settings_file().string() +
                                 "] not written: it could not be read (Too many open files); the change waits in "
                                 "memory for the next write"));

  // Stands for another writer that adds a member while the change to camera.SN3 still waits.
  write_file(paths::cleartext_settings_file(), "{\"camera.SN1\": 1, \"camera.SN2\": 2, \"theirs\": 5}");
  clear.set_int("camera.SN4", 4);
  // The next change reads the file anew and puts the waiting one on top: SN1, SN2 and theirs come
  // from the file, SN3 from memory and SN4 from the call itself. Writing the store's old document
  // back would have lost theirs.
  EXPECT_EQ(json::parse(settings_json()),
            (json{{"camera.SN1", 1}, {"camera.SN2", 2}, {"camera.SN3", 3}, {"camera.SN4", 4}, {"theirs", 5}}));
  EXPECT_THAT(settings_folder_names(), ElementsAre("settings.json", "settings.json.lock"));
}

// A store that could not read the file since its start knows nothing of what the file holds:
// its changes meanwhile add the members the file lacks and replace none it holds.
TEST_F(settings_test, changes_made_before_the_file_was_ever_read_replace_nothing_it_holds) {
  write_file(paths::cleartext_settings_file(), "{\"devices\": [1, 2], \"a\": 1}");
  // A pointer, because create() has to run inside the block below while the result is still needed
  // after it.
  hvx::cleartext_settings* clear = nullptr;
  {
    hvx::testing::descriptors_used_up exhausted;
    ASSERT_TRUE(exhausted.holding());
    clear = hvx::cleartext_settings::create();
    clear->set_json("devices", json::array({3}));  // a list changed on nothing known of the file's
    clear->set_int("b", 2);
  }
  EXPECT_EQ(read_file(paths::cleartext_settings_file()), "{\"devices\": [1, 2], \"a\": 1}");
  // The first change that can read the file. The list [3] made during the shortage gives way to
  // the file's [1, 2], b is added because the file lacks it, and c goes in as an ordinary change.
  clear->set_int("c", 3);
  EXPECT_EQ(json::parse(settings_json()), (json{{"devices", {1, 2}}, {"a", 1}, {"b", 2}, {"c", 3}}));
}

// A file that breaks while the store is open is kept aside by the change that finds it.
TEST_F(settings_test, a_file_broken_under_a_running_store_is_kept_aside_by_the_next_change) {
  auto& clear = *hvx::cleartext_settings::create();
  clear.set_string("a", "1");
  // The control character after the 2 makes this invalid JSON. The escape ends before the brace,
  // since a brace is no hexadecimal digit.
  write_file(paths::cleartext_settings_file(), "{\"a\": \"1\", \"b\": 2\x01}");
  clear.set_string("c", "3");
  // The new file starts from nothing: even "a", which the store itself had set, is gone from it
  // and stands only in the copy kept aside.
  EXPECT_EQ(settings_json(), "{\n  \"c\": \"3\"\n}");
  EXPECT_EQ(read_file(paths::shared_settings_folder() / "settings.json.bad"), "{\"a\": \"1\", \"b\": 2\x01}");
}

TEST_F(settings_test, refused_changes_leave_the_file_untouched) {
  auto& clear = *hvx::cleartext_settings::create();
  clear.set_bool("keep", true);
  const std::string before = settings_json();
  clear.set_bool("", true);
  EXPECT_FALSE(clear.remove(""));
  // Removing a key that is not there gives false without an error line, which is why the five
  // refused calls here leave four errors.
  EXPECT_FALSE(clear.remove("missing"));
  clear.merge(json::array({1, 2}));
  // 0xC3 opens a two-byte UTF-8 sequence whose second byte is missing, so the text cannot be
  // written as JSON. The error is logged and does not reach the caller as an exception.
  clear.set_string("bad", std::string("\xC3"));  // not UTF-8
  EXPECT_EQ(settings_json(), before);
  auto e = errors();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0], "key is empty");
  EXPECT_EQ(e[1], "key is empty");
  EXPECT_THAT(e[2], HasSubstr("cannot use update() with array"));
  EXPECT_THAT(e[3], HasSubstr("UTF-8"));
}

TEST_F(settings_test, a_document_that_is_no_object_gives_defaults_and_refuses_changes) {
  // This is valid JSON, so the file is not set aside as broken; it just has no members to read or
  // change.
  write_file(paths::cleartext_settings_file(), "[1, 2]");
  auto& clear = *hvx::cleartext_settings::create();
  EXPECT_EQ(clear.get_string("a", "d"), "d");
  // On an array, remove() gives false and logs nothing. The one error expected below comes from
  // set_bool().
  EXPECT_FALSE(clear.remove("a"));
  clear.set_bool("a", true);
  EXPECT_EQ(settings_json(), "[1, 2]");
  EXPECT_THAT(errors(), ElementsAre(HasSubstr("cannot use operator[] with a string argument with array")));
}

TEST_F(settings_test, every_change_starts_from_the_file_so_other_writers_survive) {
  auto& clear = *hvx::cleartext_settings::create();
  clear.set_string("mine", "1");
  // Another writer's change, made behind the back of the open store.
  write_file(paths::cleartext_settings_file(), "{\"mine\": \"1\", \"theirs\": \"2\"}");
  EXPECT_EQ(clear.get_string("theirs", ""), "");  // getters do not reload
  // Merging first takes up what the file now holds, so theirs survives. Then mine goes from 1 to 4
  // and more is added.
  clear.merge(json{{"more", 3}, {"mine", "4"}});
  EXPECT_EQ(settings_json(), "{\n  \"mine\": \"4\",\n  \"more\": 3,\n  \"theirs\": \"2\"\n}");
  EXPECT_TRUE(clear.remove("theirs"));
  EXPECT_EQ(clear.get_all(), (json{{"mine", "4"}, {"more", 3}}));
  // Clearing keeps the file and writes an empty object into it.
  clear.clear();
  EXPECT_EQ(settings_json(), "{}");
}

TEST_F(settings_test, string_streams_replace_the_file) {
  std::istringstream source("{\"a\": 1}");
  std::ostringstream sink;
  // Built directly on two streams instead of through create(), so this store stands apart from the
  // shared one and touches no settings folder.
  hvx::cleartext_settings store(&source, &sink);
  EXPECT_EQ(store.get_int("a", 0), 1);
  store.set_int("b", 2);
  EXPECT_EQ(sink.str(), "{\n  \"a\": 1,\n  \"b\": 2\n}");
  store.set_int("c", 3);
  // The sink holds just the latest document. Each save replaces the text from the save before and
  // does not append to it.
  EXPECT_EQ(sink.str(), "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}");
  EXPECT_FALSE(std::filesystem::exists(paths::shared_settings_folder()));

  std::istringstream unparsable("{nope");
  std::ostringstream sink2;
  hvx::cleartext_settings broken(&unparsable, &sink2);
  // Unparsable input from a stream also leaves the store empty.
  EXPECT_TRUE(broken.get_all().is_null());
}

// A child that saves settings.json over and over until it is killed.
[[noreturn]] void save_forever(const std::filesystem::path& log_folder) {
  // The child logs into a folder of its own, apart from the parent's captured log.
  log_capture log(log_folder);
  auto& clear = *hvx::cleartext_settings::create();
  // A large value makes each save take longer, which raises the chance that a kill lands in the
  // middle of one.
  const std::string big(200000, 'x');
  for (long i = 0;; ++i) {
    // The last digit switches between 0 and 1, so each save changes the value while its length
    // stays at 200000 + 1 = 200001. The tests below use that length to recognise a complete
    // payload.
    clear.set_string("payload", big + std::to_string(i % 2));
  }
}

// Runs a saving child for the given time, then kills it with SIGKILL, wherever it
// is in its save, and reaps it; false when no child could be started.
bool kill_a_saver_after(const std::filesystem::path& log_folder, std::chrono::microseconds running) {
  pid_t child = ::fork();
  if (child < 0) return false;
  // The child does not come back from this call, so it cannot run on into the rest of the parent's
  // test.
  if (child == 0) save_forever(log_folder);
  // The time counts from the fork and so includes the child's start. After a short wait the kill
  // may come before the first save. The parent reaps the child before it returns, so no save is
  // still running when the caller looks at the files.
  std::this_thread::sleep_for(running);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return true;
}

TEST_F(settings_test, a_writer_killed_while_saving_leaves_the_old_or_the_new_file) {
  const std::string old_text = "{\n  \"payload\": \"old\"\n}";
  // The wait grows from 500 microseconds in round 0 to 500 + 24 * 700 = 17300 in the last, so that
  // the kills fall at different points of the child's start and its saves.
  for (int round = 0; round < 25; ++round) {
    // Each round starts from the old text again; otherwise a complete file from an earlier round
    // could hide a save that did nothing.
    write_file(paths::cleartext_settings_file(), old_text);
    ASSERT_TRUE(kill_a_saver_after(root() / "child-logs", std::chrono::microseconds(500 + round * 700)));
    ASSERT_TRUE(std::filesystem::exists(paths::cleartext_settings_file())) << "round " << round;
    std::string text = settings_json();
    // The child was killed before its first save took effect, which is one of the two allowed
    // outcomes.
    if (text == old_text) continue;
    // Parsing without exceptions turns a partial file into a discarded value, which the next line
    // reports with its round and size.
    json parsed = json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "round " << round << " left a broken file of " << text.size() << " bytes";
    std::string payload = parsed["payload"];
    EXPECT_EQ(payload.size(), 200001u);
  }
}

TEST_F(settings_test, leftovers_of_killed_savers_are_removed_at_once_under_the_lock) {
  const auto folder = paths::cleartext_settings_file().parent_path();
  auto leftovers = [&] {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      // rfind() with position 0 tests just the start of the name, so this picks the temporary
      // files and leaves out settings.json and its lock.
      if (entry.path().filename().string().rfind(".settings.json.tmp-", 0) == 0) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  // Whether a kill leaves a temporary file is a matter of timing, so this tries up to 50 times
  // with waits from 2000 to 26500 microseconds and stops at the first leftover. It gives false
  // when a child could not be started or no leftover came about.
  auto kill_savers_until_a_leftover = [&] {
    for (int round = 0; round < 50 && leftovers().empty(); ++round) {
      if (!kill_a_saver_after(root() / "child-logs", std::chrono::microseconds(2000 + round * 500))) return false;
    }
    return !leftovers().empty();
  };
  write_file(paths::cleartext_settings_file(), "{\n  \"payload\": \"old\"\n}");
  ASSERT_TRUE(kill_savers_until_a_leftover()) << "no saver was killed in the middle of a save";
  // Noted before the store is made, because create() removes the files and its log message is
  // checked against their number.
  const auto left = leftovers();

  // A new store takes the lock and finds them: no saver is writing them.
  auto& store = *hvx::cleartext_settings::create();
  EXPECT_THAT(leftovers(), IsEmpty());
  std::string payload = store.get_string("payload", "");
  // The value is the old one or a whole payload, depending on whether a killed child had finished
  // a save before; a part of a payload would mean that a leftover was taken for the settings.
  EXPECT_TRUE(payload == "old" || payload.size() == 200001u) << payload.size();
  EXPECT_THAT(log_->text(), HasSubstr("Removed " + std::to_string(left.size()) + " temporary settings files"));

  // Leftovers of savers killed while this store lives go with its next change.
  ASSERT_TRUE(kill_savers_until_a_leftover());
  store.set_string("mine", "1");
  EXPECT_THAT(leftovers(), IsEmpty());
  EXPECT_EQ(store.get_string("mine", ""), "1");
}

TEST_F(settings_test, a_reader_never_finds_the_file_missing_or_partial_while_another_process_saves) {
  // The file has to exist before the child starts, so that every failed open counts as a real gap.
  write_file(paths::cleartext_settings_file(), "{\n  \"payload\": \"old\"\n}");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) save_forever(root() / "child-logs");
  int missing = 0, broken = 0, reads = 0;
  auto until = std::chrono::steady_clock::now() + 1000ms;
  while (std::chrono::steady_clock::now() < until) {
    ++reads;
    // A plain open that takes no lock, as by a reader that knows nothing of the stores.
    std::ifstream in(paths::cleartext_settings_file(), std::ios::binary);
    if (!in) {
      ++missing;
      continue;
    }
    std::stringstream text;
    text << in.rdbuf();
    // An empty text is discarded by the parser as well, so a file caught just after being cut to
    // zero length counts as broken.
    if (json::parse(text.str(), nullptr, false).is_discarded()) ++broken;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(missing, 0) << "of " << reads << " reads";
  EXPECT_EQ(broken, 0) << "of " << reads << " reads";
}

TEST_F(settings_test, processes_changing_settings_at_once_lose_nothing) {
  constexpr int writers = 4;
  constexpr int keys_each = 30;
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    pid_t child = ::fork();
    if (child == 0) {
      {
        auto& clear = *hvx::cleartext_settings::create();
        // No two children share a key: names run from w0_0 to w3_29. If two of them started a
        // change from the same file content, the later save would drop the other's key and the
        // count would fall below 4 * 30 = 120.
        for (int k = 0; k < keys_each; ++k) clear.set_int("w" + std::to_string(w) + "_" + std::to_string(k), k);
        hvx::cleartext_settings::release();
      }
      // Ends the child at once, without the fixture's TearDown, the remaining tests or exit
      // handlers, which belong to the parent. No destructors run either, so the store is released
      // beforehand.
      _exit(0);
    }
    children.push_back(child);
  }
  // The file is complete only after every child has ended.
  for (pid_t child : children) ::waitpid(child, nullptr, 0);
  json all = json::parse(settings_json());
  EXPECT_EQ(all.size(), static_cast<size_t>(writers * keys_each));
}

TEST_F(settings_test, the_encrypted_store_saves_encrypted_json_and_reads_it_back) {
  {
    auto& user = *hvx::encrypted_settings::create();
    EXPECT_TRUE(user.get_all().is_null());
    user.set_json("customApps", json::array({"/opt/App.app"}));
    user.set_string("release_date", "2024-05-01");
    // Without this, the second create() would not show that the values come back from the file.
    hvx::encrypted_settings::release();
  }
  std::string file = read_file(paths::encrypted_settings_file());
  // Decrypted as a whole, the file is the same sorted two-space JSON that the cleartext store
  // writes.
  EXPECT_EQ(decrypt(file), "{\n  \"customApps\": [\n    \"/opt/App.app\"\n  ],\n  \"release_date\": \"2024-05-01\"\n}");
  auto& again = *hvx::encrypted_settings::create();
  EXPECT_EQ(again.get_string("release_date", ""), "2024-05-01");
}

TEST_F(settings_test, the_seed_copy_initialises_a_missing_user_file) {
  // The seed is encrypted with the same key as the user's file, so its copy can be read without a
  // change.
  write_file(paths::setup_folder() / "backend-settings-old", encrypt("{\"customApps\": [\"seed\"]}"));
  auto& user = *hvx::encrypted_settings::create();
  EXPECT_EQ(user.get("customApps"), json::array({"seed"}));
  EXPECT_TRUE(std::filesystem::exists(paths::encrypted_settings_file()));
  EXPECT_THAT(log_->messages(), ::testing::Contains("backend-settings file initialized from backend-settings-old"));
}

TEST_F(settings_test, a_file_of_another_key_is_removed_and_the_store_starts_empty) {
  // These bytes reach the store through the seed: they become the user's file, fail to decrypt and
  // are removed again.
  write_file(paths::setup_folder() / "backend-settings-old", std::string(300, 'j'));
  auto& user = *hvx::encrypted_settings::create();
  EXPECT_TRUE(user.get_all().is_null());
  EXPECT_FALSE(std::filesystem::exists(paths::encrypted_settings_file()));
  EXPECT_THAT(errors(), ::testing::Contains("Cannot decrypt settings file"));
  hvx::encrypted_settings::release();

  // This one decrypts but is no JSON, and it is removed as well. The cleartext store differs here,
  // as it keeps a broken file aside.
  write_file(paths::encrypted_settings_file(), encrypt("not json"));
  auto& again = *hvx::encrypted_settings::create();
  EXPECT_TRUE(again.get_all().is_null());
  EXPECT_FALSE(std::filesystem::exists(paths::encrypted_settings_file()));
}

TEST_F(settings_test, without_a_key_the_encrypted_file_is_kept_and_changes_stay_in_memory) {
  const std::string stored = std::string(256, 'k') + "stored under a key this run cannot reach";
  write_file(paths::encrypted_settings_file(), stored);
  std::filesystem::create_directories(keys() / "com.harvenix.cadro.agent.pem");  // the key cannot be read
  auto& user = *hvx::encrypted_settings::create();
  user.set_string("release_notes_url", "https://example.invalid/notes");
  EXPECT_EQ(user.get_string("release_notes_url", ""), "https://example.invalid/notes");
  // A missing key says nothing about the file, so the file stays byte for byte. It is removed only
  // where a key is at hand and the content proves useless, as in the test before.
  EXPECT_EQ(read_file(paths::encrypted_settings_file()), stored);
  EXPECT_THAT(errors(), ::testing::Contains("Cannot encrypt backend-settings file"));
}

TEST_F(settings_test, the_administrator_policy_wins_over_setup_settings) {
  write_file(paths::setup_settings_file(), encrypt("{\"autostart\": false, \"ota_app_update\": false}"));
  {
    auto& admin = *hvx::admin_settings::create();
    EXPECT_FALSE(hvx::util::autostart_enabled());
    EXPECT_FALSE(hvx::util::app_update_enabled());
    // The setup settings do not name ota_fw_update, so the accessor falls back to true.
    EXPECT_TRUE(hvx::util::firmware_auto_update_enabled());
    EXPECT_FALSE(admin.get_bool("autostart", true));
    hvx::admin_settings::release();
  }
  write_file(paths::admin_policy_file(), "{\"ota_fw_update\": false}");
  {
    hvx::admin_settings::create();
    // The policy takes the place of the setup settings as a whole and is not merged with them:
    // autostart is false there, but the policy does not name it, so the default of true holds.
    EXPECT_TRUE(hvx::util::autostart_enabled());
    EXPECT_FALSE(hvx::util::firmware_auto_update_enabled());
    hvx::admin_settings::release();
  }
  write_file(paths::admin_policy_file(), "{broken");
  auto& broken = *hvx::admin_settings::create();
  // A broken policy leaves the store empty. The setup settings still stand on disk, yet they are
  // not used in its place.
  EXPECT_TRUE(broken.get_all().is_null());
  EXPECT_TRUE(std::filesystem::exists(paths::admin_policy_file()));  // never removed
  EXPECT_THAT(errors(), ::testing::Contains(HasSubstr("Failed to parse admin-policy.json: ")));
}

// The administrator's files are root's (under CADRO_ROOT the running user's or root's), in root's
// folder: what else stands at their names is refused at once and unread, and the agent starts
// without the policy. A FIFO would hold the reader for good; a file of another user's would let
// that user set every agent's policy.
TEST_F(settings_test, an_administrators_file_that_is_no_file_of_the_machines_is_refused_at_once) {
  // One case: its name for the trace, the path to spoil, the step that puts something there, and
  // the exact error line expected.
  struct row {
    const char* name;
    std::filesystem::path file;
    std::function<void(const std::filesystem::path&)> make;
    std::string refusal;
  };
  std::vector<row> rows{
      {"a FIFO at the policy", paths::admin_policy_file(),
       [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); },
       "admin-policy.json [" + paths::admin_policy_file().string() + "] is refused: it is a FIFO"},
      {"a FIFO at the setup settings", paths::setup_settings_file(),
       [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); },
       "setup-settings [" + paths::setup_settings_file().string() + "] is refused: it is a FIFO"},
      {"a policy others may write", paths::admin_policy_file(),
       [](const std::filesystem::path& file) {
         // Every readable policy here turns autostart off, so a store that wrongly took it would
         // show in autostart_enabled(). The mode is set afterwards by chmod because the umask can
         // narrow the mode given at creation.
         write_file(file, "{\"autostart\": false}");
         ::chmod(file.c_str(), 0666);
       },
       "admin-policy.json [" + paths::admin_policy_file().string() + "] is refused: others may write it"},
      {"a link to a policy", paths::admin_policy_file(),
       [this](const std::filesystem::path& file) {
         // The target is an ordinary file with valid content, so it is the link itself that has to
         // be refused.
         write_file(root() / "elsewhere.json", "{\"autostart\": false}");
         std::filesystem::create_symlink(root() / "elsewhere.json", file);
       },
       "admin-policy.json [" + paths::admin_policy_file().string() + "] is refused: it is a link"},
  };
  // Only root can give a file to another user, so this case is left out for other users.
  if (::geteuid() == 0) {
    rows.push_back({"another user's policy", paths::admin_policy_file(),
                    [](const std::filesystem::path& file) {
                      write_file(file, "{\"autostart\": false}");
                      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
                    },
                    "admin-policy.json [" + paths::admin_policy_file().string() +
                        "] is refused: it belongs to uid 65534, not to uid 0"});
  }
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // Clears what the case before left, since several cases use the same path and mkfifo or a new
    // link would fail on an existing name.
    std::filesystem::remove_all(paths::shared_data_folder());
    std::filesystem::create_directories(r.file.parent_path());
    r.make(r.file);
    std::atomic<bool> read{false};
    // Runs on a thread of its own because opening a FIFO for reading can block until a writer
    // comes; the test itself can then still report the failure.
    std::thread agent([&] {
      hvx::admin_settings::create();
      read = true;
    });
    bool const at_once = hvx::testing::eventually([&] { return read.load(); }, std::chrono::seconds(30));
    if (!at_once) {
      // Lets a reader that waits on the FIFO go, so that the case ends.
      int const writer = ::open(r.file.c_str(), O_WRONLY | O_NONBLOCK);
      // With O_NONBLOCK this open fails instead of waiting when no reader is there. When one is,
      // opening lets it go on, and closing gives it the end of the file, so join() can return.
      if (writer >= 0) ::close(writer);
    }
    agent.join();
    EXPECT_TRUE(at_once) << "the reader waits on what stands there";
    EXPECT_TRUE(hvx::util::autostart_enabled()) << "no policy is taken";
    // The captured log grows over all cases, so each looks for its own line among the others.
    EXPECT_THAT(errors(), Contains(r.refusal));
    hvx::admin_settings::release();
  }
}

TEST_F(settings_test, export_writes_the_decrypted_stores_and_the_policy) {
  const std::string user_text = "{\n  \"customApps\": []\n}";
  // Not in the two-space form the stores write, so finding it unchanged in the export shows that
  // the decrypted text is written as it is and not formatted anew.
  const std::string setup_text = "{\"autostart\": true}";
  write_file(paths::encrypted_settings_file(), encrypt(user_text));
  write_file(paths::setup_settings_file(), encrypt(setup_text));
  write_file(paths::admin_policy_file(), "{\"calendar\": 1}");
  auto out = root() / "export";
  // The exports are static and work from the files, with no store created first.
  hvx::encrypted_settings::export_plain(out);
  hvx::admin_settings::export_plain(out);
  EXPECT_EQ(read_file(out / "backend-settings.json"), user_text);
  EXPECT_EQ(read_file(out / "setup-settings.json"), setup_text);
  EXPECT_EQ(read_file(out / "admin-policy.json"), "{\"calendar\": 1}");

  // An undecryptable store still yields its (empty) file; a missing policy is a logged failed copy.
  write_file(paths::encrypted_settings_file(), "garbage");
  std::filesystem::remove(paths::admin_policy_file());
  auto out2 = root() / "export2";
  hvx::encrypted_settings::export_plain(out2);
  hvx::admin_settings::export_plain(out2);
  EXPECT_TRUE(std::filesystem::exists(out2 / "backend-settings.json"));
  EXPECT_EQ(read_file(out2 / "backend-settings.json"), "");
  EXPECT_FALSE(std::filesystem::exists(out2 / "admin-policy.json"));
  EXPECT_THAT(errors(), ::testing::Contains(HasSubstr("fs::copy failure [")));
}

TEST_F(settings_test, an_export_creates_private_files_and_never_replaces_or_follows_what_is_there) {
  write_file(paths::encrypted_settings_file(), encrypt("{\"a\": 1}"));
  auto out = root() / "export";
  ASSERT_TRUE(hvx::encrypted_settings::export_plain(out));
  EXPECT_EQ(std::filesystem::status(out / "backend-settings.json").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A second export into the same folder leaves the first file as it was.
  write_file(paths::encrypted_settings_file(), encrypt("{\"a\": 2}"));
  // An existing file makes the export fail and return false, so a caller who wants fresh content
  // has to choose another folder.
  EXPECT_FALSE(hvx::encrypted_settings::export_plain(out));
  EXPECT_EQ(read_file(out / "backend-settings.json"), "{\"a\": 1}");
  // A link placed at the export's name is not followed.
  auto elsewhere = root() / "victim";
  write_file(elsewhere, "keep");
  auto out2 = root() / "export2";
  std::filesystem::create_directories(out2);
  std::filesystem::create_symlink(elsewhere, out2 / "backend-settings.json");
  // A link counts as something already there, even though its target is an ordinary file the user
  // could write.
  EXPECT_FALSE(hvx::encrypted_settings::export_plain(out2));
  EXPECT_EQ(read_file(elsewhere), "keep");
  EXPECT_THAT(errors(), ::testing::Contains(HasSubstr("Cannot create export file [")));
}

TEST_F(settings_test, the_accessors_read_their_stores) {
  ::setenv("LANGUAGE", "fr_FR:de", 1);
  // Before any store exists the language comes from the environment: the underscore becomes a
  // hyphen and the colon a comma, so fr_FR:de gives fr-FR,de.
  EXPECT_EQ(hvx::util::ui_language(), "fr-FR,de");
  auto& clear = *hvx::cleartext_settings::create();
  // A store without a language member changes nothing; the environment still decides.
  EXPECT_EQ(hvx::util::ui_language(), "fr-FR,de");
  // Once set, the stored language wins over LANGUAGE, which is still in the environment at this
  // point.
  clear.set_string("language", "en");
  EXPECT_EQ(hvx::util::ui_language(), "en");
  ::unsetenv("LANGUAGE");
  EXPECT_EQ(hvx::util::app_version(), "3.15.96");
}

}  // namespace
