#include "hvx/keen_frame/web_cam/configuration.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/testing/cadro_root_test.h"
#include "common/testing/descriptors_used_up.h"
#include "hvx/hid/hid_device.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"

// The disk under a folder, as the tests make it fail: while `failing_errno` is set, every fsync of a
// file in `failing_folder` fails with it, as on a full disk (ENOSPC) or a file system that was
// remounted read-only (EROFS). Everything else goes to the C library's fsync.
namespace {
std::atomic<int> failing_errno{0};
char failing_folder[PATH_MAX] = {};
}  // namespace

extern "C" int fsync(int fd) {
  if (failing_errno.load() != 0) {
    char path[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
    const std::size_t folder = std::strlen(failing_folder);
    if (length > 0 && std::strncmp(path, failing_folder, folder) == 0 && path[folder] == '/') {
      errno = failing_errno.load();
      return -1;
    }
  }
  using fsync_function = int (*)(int);
  static const auto next = reinterpret_cast<fsync_function>(::dlsym(RTLD_NEXT, "fsync"));
  return next(fd);
}

namespace hvx::keen_frame::web_cam {
namespace {

// Writes into the folder fail with the errno for as long as the object lives.
class failing_disk {
 public:
  failing_disk(const std::filesystem::path& folder, int error) {
    std::snprintf(failing_folder, sizeof failing_folder, "%s", folder.c_str());
    failing_errno = error;
  }
  ~failing_disk() { failing_errno = 0; }
  failing_disk(const failing_disk&) = delete;
  failing_disk& operator=(const failing_disk&) = delete;
};

using logger::LogLevel;

class UserDefaults : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    logger::MessageLogger::Get().SetMask(static_cast<LogLevel>(0xFFFF));
  }
  std::filesystem::path suite_file() const {
    return user() / "Preferences" / "com.Harvenix.KeenframeForRerAzus.json";
  }
  // Where a suite file that could not be read is kept.
  std::filesystem::path kept_file() const { return suite_file().string() + ".bad"; }
  std::string ReadWarning() const {
    return "Unable to read user defaults " + suite_file().string() + " , counting them as empty";
  }
  std::string KeptWarning() const { return "Unreadable user defaults kept as " + kept_file().string(); }
  // The suite file as python3 reads it, compact and with sorted keys.
  std::string SuiteJson() const {
    auto result = hvx::testing::run_command("python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])), "
                                            "sort_keys=True, separators=(\",\",\":\")))' " +
                                            suite_file().string());
    EXPECT_EQ(result.status, 0);
    return result.output.substr(0, result.output.find_last_not_of('\n') + 1);
  }
  std::unique_ptr<ConfigurationManager> Manager(const std::string& serial, std::vector<std::string>* calls = nullptr) {
    ConfigurationChangeCallbacks callbacks;
    if (calls) {
      callbacks.enable_flag_changed = [calls](bool v) { calls->push_back(std::string("enable ") + (v ? "true" : "false")); };
      callbacks.framing_speed_changed = [calls](FramingSpeed v) { calls->push_back("speed " + config::ToString(v)); };
      callbacks.framing_level_changed = [calls](FramingLevel v) { calls->push_back("level " + config::ToString(v)); };
      callbacks.camera_orientation_changed = [calls](VerticalOrientation v) { calls->push_back("orientation " + ToString(v)); };
    }
    return ConfigurationManager::Create(
        ConfigurationPersistence::Create(DataStorage::Create("Harvenix", "KeenframeForRerAzus"), serial), callbacks);
  }
};

TEST_F(UserDefaults, AFreshSuiteGivesTheDefaultsAndWritesNoCameraValues) {
  std::vector<std::string> calls;
  hvx::testing::LogCapture log;
  auto manager = Manager("SN0001", &calls);
  EXPECT_EQ(calls, (std::vector<std::string>{"speed Normal", "level Normal", "enable false"}));
  EXPECT_EQ(SuiteJson(), R"({"MacUserDefaultsDataStorageInitialized":true})");
  struct stat info {};
  ASSERT_EQ(::stat(suite_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(log.texts(LogLevel::Debug),
            (std::vector<std::string>{"com.Harvenix.KeenframeForRerAzus opened",
                                      "Loaded framing speed from persistent storage: Normal",
                                      "Loaded framing size from persistent storage: Normal",
                                      "Loaded enable flag from persistent storage: false"}));
  EXPECT_FALSE(manager->GetClientPersisted());
  EXPECT_EQ(manager->GetCameraOrientation(), VerticalOrientation::Normal);
  EXPECT_EQ(DataStorage::Create("Harvenix", "KeenframeForRerAzus")->GetBool("KF4RERAZUS_LOGTRACE"), false);
}

TEST_F(UserDefaults, SettersStoreAndCallBackOncePerRealChange) {
  std::vector<std::string> calls;
  auto manager = Manager("SN0001", &calls);
  calls.clear();
  hvx::testing::LogCapture log;
  manager->SetFramingSpeed(FramingSpeed::Normal);
  EXPECT_EQ(log.texts(), std::vector<std::string>{});
  EXPECT_EQ(SuiteJson(), R"({"MacUserDefaultsDataStorageInitialized":true})");
  manager->SetFramingSpeed(FramingSpeed::Faster);
  manager->SetFramingLevel(FramingLevel::Closer);
  manager->SetEnableFlag(true);
  manager->SetClientPersisted(true);
  manager->SetClientPersisted(true);
  manager->SetCameraOrientation(VerticalOrientation::UpsideDown);
  EXPECT_EQ(calls, (std::vector<std::string>{"speed Faster", "level Closer", "enable true", "orientation UpsideDown"}));
  EXPECT_EQ(log.texts(LogLevel::Info),
            (std::vector<std::string>{"Received new framing speed: Faster", "Received new framing size: Closer",
                                      "Received new enable flag: true", "Received new client persisted: 1",
                                      "Received new camera orientation: UpsideDown"}));
  EXPECT_EQ(SuiteJson(), R"({"MacUserDefaultsDataStorageInitialized":true,"SN0001":{"client_persisted":true,)"
                         R"("enable_flag":true,"framing_level":0,"framing_speed":2}})");
  // After a restart the stored values come back and the orientation is Normal again.
  manager.reset();
  calls.clear();
  manager = Manager("SN0001", &calls);
  EXPECT_EQ(calls, (std::vector<std::string>{"speed Faster", "level Closer", "enable true"}));
  EXPECT_TRUE(manager->GetClientPersisted());
  EXPECT_EQ(manager->GetCameraOrientation(), VerticalOrientation::Normal);
}

TEST_F(UserDefaults, TwoCamerasKeepTwoDictionaries) {
  auto first = Manager("SN0001");
  auto second = Manager("SN0002");
  first->SetFramingLevel(FramingLevel::Further);
  second->SetEnableFlag(true);
  EXPECT_EQ(SuiteJson(), R"({"MacUserDefaultsDataStorageInitialized":true,"SN0001":{"framing_level":2},)"
                         R"("SN0002":{"enable_flag":true}})");
  EXPECT_EQ(second->GetFramingLevel(), FramingLevel::Normal);
  EXPECT_FALSE(first->GetEnableFlag());
}

struct StoredCase {
  const char* name;
  std::string file;  // the suite file's text
  int speed;
  int level;
  bool enable;
  bool unreadable;  // one warning, then the file holds the opened suite alone
  std::size_t padded_to = 0;  // else the file is the text and blanks up to this size
};

class StoredValues : public UserDefaults, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredValues, ReadAsTheStoreHoldsThem) {
  const auto& c = GetParam();
  std::string file = c.file;
  if (c.padded_to) file.resize(c.padded_to, ' ');
  hvx::testing::write_file(suite_file(), file);
  hvx::testing::LogCapture log;
  auto manager = Manager("SN0001");
  EXPECT_EQ(static_cast<int>(manager->GetFramingSpeed()), c.speed);
  EXPECT_EQ(static_cast<int>(manager->GetFramingLevel()), c.level);
  EXPECT_EQ(manager->GetEnableFlag(), c.enable);
  auto warnings = log.texts(LogLevel::Warning);
  if (c.unreadable) {
    EXPECT_EQ(warnings, (std::vector<std::string>{ReadWarning(), KeptWarning()}));
    EXPECT_EQ(SuiteJson(), R"({"MacUserDefaultsDataStorageInitialized":true})");
    EXPECT_EQ(hvx::testing::read_file(kept_file()), file);
  } else {
    EXPECT_EQ(warnings, std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(kept_file())) << "a readable file is not kept aside";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Configuration, StoredValues,
    ::testing::Values(
        StoredCase{"low_eight_bits", R"({"SN0001":{"framing_speed":257,"framing_level":2,"enable_flag":true}})", 1, 2,
                   true, false},
        StoredCase{"out_of_range_kept", R"({"SN0001":{"framing_speed":7}})", 7, 1, false, false},
        StoredCase{"wrong_types_count_as_absent", R"({"SN0001":{"framing_speed":"fast","enable_flag":"yes"}})", 1, 1,
                   false, false},
        StoredCase{"fractions_cut_and_past_int_absent",
                   R"({"SN0001":{"framing_speed":5.5e38,"framing_level":2.9,"enable_flag":-1e300}})", 1, 2, false,
                   false},
        StoredCase{"module_not_a_dictionary", R"({"SN0001":3})", 1, 1, false, false},
        StoredCase{"unreadable_file", "{not json", 1, 1, false, true},
        // The file is at most 1 MiB (1,048,576 bytes); a larger one is not read at all.
        StoredCase{"at_the_size_bound", R"({"SN0001":{"framing_speed":2,"framing_level":0}})", 2, 0, false, false,
                   1048576},
        StoredCase{"past_the_size_bound", R"({"SN0001":{"framing_speed":2,"framing_level":0}})", 1, 1, false, true,
                   1048577},
        StoredCase{"thirty_megabytes", R"({"SN0001":{"framing_speed":2,"framing_level":0}})", 1, 1, false, true,
                   30000000}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that another program of the user wrote, with a value nested `depth` deep beside the
// camera's dictionary.
std::string NestedSuite(int depth) {
  return R"({"SN0001":{"framing_speed":2},"other":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

struct RewriteCase {
  const char* name;
  int depth;
  bool readable;  // else: one warning, the defaults, and the file holds the opened suite alone
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class Rewrites : public UserDefaults, public ::testing::WithParamInterface<RewriteCase> {};

// Opening the store and a change of a value each write the file back: never larger than the
// compact form of what it holds, so that a file does not grow by being rewritten.
TEST_P(Rewrites, CostAboutTheFile) {
  const auto& c = GetParam();
  const std::string planted = NestedSuite(c.depth);
  hvx::testing::write_file(suite_file(), planted);
  hvx::testing::LogCapture log;
  auto manager = Manager("SN0001");
  EXPECT_EQ(manager->GetFramingSpeed(), c.readable ? FramingSpeed::Faster : FramingSpeed::Normal);
  manager->SetFramingLevel(FramingLevel::Further);
  const std::string file = hvx::testing::read_file(suite_file());
  if (c.readable) {
    EXPECT_EQ(log.texts(LogLevel::Warning), std::vector<std::string>{});
    const std::string expected = R"({"MacUserDefaultsDataStorageInitialized":true,"SN0001":{"framing_level":2,)"
                                 R"("framing_speed":2},"other":)" +
                                 std::string(c.depth, '[') + std::string(c.depth, ']') + "}";
    EXPECT_EQ(SuiteJson(), expected) << "every key kept";
    EXPECT_EQ(file, expected + "\n") << "written compact";
  } else {
    EXPECT_EQ(log.texts(LogLevel::Warning), (std::vector<std::string>{ReadWarning(), KeptWarning()}));
    EXPECT_EQ(SuiteJson(), R"({"MacUserDefaultsDataStorageInitialized":true,"SN0001":{"framing_level":2}})");
    EXPECT_LT(file.size(), planted.size()) << "the store writes less than the file it found";
  }
}

INSTANTIATE_TEST_SUITE_P(Configuration, Rewrites,
                         ::testing::Values(RewriteCase{"nested_60_deep", 60, true},
                                           RewriteCase{"nested_5000_deep", 5000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A suite file that another camera's values and another program's entry were in, spoilt in one
// of the ways that make the store count it as empty.
struct UnreadableCase {
  const char* name;
  std::string file;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

std::string PastTheSizeBound() {
  std::string text = R"({"SN0002":{"framing_level":0},"other":"x"})";
  text.resize(1048577, ' ');
  return text;
}

class UnreadableFiles : public UserDefaults, public ::testing::WithParamInterface<UnreadableCase> {};

// The first write (the opening's) keeps the file beside the new one, byte for byte, and says
// where, so that the other camera's values can be taken back; the writes after it, of this
// store and of another, replace the new file alone.
TEST_P(UnreadableFiles, AreKeptAsideOnceAtTheFirstWrite) {
  const std::string planted = GetParam().file;
  hvx::testing::write_file(suite_file(), planted);
  hvx::testing::LogCapture log;
  auto manager = Manager("SN0001");
  EXPECT_EQ(hvx::testing::read_file(kept_file()), planted);
  EXPECT_EQ(SuiteJson(), R"({"MacUserDefaultsDataStorageInitialized":true})");
  manager->SetFramingLevel(FramingLevel::Further);
  manager->SetEnableFlag(true);
  Manager("SN0003")->SetFramingSpeed(FramingSpeed::Slower);
  EXPECT_EQ(log.texts(LogLevel::Warning), (std::vector<std::string>{ReadWarning(), KeptWarning()}));
  EXPECT_EQ(hvx::testing::read_file(kept_file()), planted) << "kept once, not at each write";
  EXPECT_EQ(SuiteJson(), R"({"MacUserDefaultsDataStorageInitialized":true,"SN0001":{"enable_flag":true,)"
                         R"("framing_level":2},"SN0003":{"framing_speed":0}})");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(suite_file().parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"com.Harvenix.KeenframeForRerAzus.json",
                                             "com.Harvenix.KeenframeForRerAzus.json.bad"}))
      << "one copy";
}

INSTANTIATE_TEST_SUITE_P(
    Configuration, UnreadableFiles,
    ::testing::Values(UnreadableCase{"a_byte_not_utf8", R"({"SN0002":{"framing_level":0},"other":"caf)" "\xe9" R"("})"},
                      // The file's object and 64 arrays in it: 65 levels, one past the bound.
                      UnreadableCase{"one_level_too_deep", R"({"SN0002":{"framing_level":0},"other":)" +
                                                               std::string(64, '[') + std::string(64, ']') + "}"},
                      UnreadableCase{"one_byte_past_the_size_bound", PastTheSizeBound()}),
    [](const auto& info) { return std::string(info.param.name); });

// Each file the store cannot read is kept under a name of its own, in turn "<file>.bad",
// "<file>.bad.1" ... "<file>.bad.7": a later one replaces none kept before (a folder standing at a
// name is passed by, as a copy is). Once every name holds another file, the next one is not
// replaced: the store's write fails and the file stays as it was.
TEST_F(UserDefaults, EveryUnreadableFileStandsAsideAndOneThatCannotIsNotReplaced) {
  hvx::testing::write_file(suite_file(), "{first");
  Manager("SN0001");
  hvx::testing::write_file(suite_file(), "{second");
  auto manager = Manager("SN0001");
  EXPECT_EQ(hvx::testing::read_file(kept_file()), "{first") << "the first copy stays";
  EXPECT_EQ(hvx::testing::read_file(suite_file().string() + ".bad.1"), "{second");

  std::filesystem::create_directories(suite_file().string() + ".bad.2/occupied");
  for (int i = 3; i < 8; ++i) hvx::testing::write_file(suite_file().string() + ".bad." + std::to_string(i), "{copy" + std::to_string(i));
  hvx::testing::write_file(suite_file(), "{third");
  hvx::testing::LogCapture log;
  manager->SetFramingLevel(FramingLevel::Further);
  auto warnings = log.texts(LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], ReadWarning());
  EXPECT_EQ(warnings[1], "Unable to keep unreadable user defaults " + suite_file().string() +
                             " : all 8 aside names hold other files");
  EXPECT_EQ(hvx::testing::read_file(suite_file()), "{third");
  EXPECT_EQ(hvx::testing::read_file(kept_file()), "{first");
  EXPECT_EQ(hvx::testing::read_file(suite_file().string() + ".bad.1"), "{second");
  for (int i = 3; i < 8; ++i) {
    EXPECT_EQ(hvx::testing::read_file(suite_file().string() + ".bad." + std::to_string(i)), "{copy" + std::to_string(i));
  }
  EXPECT_FALSE(std::filesystem::exists(suite_file().string() + ".bad.8"));
  EXPECT_EQ(manager->GetFramingLevel(), FramingLevel::Further) << "the running service keeps the new value";
}

// A process out of descriptors cannot open the file, which says nothing of what it holds: the
// file stays where it is with every camera's values, nothing is kept aside, the write is refused
// with the reason, and the value is written with the next write that can open the file.
TEST_F(UserDefaults, AFileThatCannotBeOpenedForWantOfDescriptorsStaysAndGetsTheValueLater) {
  const std::string planted = R"({"MacUserDefaultsDataStorageInitialized":true,"SN0001":{"framing_level":0},)"
                              R"("SN0002":{"framing_speed":0},"SN0003":{"enable_flag":true}})";
  hvx::testing::write_file(suite_file(), planted);
  auto first = Manager("SN0001");
  auto second = Manager("SN0002");
  hvx::testing::LogCapture log;
  {
    hvx::testing::descriptors_used_up exhausted;
    ASSERT_TRUE(exhausted.holding());
    second->SetFramingLevel(FramingLevel::Further);
  }
  EXPECT_EQ(hvx::testing::read_file(suite_file()), planted) << "every camera's values stay on disk";
  EXPECT_FALSE(std::filesystem::exists(kept_file())) << "a file not read is no unreadable file";
  auto warnings = log.texts(LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "Unable to read user defaults " + suite_file().string() + " now: Too many open files");
  EXPECT_EQ(warnings[1], "Unable to write user defaults " + suite_file().string() +
                             " : not read (Too many open files), the value waits for the next write");
  EXPECT_EQ(second->GetFramingLevel(), FramingLevel::Further);

  first->SetFramingSpeed(FramingSpeed::Faster);
  EXPECT_EQ(SuiteJson(), R"({"MacUserDefaultsDataStorageInitialized":true,"SN0001":{"framing_level":0,"framing_speed":2},)"
                         R"("SN0002":{"framing_level":2,"framing_speed":0},"SN0003":{"enable_flag":true}})");
  EXPECT_FALSE(std::filesystem::exists(kept_file()));
}

class RefusedWrites : public UserDefaults, public ::testing::WithParamInterface<int> {};

// A write refused by the disk for a reason that passes (a full disk, a file system remounted
// read-only for a while, an I/O error) leaves the file as it was, and its value is written with
// the next write that succeeds, beside every other camera's, so that the next start reads it.
TEST_P(RefusedWrites, LeaveTheFileAndTheValueGoesWithTheNextWrite) {
  const int error = GetParam();
  const std::string planted = R"({"MacUserDefaultsDataStorageInitialized":true,"SN0001":{"framing_level":0},)"
                              R"("SN0002":{"framing_speed":0}})";
  hvx::testing::write_file(suite_file(), planted);
  auto first = Manager("SN0001");
  auto second = Manager("SN0002");
  hvx::testing::LogCapture log;
  {
    failing_disk full(suite_file().parent_path(), error);
    second->SetFramingLevel(FramingLevel::Further);
  }
  EXPECT_EQ(hvx::testing::read_file(suite_file()), planted);
  EXPECT_EQ(log.texts(LogLevel::Warning),
            std::vector<std::string>{"Unable to write user defaults " + suite_file().string() + " : " +
                                     std::strerror(error)});
  EXPECT_EQ(second->GetFramingLevel(), FramingLevel::Further);

  first->SetFramingSpeed(FramingSpeed::Faster);
  EXPECT_EQ(SuiteJson(), R"({"MacUserDefaultsDataStorageInitialized":true,"SN0001":{"framing_level":0,"framing_speed":2},)"
                         R"("SN0002":{"framing_level":2,"framing_speed":0}})");
  EXPECT_FALSE(std::filesystem::exists(kept_file()));
  EXPECT_EQ(Manager("SN0002")->GetFramingLevel(), FramingLevel::Further) << "as the next start reads it";
}

INSTANTIATE_TEST_SUITE_P(Configuration, RefusedWrites, ::testing::Values(ENOSPC, EROFS, EIO),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == ENOSPC ? "ENOSPC" : info.param == EROFS ? "EROFS" : "EIO");
                         });

// The suite file of a machine that has seen many cameras, the camera served not among them.
std::string ManyCameras(int count) {
  std::string text = R"({"MacUserDefaultsDataStorageInitialized":true)";
  for (int i = 0; i < count; ++i) {
    text += ",\"CAM" + std::to_string(100000 + i) +
            R"(":{"client_persisted":true,"enable_flag":false,"framing_level":1,"framing_speed":1})";
  }
  return text + "}";
}

// What another program does that replaces the file: a new file renamed over it.
void ReplaceFile(const std::filesystem::path& file, const std::string& text) {
  hvx::testing::write_file(file.string() + ".new", text);
  std::filesystem::rename(file.string() + ".new", file);
}

// A start's reads and writes cost one parse of the file: a write of the store leaves in memory
// what it wrote. A change by another program, whether it replaces the file or rewrites it in
// place, even to a text of the same length, is seen at the next read.
TEST_F(UserDefaults, TheFileIsParsedOnceUntilAnotherProgramChangesIt) {
  const std::string planted = ManyCameras(9000);
  ASSERT_GT(planted.size(), 700000u);
  hvx::testing::write_file(suite_file(), planted);
  hvx::testing::LogCapture log;
  auto parses = [&] {
    auto texts = log.texts(LogLevel::Debug);
    return std::count_if(texts.begin(), texts.end(),
                         [](const std::string& t) { return t.rfind("Read user defaults ", 0) == 0; });
  };
  std::vector<std::string> calls;
  auto manager = Manager("SN0001", &calls);  // none of its values stored: each get asks the store
  auto storage = DataStorage::Create("Harvenix", "KeenframeForRerAzus");
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(manager->GetEnableFlag());
    EXPECT_EQ(manager->GetFramingSpeed(), FramingSpeed::Normal);
    EXPECT_EQ(storage->GetInt("CAM100042", "framing_level"), 1);
  }
  EXPECT_EQ(parses(), 1);
  EXPECT_EQ(log.texts(LogLevel::Warning), std::vector<std::string>{});

  manager->SetFramingSpeed(FramingSpeed::Faster);
  manager->SetFramingLevel(FramingLevel::Closer);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(manager->GetClientPersisted());
    EXPECT_EQ(storage->GetInt("SN0001", "framing_speed"), 2);
  }
  EXPECT_EQ(parses(), 1) << "not again after its own writes";
  EXPECT_EQ(storage->GetInt("CAM108999", "framing_speed"), 1) << "every other camera kept";

  ReplaceFile(suite_file(), R"({"SN0001":{"framing_speed":0,"enable_flag":false}})");
  EXPECT_EQ(storage->GetInt("SN0001", "framing_speed"), 0);
  EXPECT_EQ(storage->GetInt("CAM108999", "framing_speed"), std::nullopt);
  hvx::testing::write_file(suite_file(), R"({"SN0001":{"framing_speed":1,"enable_flag":true }})");
  EXPECT_EQ(storage->GetInt("SN0001", "framing_speed"), 1);
  EXPECT_TRUE(manager->GetEnableFlag());
  EXPECT_EQ(parses(), 3);
}

// A change that would take the file past its bound of 1 MiB is not written, so that the file
// stays readable with everything it held; the running service keeps the new value.
TEST_F(UserDefaults, AWriteThatWouldPassTheSizeBoundLeavesTheFileAsItWas) {
  std::string planted = R"({"MacUserDefaultsDataStorageInitialized":true,"other":")";
  planted += std::string(1048576 - 10 - planted.size(), 'x') + "\"}";
  hvx::testing::write_file(suite_file(), planted);
  auto manager = Manager("SN0001");
  hvx::testing::LogCapture log;
  manager->SetFramingLevel(FramingLevel::Further);
  EXPECT_EQ(log.texts(LogLevel::Warning),
            std::vector<std::string>{"Unable to write user defaults " + suite_file().string() + " : File too large"});
  EXPECT_EQ(hvx::testing::read_file(suite_file()), planted);
  EXPECT_EQ(manager->GetFramingLevel(), FramingLevel::Further);
  EXPECT_EQ(Manager("SN0001")->GetFramingLevel(), FramingLevel::Normal);
}

struct SerialCase {
  const char* name;
  std::string serial;
  std::string key;  // as python's json module prints it
  bool escaped = false;  // the key stands among the names that are no UTF-8, under ""
};

void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.name; }

class SerialNumbers : public UserDefaults, public ::testing::WithParamInterface<SerialCase> {};

// Whatever bytes a camera's serial number holds, its settings are written under one key and read
// back from it; a serial of valid UTF-8 is its own key, as in the files written before, and one
// that is not is kept apart from them, escaped, in the member "" that no serial spells.
TEST_P(SerialNumbers, KeepTheirSettingsUnderOneKey) {
  const auto& c = GetParam();
  std::vector<std::string> calls;
  auto manager = Manager(c.serial, &calls);
  manager->SetFramingSpeed(FramingSpeed::Faster);
  manager->SetEnableFlag(true);
  const std::string flag = R"("MacUserDefaultsDataStorageInitialized":true)";
  std::string camera = "\"" + c.key + R"(":{"enable_flag":true,"framing_speed":2})";
  if (c.escaped) camera = R"("":{)" + camera + "}";
  const bool camera_first = c.escaped || c.key < "MacUserDefaultsDataStorageInitialized";  // keys sorted
  EXPECT_EQ(SuiteJson(), "{" + (camera_first ? camera + "," + flag : flag + "," + camera) + "}");
  manager.reset();
  calls.clear();
  manager = Manager(c.serial, &calls);
  EXPECT_EQ(calls, (std::vector<std::string>{"speed Faster", "level Normal", "enable true"}));
}

INSTANTIATE_TEST_SUITE_P(
    Configuration, SerialNumbers,
    ::testing::Values(
        SerialCase{"ascii", "0x4a1b2c3d", "0x4a1b2c3d"},
        SerialCase{"not_utf8", "\xff\xfe" "SN", R"(\\xFF\\xFESN)", true},
        SerialCase{"not_utf8_with_a_backslash", "S\\N\xc3", R"(S\\\\N\\xC3)", true},
        SerialCase{"utf8", "\xc3\xbf\xc3\xbe" "SN", R"(\u00ff\u00feSN)"},
        SerialCase{"utf8_with_a_backslash", "S\\N", R"(S\\N)"},
        // The serial as the HID layer gives a camera's wide serial number "ÿþSN".
        SerialCase{"from_the_hid_layer", hvx::hid::ToString(L"\u00ff\u00fe" L"SN"), R"(\u00ff\u00feSN)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Serials that differ only in bytes that are no UTF-8 keep two dictionaries.
TEST_F(UserDefaults, SerialsApartInTheirRawBytesStayApart) {
  Manager("\xff" "SN")->SetFramingLevel(FramingLevel::Further);
  Manager("\xfe" "SN")->SetFramingLevel(FramingLevel::Closer);
  EXPECT_EQ(Manager("\xff" "SN")->GetFramingLevel(), FramingLevel::Further);
  EXPECT_EQ(Manager("\xfe" "SN")->GetFramingLevel(), FramingLevel::Closer);
  EXPECT_EQ(Manager("\xef\xbf\xbd" "SN")->GetFramingLevel(), FramingLevel::Normal);
}

// The raw bytes FF 'S' 'N' and the ASCII serial that spells their escape are two cameras: each
// keeps its own dictionary, and the ASCII one the key it had in the files written before.
TEST_F(UserDefaults, ASerialThatSpellsTheEscapeOfAnotherKeepsItsOwnDictionary) {
  hvx::testing::write_file(suite_file(), R"({"MacUserDefaultsDataStorageInitialized":true,"\\xFFSN":{"framing_level":0}})");
  auto ascii = Manager("\\xFFSN");
  auto raw = Manager("\xff" "SN");
  EXPECT_EQ(ascii->GetFramingLevel(), FramingLevel::Closer) << "the stored key is the ASCII serial's";
  EXPECT_EQ(raw->GetFramingLevel(), FramingLevel::Normal);
  raw->SetFramingLevel(FramingLevel::Further);
  raw->SetEnableFlag(true);
  ascii->SetFramingSpeed(FramingSpeed::Faster);
  EXPECT_EQ(SuiteJson(), R"({"":{"\\xFFSN":{"enable_flag":true,"framing_level":2}},)"
                         R"("MacUserDefaultsDataStorageInitialized":true,"\\xFFSN":{"framing_level":0,"framing_speed":2}})");
  ascii.reset();
  raw.reset();
  EXPECT_EQ(Manager("\\xFFSN")->GetFramingLevel(), FramingLevel::Closer);
  EXPECT_FALSE(Manager("\\xFFSN")->GetEnableFlag());
  EXPECT_EQ(Manager("\xff" "SN")->GetFramingLevel(), FramingLevel::Further);
  EXPECT_EQ(Manager("\xff" "SN")->GetFramingSpeed(), FramingSpeed::Normal);
}

// A start that finds the store opened before writes nothing: the file stays as its writer left it.
TEST_F(UserDefaults, AnOpenedSuiteIsNotWrittenAgainAtTheNextOpening) {
  const std::string planted = "{\n  \"MacUserDefaultsDataStorageInitialized\": true,\n  \"KF4RERAZUS_LOGTRACE\": true\n}\n";
  hvx::testing::write_file(suite_file(), planted);
  auto storage = DataStorage::Create("Harvenix", "KeenframeForRerAzus");
  EXPECT_EQ(storage->GetBool("KF4RERAZUS_LOGTRACE"), true);
  EXPECT_EQ(hvx::testing::read_file(suite_file()), planted);
}

TEST_F(UserDefaults, ClearRemovesTheSuiteOnce) {
  auto storage = DataStorage::Create("Harvenix", "KeenframeForRerAzus");
  ASSERT_TRUE(storage->SetInt("SN0001", "framing_speed", 2));
  hvx::testing::LogCapture log;
  EXPECT_TRUE(storage->Clear());
  EXPECT_FALSE(std::filesystem::exists(suite_file()));
  EXPECT_EQ(storage->GetInt("SN0001", "framing_speed"), std::nullopt);
  EXPECT_FALSE(storage->Clear());
  EXPECT_EQ(log.texts(LogLevel::Warning),
            std::vector<std::string>{"Unable to clear the registry for com.Harvenix.KeenframeForRerAzus , already cleared"});
}

TEST_F(UserDefaults, EmptyNamesAreRefused) {
  using hvx::testing::ErrorOf;
  EXPECT_EQ(ErrorOf([] { DataStorage::Create("", "KeenframeForRerAzus"); }),
            "MacUserDefaultsDataStorage: organization cannot be empty");
  EXPECT_EQ(ErrorOf([] { DataStorage::Create("Harvenix", ""); }), "MacUserDefaultsDataStorage: app_name cannot be empty");
  auto storage = DataStorage::Create("Harvenix", "KeenframeForRerAzus");
  EXPECT_EQ(ErrorOf([&] { storage->SetBool("", "enable_flag", true); }),
            "MacUserDefaultsDataStorage: key_name cannot be empty");
  EXPECT_EQ(ErrorOf([&] { storage->GetInt(""); }), "MacUserDefaultsDataStorage: key_name cannot be empty");
  // An empty serial makes the manager's first read throw.
  EXPECT_EQ(ErrorOf([&] { Manager("", nullptr)->GetEnableFlag(); }),
            "MacUserDefaultsDataStorage: key_name cannot be empty");
  std::vector<std::string> calls;
  EXPECT_EQ(ErrorOf([&] { Manager("", &calls); }), "MacUserDefaultsDataStorage: key_name cannot be empty");
}

TEST(VerticalOrientationText, NamesAndFallback) {
  EXPECT_EQ(ToString(VerticalOrientation::Normal), "Normal");
  EXPECT_EQ(ToString(VerticalOrientation::UpsideDown), "UpsideDown");
  EXPECT_EQ(ToString(static_cast<VerticalOrientation>(7)), "VerticalOrientation(7)");
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
