#include "hvx/keen_frame/web_cam/configuration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/testing/cadro_root_test.h"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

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
};

class StoredValues : public UserDefaults, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredValues, ReadAsTheStoreHoldsThem) {
  const auto& c = GetParam();
  hvx::testing::write_file(suite_file(), c.file);
  hvx::testing::LogCapture log;
  auto manager = Manager("SN0001");
  EXPECT_EQ(static_cast<int>(manager->GetFramingSpeed()), c.speed);
  EXPECT_EQ(static_cast<int>(manager->GetFramingLevel()), c.level);
  EXPECT_EQ(manager->GetEnableFlag(), c.enable);
  auto warnings = log.texts(LogLevel::Warning);
  if (c.unreadable) {
    EXPECT_EQ(warnings, std::vector<std::string>{"Unable to read user defaults " + suite_file().string() +
                                                 " , counting them as empty"});
    EXPECT_EQ(SuiteJson(), R"({"MacUserDefaultsDataStorageInitialized":true})");
  } else {
    EXPECT_EQ(warnings, std::vector<std::string>{});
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
        StoredCase{"unreadable_file", "{not json", 1, 1, false, true}),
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
    const std::string warning =
        "Unable to read user defaults " + suite_file().string() + " , counting them as empty";
    EXPECT_EQ(log.texts(LogLevel::Warning), std::vector<std::string>{warning});
    EXPECT_EQ(SuiteJson(), R"({"MacUserDefaultsDataStorageInitialized":true,"SN0001":{"framing_level":2}})");
    EXPECT_LT(file.size(), planted.size()) << "the store writes less than the file it found";
  }
}

INSTANTIATE_TEST_SUITE_P(Configuration, Rewrites,
                         ::testing::Values(RewriteCase{"nested_60_deep", 60, true},
                                           RewriteCase{"nested_5000_deep", 5000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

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
