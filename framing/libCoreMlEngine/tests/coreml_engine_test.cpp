// The Core ML engine library: temporary model folders and their locks against other processes,
// models unpacked from real tar archives and refused with their texts, and the inference engine
// over a small ONNX network whose output is the input's blue channel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/testing/cadro_root_test.h"
#include "common/testing/fresh_process.h"
#include "framing/libCoreMlEngine/tests/probe_archive.h"
#include "hvx/core/errors.hpp"
#include "hvx/detect/coreml_heatmap_engine.hpp"
#include "hvx/detect/coreml_inference_engine.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/utils/temporary_directory.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx {
namespace {

namespace fs = std::filesystem;
using detect::CoreMlInferenceEngine;
using hvx::testing::ErrorOf;
using hvx::testing::eventually;
using hvx::testing::run_command;
using Layout = CoreMlInferenceEngine::TensorLayout;

// lstat reports a link's own mode, and the mask drops the file type bits, leaving permissions to
// compare with 0700.
unsigned Mode(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Whether another process can take the lockf lock of the file now.
bool LockableElsewhere(const fs::path& path) {
  // A second process has to ask, because lockf never refuses the process that already holds the
  // lock. Python exits with 0 when it gets the lock and with an error when the exception ends it.
  return run_command("/usr/bin/python3 -c \"import fcntl, sys; f = open('" + path.string() +
                     "', 'w'); fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\" 2>/dev/null")
             .status == 0;
}

// A process that holds a lock on a file until it is killed: "lockf" through python, "flock"
// through flock(1).
class LockHolder {
 public:
  // The holder writes its pid only after it has the lock, and renames the finished file into
  // place. Once the file exists, the lock is held and the pid can be read whole.
  LockHolder(const fs::path& path, const std::string& kind, const fs::path& work) : ready_(work / "holder.pid") {
    // A pid file left by an earlier holder would otherwise count as this one being ready.
    fs::remove(ready_);
    const fs::path script = work / "holder.sh";
    const std::string ready = "'" + ready_.string() + "'", file = "'" + path.string() + "'";
    if (kind == "lockf") {
      hvx::testing::write_file(work / "holder.py",
                               "import fcntl, os, sys, time\n"
                               "f = open(sys.argv[1], 'w')\n"
                               "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                               "open(sys.argv[2] + '.tmp', 'w').write(str(os.getpid()))\n"
                               "os.rename(sys.argv[2] + '.tmp', sys.argv[2])\n"
                               "time.sleep(60)\n");
      hvx::testing::write_file(script, "exec /usr/bin/python3 '" + (work / "holder.py").string() + "' " + file + " " +
                                           ready + "\n");
    } else {
      // The ready path reaches the inner shell as $0. Its exec turns the shell into sleep under
      // the same pid, so the pid written belongs to a process that inherited flock's locked
      // descriptor.
      hvx::testing::write_file(script, "exec flock -x " + file + " sh -c 'echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec sleep 60' " +
                                           ready + "\n");
    }
    // Started in the background, since the holder outlives this command; the wait below takes the
    // place of its exit status.
    run_command("sh '" + script.string() + "' >/dev/null 2>&1 &");
    EXPECT_TRUE(eventually([&] { return fs::exists(ready_); }));
    pid_ = std::stoi(hvx::testing::read_file(ready_));
  }
  ~LockHolder() {
    // A pid of -1 would address every process the user may signal, so the default value must not
    // reach kill.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    // Gone, or a zombie nobody has reaped yet: either way its locks are released.
    eventually([&] {
      // A zombie still answers signal 0. In /proc/<pid>/stat the state letter follows the command
      // name in parentheses, so ") Z" marks one.
      return ::kill(pid_, 0) != 0 ||
             hvx::testing::read_file("/proc/" + std::to_string(pid_) + "/stat").find(") Z") != std::string::npos;
    });
  }

 private:
  fs::path ready_;
  int pid_ = -1;
};

class TemporaryDirectoryTest : public hvx::testing::cadro_root_test {
 protected:
  // Computes the path without making a manager, so a test can prepare what the manager will find
  // there.
  fs::path ManagerFolder(const std::string& id) {
    return root() / "cache" / utils::UpperCaseText(utils::TemporaryDirectoryManager::ManagerUuid(id));
  }
};

TEST_F(TemporaryDirectoryTest, manager_uuids_come_from_the_identifier_and_its_tails) {
  // Puts the bytes back together lowest first, the order ManagerUuid stores them in, so each word
  // can be compared with a hash.
  auto words = [](const std::string& id) {
    auto uuid = utils::TemporaryDirectoryManager::ManagerUuid(id);
    std::vector<std::uint32_t> out;
    for (int w = 0; w < 4; ++w) {
      std::uint32_t v = 0;
      for (int b = 0; b < 4; ++b) v |= static_cast<std::uint32_t>(uuid.data[w * 4 + b]) << (8 * b);
      out.push_back(v);
    }
    return out;
  };
  // The cast keeps the low 32 bits, the same ones that LowHash masks out.
  auto low = [](const std::string& text) { return static_cast<std::uint32_t>(std::hash<std::string>{}(text)); };
  // Two characters leave two tails, "ab" and "b"; the remaining words are 0. With three characters
  // only the last word is.
  EXPECT_EQ(words("ab"), (std::vector<std::uint32_t>{low("ab"), low("b"), 0, 0}));
  EXPECT_EQ(words("abc"), (std::vector<std::uint32_t>{low("abc"), low("bc"), low("c"), 0}));
  EXPECT_EQ(words(""), (std::vector<std::uint32_t>{0, 0, 0, 0}));
  // Only the first four tails count, however long the identifier is.
  EXPECT_EQ(words("CoreML Models"),
            (std::vector<std::uint32_t>{low("CoreML Models"), low("oreML Models"), low("reML Models"), low("eML Models")}));
  std::string text = utils::UpperCaseText(utils::TemporaryDirectoryManager::ManagerUuid("CoreML Models"));
  // 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(text.size(), 36u);
  EXPECT_EQ(text, utils::UpperCaseText(utils::TemporaryDirectoryManager::ManagerUuid("CoreML Models")));
  EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
}

TEST_F(TemporaryDirectoryTest, the_cleanup_removes_folders_of_dead_processes_only) {
  const fs::path manager = ManagerFolder("cleanup");
  // Has no lock file at all: the cleanup creates one when it tries the lock, gets it, and removes
  // the folder.
  fs::create_directories(manager / "STALE");
  hvx::testing::write_file(manager / "STALE" / "model", "left by a dead process");
  // Here the lock file exists but nobody holds it, which must count as abandoned just the same.
  fs::create_directories(manager / "OLDLOCK");
  hvx::testing::write_file(manager / "OLDLOCK" / ".lock", "");
  fs::create_directories(manager / "LIVE");
  hvx::testing::write_file(manager / "note", "a plain file");
  // The holder must be another process: a lock held by the test itself would not stop the cleanup
  // from locking the file again.
  LockHolder holder(manager / "LIVE" / ".lock", "lockf", root());

  // Made directly and not through managerWithId, so the constructor and its cleanup are sure to
  // run at this point, after the folders are in place.
  utils::TemporaryDirectoryManager made(utils::TemporaryDirectoryManager::ManagerUuid("cleanup"));
  EXPECT_EQ(made.folder(), manager.string() + "/");
  EXPECT_EQ(made.lock_path(), manager.string() + "/.lock");
  EXPECT_FALSE(fs::exists(manager / "STALE"));
  EXPECT_FALSE(fs::exists(manager / "OLDLOCK"));
  EXPECT_TRUE(fs::exists(manager / "LIVE"));
  // The cleanup considers folders only, so a plain file survives without any lock.
  EXPECT_EQ(hvx::testing::read_file(manager / "note"), "a plain file");
  EXPECT_TRUE(fs::exists(manager / ".lock"));
  EXPECT_EQ(Mode(manager), 0700u);
}

TEST_F(TemporaryDirectoryTest, what_stands_where_the_manager_folder_belongs_is_replaced) {
  const fs::path manager = ManagerFolder("replaced");
  // A plain file at the manager's path, which the constructor has to remove before it can make its
  // folder.
  hvx::testing::write_file(manager, "a file");
  utils::TemporaryDirectoryManager made(utils::TemporaryDirectoryManager::ManagerUuid("replaced"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(manager)));
  EXPECT_EQ(Mode(manager), 0700u);

  // A link to a folder elsewhere is not followed: the manager makes its own.
  fs::remove_all(manager);
  fs::create_directories(root() / "elsewhere");
  fs::create_directory_symlink(root() / "elsewhere", manager);
  made.ensureExist();
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(manager)));
  // Removing the link must not touch the folder it points to.
  EXPECT_TRUE(fs::exists(root() / "elsewhere"));
  ::chmod(manager.c_str(), 0777);
  // An existing folder of the right owner is kept, and only its permissions go from 0777 back to
  // 0700.
  made.ensureExist();
  EXPECT_EQ(Mode(manager), 0700u);
}

TEST_F(TemporaryDirectoryTest, a_temporary_folder_is_locked_for_its_life_and_removed_after) {
  utils::TemporaryDirectoryManager& manager = utils::TemporaryDirectoryManager::managerWithId("life");
  // The same identifier under the same caches folder gives the same object, not an equal one.
  EXPECT_EQ(&manager, &utils::TemporaryDirectoryManager::managerWithId("life"));
  std::string first;
  {
    utils::TemporaryDirectory folder = manager.createTempDirectory();
    ASSERT_TRUE(folder.path());
    first = *folder.path();
    // The manager's folder already ends in a slash and initNewDirectory adds another, so the path
    // holds a double slash that the prefix has to match.
    EXPECT_EQ(first.rfind(manager.folder() + "/", 0), 0u) << first;
    EXPECT_EQ(first.back(), '/');
    // With a trailing slash, parent_path drops only the empty last part, so its file name is the
    // UUID itself, 36 characters long.
    EXPECT_EQ(fs::path(first).parent_path().filename().string().size(), 36u);
    EXPECT_TRUE(fs::exists(first + ".lock"));
    EXPECT_FALSE(LockableElsewhere(first + ".lock"));

    // A second call on the same object removes the first folder, then makes and locks a new one.
    folder.initNewDirectory();
    EXPECT_NE(*folder.path(), first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(LockableElsewhere(*folder.path() + ".lock"));
    first = *folder.path();

    utils::TemporaryDirectory moved = std::move(folder);
    // The source must report no path. If it still had one, its destructor would remove the folder
    // that the new owner is using.
    EXPECT_FALSE(folder.path());
    EXPECT_EQ(*moved.path(), first);
  }
  // Both objects are gone by now, and the one that owned the folder has removed it.
  EXPECT_FALSE(fs::exists(first));
}

// The caches folder a manager serves is the user's of the moment: one that another root (or
// another XDG_CACHE_HOME) replaced is neither made again nor written into.
TEST_F(TemporaryDirectoryTest, a_manager_serves_the_caches_folder_of_the_moment) {
  const fs::path first = ManagerFolder("moving");
  std::string first_temporary;
  {
    utils::TemporaryDirectory folder = utils::TemporaryDirectoryManager::managerWithId("moving").createTempDirectory();
    first_temporary = *folder.path();
  }
  EXPECT_EQ(first_temporary.rfind(first.string() + "/", 0), 0u) << first_temporary;
  // Takes away the whole caches folder while its manager stays registered, so a later use of that
  // manager would show by the folder coming back.
  fs::remove_all(root() / "cache");

  const fs::path second_root = root() / "second";
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  const std::string own_root = std::getenv("CADRO_ROOT");
  ::setenv("CADRO_ROOT", second_root.c_str(), 1);
  std::string second_temporary;
  {
    // The identifier is the same but the caches folder is not, so the registry's key differs and a
    // second manager is made.
    utils::TemporaryDirectory folder = utils::TemporaryDirectoryManager::managerWithId("moving").createTempDirectory();
    second_temporary = *folder.path();
  }
  ::setenv("CADRO_ROOT", own_root.c_str(), 1);

  // The folder's name depends on the identifier alone, so it is the same under both roots.
  const fs::path second = second_root / "cache" / first.filename();
  EXPECT_EQ(second_temporary.rfind(second.string() + "/", 0), 0u) << second_temporary;
  EXPECT_TRUE(fs::is_directory(second));
  EXPECT_FALSE(fs::exists(root() / "cache"));
}

TEST_F(TemporaryDirectoryTest, locks_refuse_a_second_lock_and_give_up_on_a_busy_manager) {
  const fs::path file = root() / "a.lock";
  utils::ProcessFileLocker locker(file.string());
  EXPECT_TRUE(fs::exists(file));
  locker.lock();
  // lock() refuses an object that is already locked, while tryLock() on the same object reports
  // success without another system call.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { locker.lock(); }), "File already locked");
  EXPECT_TRUE(locker.tryLock());
  EXPECT_FALSE(LockableElsewhere(file));
  locker.unlock();
  EXPECT_TRUE(LockableElsewhere(file));
  // The missing parent folder makes open fail, since O_CREAT creates only the file.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { utils::ProcessFileLocker((root() / "no/such/x").string()); }),
            "Failed to open lock file: " + (root() / "no/such/x").string() + ": No such file or directory");

  const fs::path busy = root() / "busy.lock";
  hvx::testing::write_file(busy, "");
  auto saved = utils::UniqueFileLock::WaitLimit();
  // Cut from about ten seconds so that the two refusals below take little more than a second each:
  // the attempts are 400 to 499 ms apart and stop once one second has passed.
  utils::UniqueFileLock::SetWaitLimit(std::chrono::seconds(1));
  {
    LockHolder holder(busy, "flock", root());
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { utils::UniqueFileLock lock(busy.string()); }),
              "Failed to lock file: " + busy.string() + ": Resource temporarily unavailable");
  }
  // Free again once the holder is gone; one lock of the process excludes another.
  utils::UniqueFileLock taken(busy.string());
  // Each UniqueFileLock opens the file anew, and flock sets separate openings against each other
  // even within one process. That is how threads of one process exclude each other too.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { utils::UniqueFileLock again(busy.string()); }),
            "Failed to lock file: " + busy.string() + ": Resource temporarily unavailable");
  // The limit is shared by the whole process, so later tests would inherit the short one.
  utils::UniqueFileLock::SetWaitLimit(saved);
}

class CoreMlEngineTest : public hvx::testing::cadro_root_test {
 protected:
  // A probe model archive of the given variant, its top folder renamed when asked, the members
  // named by JSON pointers set to other values in its metadata.json.
  std::vector<std::uint8_t> Probe(const std::string& variant = "", const std::string& folder = "Probe.mlmodelc",
                                  Size size = {273, 161},
                                  const std::vector<std::pair<std::string, nlohmann::json>>& members = {}) {
    // The counter gives each archive a path of its own, even when a test asks for the same variant
    // and folder twice.
    const auto archive = hvx::testing::make_probe_archive(root() / ("model-" + variant + folder + std::to_string(++probes_)),
                                                          variant, folder, size.width, size.height, members);
    std::string bytes = hvx::testing::read_file(archive);
    return {bytes.begin(), bytes.end()};
  }

  // Counts the archives made by one test.
  int probes_ = 0;

  // The unpacked model files (lock files aside) below the caches folder.
  std::vector<std::string> ModelFiles() { return hvx::testing::FilesBelow(root() / "cache", ".lock"); }

  static image::MemoryFrame Pixels(image::ColorFormat format, Size size, std::uint8_t r, std::uint8_t g,
                                   std::uint8_t b) {
    image::MemoryFrame frame;
    frame.Allocate(format, size);
    image::Frame::ReadWriteDataView view(frame);
    auto bytes = view.buffer();
    // Bytes per pixel: 3 for the two 24-bit orders, 4 for those with a fourth byte.
    const std::size_t step = format == image::ColorFormat::RGB24 || format == image::ColorFormat::BGR24 ? 3 : 4;
    for (std::size_t y = 0; y < static_cast<std::size_t>(size.height); ++y) {
      for (std::size_t x = 0; x < static_cast<std::size_t>(size.width); ++x) {
        // Rows are stepped by the frame's own line length, which need not equal width times step.
        std::uint8_t* p = bytes.data() + y * frame.bytes_per_line() + x * step;
        switch (format) {
          case image::ColorFormat::RGB24: p[0] = r, p[1] = g, p[2] = b; break;
          case image::ColorFormat::BGR24: p[0] = b, p[1] = g, p[2] = r; break;
          // The fourth byte gets a value of its own, so an engine that took it for a colour would
          // give another result.
          case image::ColorFormat::RGBA32: p[0] = r, p[1] = g, p[2] = b, p[3] = 9; break;
          case image::ColorFormat::BGRA32: p[0] = b, p[1] = g, p[2] = r, p[3] = 9; break;
          default: break;
        }
      }
    }
    return frame;
  }
};

TEST_F(CoreMlEngineTest, every_packed_rgb_order_enters_as_blue_green_red_around_zero) {
  std::vector<std::uint8_t> archive = Probe();
  // The archive holds Probe.mlmodelc and the output is called "Identity"; both names have to match
  // for the constructor to accept the model.
  CoreMlInferenceEngine engine(archive, "Probe", Layout::NHWC, {{"Identity", Layout::NHWC}});
  EXPECT_EQ(engine.GetName(), "CoreML");
  EXPECT_EQ(engine.GetProcessingSize(), (Size{273, 161}));
  EXPECT_EQ(engine.GetNumberOfOutputTensors(), 1u);
  // The probe's output is channel 0 of the input plus 0.5.
  const float expected = (127 - 127.5f) * 0.003921569f + 0.5f;
  for (auto format : {image::ColorFormat::RGB24, image::ColorFormat::BGR24, image::ColorFormat::RGBA32,
                      image::ColorFormat::BGRA32}) {
    // Each channel gives a different output: blue 127 about 0.498, red 255 about 1.0 and green 0
    // about 0.0. A wrong channel order therefore cannot pass, whichever way the frame stores its
    // bytes.
    image::MemoryFrame frame = Pixels(format, {273, 161}, 255, 0, 127);
    std::span<const ml::Tensor> tensors = engine.ProcessImage(frame);
    ASSERT_EQ(tensors.size(), 1u);
    EXPECT_EQ(tensors[0].shape.channels(), 1u);
    EXPECT_EQ(tensors[0].shape.height(), 161u);
    EXPECT_EQ(tensors[0].shape.width(), 273u);
    // One channel of 273 x 161 gives 43,953 values with no padding between rows.
    ASSERT_EQ(tensors[0].data.size(), 273u * 161u);
    for (float v : tensors[0].data) ASSERT_NEAR(v, expected, 1e-6) << static_cast<int>(format);
  }
  EXPECT_EQ(engine.GetName(), "CoreML");
}

// The models a process loaded stay registered under their names for the process's life: the
// case runs in a process of its own.
TEST_F(CoreMlEngineTest, the_probe_heatmap_is_the_blue_channel_with_four_checkpoints) {
  hvx::testing::InFreshProcess([&] {
    std::vector<std::uint8_t> archive = Probe("", "Probe.mlmodelc", {64, 40});
    auto converter = [](image::AllocatableFrame& frame, std::span<const float> values, const Size& size) {
      detect::ConstructHeatmapDataFromNnOutput<image::ColorFormat::Grey, std::uint8_t,
                                               detect::NnToDataConvertors::ChToByte>(frame, values, size);
    };
    detect::CoreMlHeatmapEngine engine(archive, "Probe", converter, Layout::NHWC, {{"Identity", Layout::NHWC}});
    EXPECT_EQ(engine.GetProcessingSize(), (Size{64, 40}));
    image::MemoryFrame frame;
    frame.Allocate(image::ColorFormat::RGB24, {64, 40});
    {
      image::Frame::ReadWriteDataView view(frame);
      std::uint32_t seed = 7;
      // A generator with a fixed start, so each run sees the same pixels. The product wraps at 32
      // bits and bits 16 to 23 are taken; from seed 7 the first byte is 108.
      for (auto& byte : view.buffer()) byte = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    }
    image::MemoryFrame heatmap;
    engine.ProcessFrame(heatmap, frame);
    ASSERT_EQ(heatmap.size(), (Size{64, 40}));
    {
      image::Frame::ReadOnlyDataView in(frame), out(heatmap);
      for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 64; ++x) {
          // Offset 2 is blue in RGB24. The network turns a blue value b into about b / 255, and
          // the converter has to bring back exactly b, so the comparison allows no tolerance.
          ASSERT_EQ(out.buffer()[y * heatmap.bytes_per_line() + x], in.buffer()[y * frame.bytes_per_line() + x * 3 + 2])
              << x << "," << y;
        }
      }
    }
    const auto& checkpoints = engine.timings_calculator().checkpoints;
    std::vector<std::string> names;
    for (const auto& c : checkpoints) names.push_back(c.name);
    // The order matters as well as the names: the checkpoints follow one frame from input to
    // finished heatmap.
    EXPECT_EQ(names, (std::vector<std::string>{"InputProcessed", "EngineProcessed", "EngineOutputWrittenToTensor",
                                               "OutputProcessed"}));
    EXPECT_GT(engine.last_processing_timings().total, 0);

    // The engine is still alive, so its unpacked model must be there. This also shows that
    // ModelFiles can find such files, which the tests expecting an empty list depend on.
    EXPECT_FALSE(ModelFiles().empty());
  });
}

TEST_F(CoreMlEngineTest, models_and_frames_that_do_not_fit_are_refused_with_their_texts) {
  // Each case differs from a working setup in one respect: the model variant, the archive's
  // folder, the output's name or the layout.
  struct Case {
    std::string variant, folder, output;
    Layout layout;
    std::string text;
  };
  const Case cases[] = {
      {"", "Renamed.mlmodelc", "Identity", Layout::NHWC, "CoreML: Failed to init CoreML model: no compiled model folder at "},
      {"two-inputs", "Probe.mlmodelc", "Identity", Layout::NHWC,
       "CoreML: cannot use provided model, expected 1 input feature, got: 2"},
      {"image-input", "Probe.mlmodelc", "Identity", Layout::NHWC,
       "CoreML: feature 'x' is expected to be a MultiArray, but its type is 4"},
      {"", "Probe.mlmodelc", "Heads", Layout::NHWC,
       "CoreML: cannot use provided model, output feature is missing Heads"},
      {"", "Probe.mlmodelc", "", Layout::NHWC, "CoreML: cannot use provided model, no output tensors defined"},
      {"", "Probe.mlmodelc", "Identity", static_cast<Layout>(3), "CoreMl: invalid input layout: 3"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> archive = Probe(c.variant, c.folder);
    std::vector<CoreMlInferenceEngine::OutputTensor> outputs;
    // An empty name stands for requesting no outputs at all, not for an output with an empty name.
    if (!c.output.empty()) outputs.push_back({c.output, Layout::NHWC});
    std::string error =
        ErrorOf<RuntimeErrorWithStackTrace>([&] { CoreMlInferenceEngine(archive, "Probe", c.layout, outputs); });
    // Compared as a prefix because the first case's message goes on with the path of the temporary
    // folder, which changes from run to run.
    EXPECT_EQ(error.substr(0, c.text.size()), c.text) << c.variant << " " << c.folder;
    // The constructor fails after the archive has been unpacked, so the list is empty only if the
    // folder was removed while the exception unwound.
    EXPECT_EQ(ModelFiles(), std::vector<std::string>{}) << c.text;
  }

  CoreMlInferenceEngine engine(Probe(), "Probe", Layout::NHWC, {{"Identity", Layout::NHWC}});
  // One column too few: sizes have to match exactly, and nothing is scaled to fit.
  image::MemoryFrame narrow = Pixels(image::ColorFormat::RGB24, {272, 161}, 1, 2, 3);
  EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { engine.ProcessImage(narrow); }),
            "CoreMl: cannot process image size: (272x161); expecting images with size: (273x161)");
  image::MemoryFrame grey;
  grey.Allocate(image::ColorFormat::Grey, {273, 161});
  // A search from the end limited to position 0 matches only at the start, so the rest of the
  // message is left open.
  EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { engine.ProcessImage(grey); })
                .rfind("CoreML: Failed to Get RGB components from input frame: ", 0),
            0u);
  // Still usable after a refused frame.
  image::MemoryFrame good = Pixels(image::ColorFormat::RGB24, {273, 161}, 0, 0, 255);
  // Blue 255 becomes (255 - 127.5) / 255 + 0.5 = 1.0, which shows that the refused frames left
  // nothing wrong in the engine.
  EXPECT_NEAR(engine.ProcessImage(good)[0].data[0], 1.0f, 1e-6);
  // A model of three planes read as CHW has 273 channels, not 3.
  CoreMlInferenceEngine planes(Probe(), "Probe", Layout::CHW, {{"Identity", Layout::NHWC}});
  EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { planes.ProcessImage(grey); }),
            "CoreML: current model doesn't expect 3 channels (RGB) but: 1");
}

// A description whose members are of another JSON type than the model reader takes is refused
// with the reader's own error, as any other description it cannot use.
TEST_F(CoreMlEngineTest, description_members_of_another_type_are_refused_with_the_readers_error) {
  struct Case {
    // A JSON pointer: "/outputs/0/dataType" names the member dataType of the first entry in the
    // outputs list.
    std::string pointer;
    nlohmann::json value;
    std::string problem;
  };
  const Case cases[] = {
      {"/backend", 1, "\"backend\" is not a text"},
      {"/backend", nullptr, "\"backend\" is not a text"},
      {"/weights", nlohmann::json::array(), "\"weights\" is not a text"},
      {"/weights", {{"file", "probe.onnx"}}, "\"weights\" is not a text"},
      {"/outputs/0/dataType", 7, "feature \"Identity\": \"dataType\" is not a text"},
      {"/inputs/0/dataType", true, "feature \"x\": \"dataType\" is not a text"},
      {"/params", 3, "\"params\" is not an object"},
      {"/inputs", "x", "\"inputs\" is not a list"},
      {"/outputs/0/shape", 5, "feature \"Identity\" has a shape that is not a list"},
  };
  const std::string opening = "CoreML: Failed to init CoreML model: the metadata.json of the model at ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer + " = " + c.value.dump());
    // Only the one member is replaced, so the refusal can come from nothing else in the
    // description.
    std::vector<std::uint8_t> archive = Probe("", "Probe.mlmodelc", {273, 161}, {{c.pointer, c.value}});
    std::string error = ErrorOf<RuntimeErrorWithStackTrace>(
        [&] { CoreMlInferenceEngine(archive, "Probe", Layout::NHWC, {{"Identity", Layout::NHWC}}); });
    EXPECT_EQ(error.substr(0, opening.size()), opening) << error;
    // The random folder path stands in the middle of the message, so its beginning and its end are
    // checked separately.
    EXPECT_TRUE(error.ends_with("/Probe.mlmodelc: " + c.problem)) << error;
    EXPECT_EQ(ModelFiles(), std::vector<std::string>{});
  }
}

// A description nested 100,000 lists deep, one holding a number no double holds, and cascade
// weights nested past what OpenCV's reader holds on its stack (30,000 XML elements, 70,000 JSON
// lists, 100,000 YAML flow sequences) are refused by the reader with a line naming the file,
// before the recursive readers see them: the JSON library copies and frees values recursively,
// and both once ended the program on its stack; the number was once "not a JSON object".
TEST_F(CoreMlEngineTest, files_past_their_readers_bounds_are_refused_with_a_line_naming_them) {
  struct Case {
    std::string variant, ending;
  };
  const std::string description = "CoreML: Failed to init CoreML model: the metadata.json of the model at ";
  const std::string cascade = "CoreML: Failed to init CoreML model: the cascade ";
  // Only the endings are listed, because the full paths contain the temporary folder's random
  // name.
  const Case cases[] = {
      {"nested-inputs", "/Probe.mlmodelc is nested deeper than 32 levels"},
      {"number-past-double", "/Probe.mlmodelc: the number 1e400 is out of range (no double holds it)"},
      {"nested-weights-xml", "/Probe.mlmodelc/nested.xml is nested deeper than 32 levels"},
      {"nested-weights-json", "/Probe.mlmodelc/nested.json is nested deeper than 32 levels"},
      {"nested-weights-yaml", "/Probe.mlmodelc/nested.yml is nested deeper than 32 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    std::vector<std::uint8_t> archive = Probe(c.variant);
    std::string error = ErrorOf<RuntimeErrorWithStackTrace>(
        [&] { CoreMlInferenceEngine(archive, "Probe", Layout::NHWC, {{"Identity", Layout::NHWC}}); });
    // Failures in the description and in the cascade's weights file begin differently; the
    // variant's name tells which beginning to expect.
    const std::string& opening = c.variant.starts_with("nested-weights") ? cascade : description;
    EXPECT_EQ(error.substr(0, opening.size()), opening) << error;
    EXPECT_TRUE(error.ends_with(c.ending)) << error;
    EXPECT_EQ(ModelFiles(), std::vector<std::string>{});
  }
}

// The cascade's whole-number parameters take integers in range only, never a fraction converted,
// and what it searches stays within a frame of the camera (4096 x 2160) and 2^24 pixels over all
// its scales: a scale factor of 1.0001 once took 9.1 GB for the packaged model's 273 x 161. A
// scale factor past the longest side the detector searches (4096 enlarged 8 times) is refused:
// from 8.95e7 up the detector's list of scales once grew until memory ended.
TEST_F(CoreMlEngineTest, cascade_parameters_and_inputs_past_their_bounds_are_refused) {
  // Takes rows before columns, as the NHWC shape does, while the messages name the width first:
  // shape(2160, 4097) is reported as 4097 x 2160. Input and output change together so that they
  // still agree in size.
  auto shape = [](std::int64_t rows, std::int64_t columns) {
    return hvx::testing::probe_members{{"/inputs/0/shape", {1, rows, columns, 3}},
                                       {"/outputs/0/shape", {1, rows, columns, 1}}};
  };
  // Works on its own copy of the list, so calls can be nested to add one parameter after another
  // to a shape.
  auto with = [](hvx::testing::probe_members members, const std::string& pointer, nlohmann::json value) {
    members.emplace_back(pointer, std::move(value));
    return members;
  };
  struct Case {
    hvx::testing::probe_members members;
    std::string problem;  // empty: the model opens
  };
  // 2.0 is refused as no integer although it is whole, because JSON stores it as a floating-point
  // number. 3000000000 is an integer and fails by its range instead. 18446744073709551615 would be
  // -1 if read as signed, so its message must show the original digits. An input of 2161 x 2161 is
  // below 4096 but above 2160 on both sides, so it fits neither way round.
  const Case cases[] = {
      {{{"/params/upscale", 3e9}}, "cascade parameter \"upscale\" is not an integer"},
      {{{"/params/upscale", 2.0}}, "cascade parameter \"upscale\" is not an integer"},
      {{{"/params/min_neighbors", 1e10}}, "cascade parameter \"min_neighbors\" is not an integer"},
      {{{"/params/min_size", 2147483648.0}}, "cascade parameter \"min_size\" is not an integer"},
      {{{"/params/min_size", -1e30}}, "cascade parameter \"min_size\" is not an integer"},
      {{{"/params/upscale", 1e30}}, "cascade parameter \"upscale\" is not an integer"},
      {{{"/params/upscale", "2"}}, "cascade parameter \"upscale\" is not an integer"},
      {{{"/params/upscale", 3000000000LL}}, "cascade parameter \"upscale\" is out of range: 3000000000 (1 to 8)"},
      {{{"/params/upscale", 9}}, "cascade parameter \"upscale\" is out of range: 9 (1 to 8)"},
      {{{"/params/min_neighbors", 2147483648LL}},
       "cascade parameter \"min_neighbors\" is out of range: 2147483648 (0 to 2147483647)"},
      {{{"/params/min_neighbors", 18446744073709551615ULL}},
       "cascade parameter \"min_neighbors\" is out of range: 18446744073709551615 (0 to 2147483647)"},
      {{{"/params/min_neighbors", -1}}, "cascade parameter \"min_neighbors\" is out of range: -1 (0 to 2147483647)"},
      {{{"/params/min_size", 0}}, "cascade parameter \"min_size\" is out of range: 0 (1 to 2147483647)"},
      {{{"/params/scale_factor", 1.0001}}, "cascade parameter \"scale_factor\" is out of range: 1.0001 (1.01 to 32768)"},
      {{{"/params/scale_factor", 1.0}}, "cascade parameter \"scale_factor\" is out of range: 1.0 (1.01 to 32768)"},
      {{{"/params/scale_factor", 1e8}},
       "cascade parameter \"scale_factor\" is out of range: 100000000.0 (1.01 to 32768)"},
      {{{"/params/scale_factor", 32768.5}},
       "cascade parameter \"scale_factor\" is out of range: 32768.5 (1.01 to 32768)"},
      {{{"/params/scale_factor", 1e300}},
       "cascade parameter \"scale_factor\" is out of range: 1e+300 (1.01 to 32768)"},
      {{{"/params/scale_factor", "1.1"}}, "cascade parameter \"scale_factor\" is not a number"},
      {shape(2160, 4097), "a cascade model's input of 4097 x 2160 is larger than the camera's frames (4096 x 2160)"},
      {shape(4097, 2160), "a cascade model's input of 2160 x 4097 is larger than the camera's frames (4096 x 2160)"},
      {shape(2161, 2161), "a cascade model's input of 2161 x 2161 is larger than the camera's frames (4096 x 2160)"},
      // 3840 x 2160 enlarged twice, in steps of 1.1: 191 million pixels.
      {shape(2160, 3840),
       "the cascade would search 191166171 pixels over its scales, more than 16777216: a smaller input or "
       "\"upscale\", or a larger \"scale_factor\""},
      {{{"/params/scale_factor", 1.009}},
       "cascade parameter \"scale_factor\" is out of range: 1.009 (1.01 to 32768)"},
      // The bounds themselves: 8.9 million pixels at 1.01, 16.2 million enlarged eight times, a
      // frame of the camera either way round in steps of 2.
      {{{"/params/scale_factor", 1.01}}, ""},
      {{{"/params/scale_factor", 32768}}, ""},
      {{{"/params/upscale", 8}, {"/params/min_neighbors", 0}, {"/params/min_size", 1}}, ""},
      {with(with(shape(2160, 4096), "/params/upscale", 1), "/params/scale_factor", 2), ""},
      {with(with(shape(4096, 2160), "/params/upscale", 1), "/params/scale_factor", 2), ""},
  };
  const std::string opening = "CoreML: Failed to init CoreML model: ";
  // The pixel cases follow a sum over scales. 3840 x 2160 enlarged twice is 33,177,600 pixels, and
  // each step of 1.1 divides that by 1.21, which adds up to about 191 million. A 4096 x 2160 frame
  // in steps of 2 adds up to less than 8,847,360 x 4 / 3 = 11,796,480, below the bound of
  // 16,777,216, so it opens.
  for (const Case& c : cases) {
    std::string members;
    for (const auto& [pointer, value] : c.members) members += pointer + " = " + value.dump() + " ";
    SCOPED_TRACE(members);
    std::vector<std::uint8_t> archive = Probe("cascade", "Probe.mlmodelc", {273, 161}, c.members);
    std::string error = ErrorOf<RuntimeErrorWithStackTrace>(
        [&] { CoreMlInferenceEngine(archive, "Probe", Layout::NHWC, {{"Identity", Layout::NHWC}}); });
    // A case with an empty problem expects "no error", what ErrorOf gives when nothing was thrown.
    EXPECT_EQ(error, c.problem.empty() ? "no error" : opening + c.problem);
    // Holds for the accepted models too: the engine is a temporary inside the lambda, so it and
    // its folder are gone by now.
    EXPECT_EQ(ModelFiles(), std::vector<std::string>{});
  }
}

TEST_F(CoreMlEngineTest, outputs_of_another_rank_or_more_channels_than_the_heatmap_are_refused) {
  // The constructor accepts five dimensions; the shape is refused only when a frame is processed.
  CoreMlInferenceEngine five(Probe("rank-five"), "Probe", Layout::NHWC, {{"Identity", Layout::NHWC}});
  image::MemoryFrame frame = Pixels(image::ColorFormat::RGB24, {273, 161}, 10, 20, 30);
  EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { five.ProcessImage(frame); }), "Unhandled shape type of size:5");
  // Still usable: the next frame runs the whole sequence again.
  EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { five.ProcessImage(frame); }), "Unhandled shape type of size:5");

  // Two channels reach the one-heatmap converter together, which refuses them by their count.
  auto converter = [](image::AllocatableFrame& heatmap, std::span<const float> values, const Size& size) {
    detect::ConstructHeatmapDataFromNnOutput<image::ColorFormat::Grey, std::uint8_t,
                                             detect::NnToDataConvertors::ChToByte>(heatmap, values, size);
  };
  detect::CoreMlHeatmapEngine two(Probe("two-channels"), "Probe", converter, Layout::NHWC, {{"Identity", Layout::NHWC}});
  image::MemoryFrame heatmap;
  // 87,906 is 2 x 273 x 161: both channels arrive as one block, twice what a single heatmap of
  // this size takes.
  EXPECT_EQ(ErrorOf<std::logic_error>([&] { two.ProcessFrame(heatmap, frame); }),
            "Cannot construct heatmap of size (273x161) from output of size 87906");
  // Through its channels the dual engine gives one heatmap per channel: blue, then green.
  detect::CoreMlDualHeatmapEngine dual(Probe("two-channels"), "Probe", converter, Layout::NHWC,
                                       {{"Identity", Layout::NHWC}});
  image::MemoryFrame first, second;
  dual.ProcessFrame(first, second, frame);
  image::Frame::ReadOnlyDataView a(first), b(second);
  // The frame was filled with red 10, green 20 and blue 30, and the network sees blue first. The
  // first heatmap therefore holds 30 and the second 20.
  EXPECT_EQ(a.buffer()[0], 30);
  EXPECT_EQ(b.buffer()[0], 20);
  // The last pixel, row 160 and column 272, shows that the channel was written to its end and not
  // only at its start.
  EXPECT_EQ(a.buffer()[first.bytes_per_line() * 160 + 272], 30);
}

TEST_F(CoreMlEngineTest, the_model_folder_goes_with_the_engine) {
  std::string folder;
  {
    CoreMlInferenceEngine engine(Probe(), "Probe", Layout::NHWC, {{"Identity", Layout::NHWC}});
    // Kept as a string, since the path is still needed after the engine is gone. It ends in a
    // slash, so file names can be appended directly.
    folder = engine.model_folder();
    EXPECT_TRUE(fs::exists(folder + "Probe.mlmodelc/metadata.json"));
    EXPECT_FALSE(LockableElsewhere(folder + ".lock"));
    // Moving hands over the folder and its lock without unpacking again, so the path stays the
    // same.
    CoreMlInferenceEngine moved = std::move(engine);
    EXPECT_EQ(moved.model_folder(), folder);
  }
  // Both engines have been destroyed here; the moved-from one must not have removed the folder
  // while the other still used it.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(ModelFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace hvx
