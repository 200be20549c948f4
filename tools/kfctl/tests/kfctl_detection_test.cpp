// kfctl's detection commands as a program runs them: archives against GNU tar, the head engine on
// real pictures against OpenCV's own cascade, its model folder and locks as other processes see
// them, a probe model's heatmap and the calibration of one pixel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/testing/cadro_root_test.h"
#include "framing/libCoreMlEngine/tests/probe_archive.h"

namespace {

namespace fs = std::filesystem;
using hvx::testing::eventually;
using hvx::testing::run_command;

// Each test drives kfctl as a separate process through the shell and judges it by exit status,
// printed text and the files it leaves under root(). The helpers below look at those files from
// outside, so they work the same after a normal exit and after a kill.
class KfctlDetectionTest : public hvx::testing::cadro_root_test {
 protected:
  // Standard error joins standard output, so tests that compare the whole output also fail on a
  // stray warning. The arguments go to the shell as they are: a path with a space in it has to be
  // quoted by the caller.
  hvx::testing::command_result Kfctl(const std::string& arguments) {
    return run_command(std::string(KFCTL) + " " + arguments + " 2>&1");
  }
  // In an address space of 4 GB, as a small machine has it.
  hvx::testing::command_result KfctlIn4Gb(const std::string& arguments) {
    // The limit is in bytes, 4 x 1024^3. prlimit replaces itself with kfctl, so the status that
    // comes back is kfctl's own.
    return run_command("prlimit --as=4294967296 " + std::string(KFCTL) + " " + arguments + " 2>&1");
  }
  // faces.json marks the scenes as made, so a second call in the same test returns the folder
  // without running the script again. A failed script is reported but doesn't stop the caller.
  fs::path Scenes() {
    const fs::path folder = root() / "scenes";
    if (!fs::exists(folder / "faces.json")) {
      fs::create_directories(folder);
      auto made = run_command("/usr/bin/python3 " KF4_SCENES_SCRIPT " '" + folder.string() + "' 2>&1");
      EXPECT_EQ(made.status, 0) << made.output;
    }
    return folder;
  }
  // The model folders' manager: the one folder below the caches folder.
  fs::path Manager() {
    // Call this only after a kfctl run has made the caches folder, because the iterator throws
    // when the folder is missing. An existing but empty folder gives an empty path.
    for (const auto& entry : fs::directory_iterator(root() / "cache")) return entry.path();
    return {};
  }
  // Looks two levels down, cache/manager/model, and keeps directories only, so the manager's own
  // .lock file isn't counted. A missing caches folder gives an empty list, the same answer as a
  // manager without models.
  std::vector<fs::path> ModelFolders() {
    std::vector<fs::path> folders;
    if (!fs::exists(root() / "cache")) return folders;
    for (const auto& manager : fs::directory_iterator(root() / "cache")) {
      for (const auto& entry : fs::directory_iterator(manager.path())) {
        if (entry.is_directory()) folders.push_back(entry.path());
      }
    }
    return folders;
  }
  // A probe model archive of the given variant (161 x 273), its top folder renamed when asked,
  // the members named by JSON pointers set to other values in its metadata.json; its path.
  std::string ProbeArchive(const std::string& variant = "", const std::string& folder = "Probe.mlmodelc",
                           const std::vector<std::pair<std::string, nlohmann::json>>& members = {}) {
    // The counter makes each path new, so two cases with the same variant and folder but other
    // members don't overwrite each other's archive.
    return hvx::testing::make_probe_archive(root() / ("probe" + variant + folder + std::to_string(++probes_)), variant,
                                            folder, 273, 161, members)
        .string();
  }
  int probes_ = 0;
  static unsigned Mode(const fs::path& path) {
    // lstat looks at a link itself and not at its target. If the call fails, info stays zeroed and
    // the mode reads as 0, which matches none of the modes expected here.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    // The mask keeps the set-user-ID, set-group-ID and sticky bits along with the permissions, so
    // 04755 compares as a whole and doesn't shrink to 0755.
    return info.st_mode & 07777;
  }
  // Asks from another process, since fcntl locks belong to a process and never conflict within
  // one. LOCK_NB turns a held lock into an immediate failure, and the lock taken here goes when
  // python exits. Opening with 'w' is needed for an exclusive lock, but it also empties the file,
  // or creates it if it is missing.
  static bool LockableElsewhere(const fs::path& path) {
    return run_command("/usr/bin/python3 -c \"import fcntl; f = open('" + path.string() +
                       "', 'w'); fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\" 2>/dev/null")
               .status == 0;
  }
};

// The heads kfctl printed, in the picture's pixels.
std::vector<std::array<double, 4>> Heads(const std::string& output) {
  std::vector<std::array<double, 4>> heads;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::array<double, 4> h{};
    // Only a line with all four numbers counts. The summary line "heads: 2" doesn't match, because
    // the format wants a colon straight after "head".
    if (std::sscanf(line.c_str(), "head: %lf %lf %lf %lf", &h[0], &h[1], &h[2], &h[3]) == 4) heads.push_back(h);
  }
  return heads;
}

// GNU tar unpacks the same archive into a second folder, and that folder is the reference for both
// ways kfctl reads: from the file and, with --memory, from a buffer.
TEST_F(KfctlDetectionTest, untar_from_a_file_and_from_memory_unpacks_as_gnu_tar_does_but_the_link) {
  const fs::path tree = root() / "src" / "tree";
  fs::create_directories(tree / "sub" / "deeper");
  struct File {
    std::string name;
    std::size_t size;
    unsigned mode;
  };
  // The sizes sit around tar's 512-byte blocks: no data block at all, one partly filled, 513 bytes
  // that need a second block for a single byte, and 600000 bytes over 1172 blocks, the last
  // holding 448. The modes include a set-user-ID bit.
  const File files[] = {{"empty", 0, 0644}, {"three", 3, 0600}, {"sub/block", 513, 0755}, {"sub/deeper/large", 600000, 04755}};
  for (const File& f : files) {
    std::string bytes(f.size, '\0');
    // The pattern repeats every 23 bytes, which doesn't divide 512, so neighbouring blocks differ
    // (the second starts at 512 % 23 = 6, the letter g) and a skipped or repeated block shows in
    // the diff.
    for (std::size_t i = 0; i < f.size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
    hvx::testing::write_file(tree / f.name, bytes);
    // Set after the file is written, because the umask would cut the mode of a newly created file.
    fs::permissions(tree / f.name, static_cast<fs::perms>(f.mode));
  }
  fs::create_symlink("three", tree / "link");
  const std::string src = (root() / "src").string();
  ASSERT_EQ(run_command("tar --format=pax -C '" + src + "' -cf '" + src + ".tar' tree && mkdir '" + src +
                        "-gnu' && tar -C '" + src + "-gnu' -xf '" + src + ".tar'").status, 0);
  for (const std::string mode : {"", "--memory "}) {
    // The length of the mode text names the folder: out0 for the file and out9 for "--memory ".
    // Each run thus starts from an empty folder and can't pass on the other's files.
    const fs::path out = root() / ("out" + std::to_string(mode.size()));
    fs::create_directories(out);
    auto run = Kfctl("untar " + mode + src + ".tar " + out.string());
    EXPECT_EQ(run.status, 0) << run.output;
    auto diff = run_command("diff -r '" + src + "-gnu' '" + out.string() + "' 2>&1");
    // The exact text means that the link is the one difference in names and contents. diff doesn't
    // compare permissions, so the loop after it checks those.
    EXPECT_EQ(diff.output, "Only in " + src + "-gnu/tree: link\n") << mode;
    for (const File& f : files) EXPECT_EQ(Mode(out / "tree" / f.name), f.mode) << mode << f.name;
  }
  auto missing = Kfctl("untar " + src + ".none " + (root() / "x").string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, "kfctl: Failed to open tar descriptor\n");
}

// kfctl's status and its peak resident memory in kB, as the kernel counted them.
std::pair<int, long> StatusAndPeak(const std::string& arguments) {
  // A fresh python runs kfctl as its only child, so RUSAGE_CHILDREN covers no other command of
  // this test. Linux gives ru_maxrss in kB.
  auto run = run_command("/usr/bin/python3 -c \"import resource, subprocess, sys; r = subprocess.run(sys.argv[1:]); "
                         "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\" " KFCTL " " +
                         arguments + " 2>&1");
  int status = -1;
  long peak = 0;
  std::istringstream(run.output) >> status >> peak;
  return {status, peak};
}

// An entry of 512 MiB, from a sparse archive with a mark at each end and in the middle, is
// unpacked whole with kfctl's peak no higher than for an archive of one small file: its data go
// out as they are read. Reading the entry whole first took kfctl to 565 MB.
TEST_F(KfctlDetectionTest, untar_of_a_512_mib_entry_keeps_to_the_memory_of_a_small_one) {
  const fs::path big = root() / "big.tar", small = root() / "small.tar";
  // The USTAR format keeps the header to a single 512-byte block, so the data start at byte 512.
  // 512 MiB is a whole number of blocks and needs no padding; the last 1024 bytes are the two zero
  // blocks that end an archive. Only the header and three marks are written, the rest being holes.
  ASSERT_EQ(run_command("/usr/bin/python3 -c \"import io, tarfile\n"
                        "i = tarfile.TarInfo('big'); i.size = 512 << 20\n"
                        "with open('" + big.string() + "', 'wb') as f:\n"
                        "  f.write(i.tobuf(format=tarfile.USTAR_FORMAT))\n"
                        "  for at in [0, 256 << 20, (512 << 20) - 1]: f.seek(512 + at); f.write(b'M')\n"
                        "  f.truncate(512 + (512 << 20) + 1024)\n"
                        "with tarfile.open('" + small.string() + "', 'w', format=tarfile.USTAR_FORMAT) as t:\n"
                        "  i = tarfile.TarInfo('small'); i.size = 5; t.addfile(i, io.BytesIO(b'small'))\n\"")
                .status,
            0);
  fs::create_directories(root() / "out-small");
  fs::create_directories(root() / "out-big");
  // The small archive gives the baseline, which already includes what kfctl needs just to start,
  // so the test carries no fixed figure for that.
  const auto [small_status, small_peak] = StatusAndPeak("untar " + small.string() + " " + (root() / "out-small").string());
  ASSERT_EQ(small_status, 0);
  const auto [big_status, big_peak] = StatusAndPeak("untar " + big.string() + " " + (root() / "out-big").string());
  ASSERT_EQ(big_status, 0);
  const fs::path out = root() / "out-big" / "big";
  ASSERT_EQ(fs::file_size(out), 512u << 20);
  // Skips the archive's 512-byte header but nothing of the unpacked file, and stops after the
  // entry's size so that the closing zero blocks aren't compared. No output means that all 512 MiB
  // agree.
  EXPECT_EQ(run_command("cmp -i 512:0 -n " + std::to_string(512u << 20) + " '" + big.string() + "' '" + out.string() + "' 2>&1")
                .output,
            "");
  EXPECT_GT(small_peak, 0);
  // The slack is 16 MiB, in kB. It absorbs variation between runs yet is a small part of the 512
  // MiB entry, so holding the entry in memory would break the bound.
  EXPECT_LT(big_peak, small_peak + 16 * 1024) << "small archive: " << small_peak << " kB";
  // The unpacked file can take its full 512 MiB on disk, so it goes as soon as it has been
  // compared.
  fs::remove(out);
}

TEST_F(KfctlDetectionTest, untar_of_a_file_over_a_folder_fails_and_leaves_the_folders_mode) {
  const fs::path archive = root() / "clash.tar";
  // Three entries in this order: the folder m, a file inside it, then a plain file also named m
  // with mode 0777. The last can't be opened for writing because a folder has its name, and its
  // mode must not land on that folder.
  ASSERT_EQ(run_command("/usr/bin/python3 -c \"import tarfile, io\n"
                        "with tarfile.open('" + archive.string() + "', 'w', format=tarfile.USTAR_FORMAT) as t:\n"
                        "  i = tarfile.TarInfo('m/'); i.type = tarfile.DIRTYPE; i.mode = 0o755; t.addfile(i)\n"
                        "  i = tarfile.TarInfo('m/f'); i.size = 1; t.addfile(i, io.BytesIO(b'f'))\n"
                        "  i = tarfile.TarInfo('m'); i.size = 1; i.mode = 0o777; t.addfile(i, io.BytesIO(b'm'))\n\"")
                .status,
            0);
  const fs::path out = root() / "d1";
  fs::create_directories(out);
  // A folder made by the test itself shows what the current umask leaves of a new folder's mode,
  // so the comparison below needs no fixed number.
  const fs::path reference = root() / "reference";
  fs::create_directories(reference);
  auto run = Kfctl("untar " + archive.string() + " " + out.string());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "kfctl: Failed to write file: " + (out / "m").string() + "\n");
  EXPECT_EQ(Mode(out / "m"), Mode(reference)) << "not made world-writable";
}

// An archive whose last header, or whose first, announces 8 GiB - 1 bytes in GNU tar's base-256
// form, which the reader's 32-bit positions cannot carry, fails with status 1 and the same line
// from a file and from memory, and writes nothing: the last once unpacked without that entry and
// ended with status 0, the first from a file once said "Failed to open tar descriptor".
TEST_F(KfctlDetectionTest, untar_of_an_archive_with_an_entry_past_4_gib_fails_alike_from_a_file_and_memory) {
  // A one-byte entry takes a header block and a data block, so the headers start at 0, 1024 and
  // 2048. These offsets therefore change "second" and "first", and the same offset comes back in
  // the error message.
  for (const std::string header : {"1024", "0"}) {
    const fs::path archive = root() / ("large-" + header + ".tar");
    // The size field is bytes 124 to 135: 0x80 marks the base-256 form and the other 11 bytes hold
    // the number, high byte first. The checksum at 148 is defined as the sum with its own field
    // blank, so it is filled with spaces before summing. Without a new checksum the header would
    // be invalid for another reason than its size.
    ASSERT_EQ(run_command("/usr/bin/python3 -c \"import io, tarfile\n"
                          "with tarfile.open('" + archive.string() + "', 'w', format=tarfile.USTAR_FORMAT) as t:\n"
                          "  for n in ['first', 'second', 'third']:\n"
                          "    i = tarfile.TarInfo(n); i.size = 1; t.addfile(i, io.BytesIO(b'1'))\n"
                          "b = bytearray(open('" + archive.string() + "', 'rb').read())\n"
                          "p = " + header + "\n"
                          "b[p + 124:p + 136] = bytes([0x80]) + ((8 << 30) - 1).to_bytes(11, 'big')\n"
                          "b[p + 148:p + 156] = b' ' * 8; b[p + 148:p + 156] = b'%06o\\0 ' % sum(b[p:p + 512])\n"
                          "open('" + archive.string() + "', 'wb').write(b)\n\"")
                  .status,
              0);
    for (const std::string mode : {"", "--memory "}) {
      SCOPED_TRACE(header + " " + mode);
      const fs::path out = root() / ("out-" + header + "-" + std::to_string(mode.size()));
      fs::create_directories(out);
      auto run = Kfctl("untar " + mode + archive.string() + " " + out.string());
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.output,
                "kfctl: Failed to read header from archive: the entry at byte " + header + " does not fit in 4 GiB\n");
      // With the changed header at 1024, the sound entry "first" comes before it and still must
      // not appear, so the sizes have to be checked before anything is unpacked.
      EXPECT_TRUE(fs::is_empty(out));
    }
  }
}

TEST_F(KfctlDetectionTest, tar_write_makes_archives_gnu_tar_lists_and_reads) {
  hvx::testing::write_file(root() / "hello.txt", "hello, archive\n");
  // An argument that ends in a slash adds a folder, and name=path adds a file's contents under
  // that name.
  auto run = Kfctl("tar-write " + (root() / "out.tar").string() + " pack/ pack/hello.txt=" +
                   (root() / "hello.txt").string());
  ASSERT_EQ(run.status, 0) << run.output;
  auto list = run_command("tar -tvf '" + (root() / "out.tar").string() + "'");
  ASSERT_EQ(list.status, 0);
  std::istringstream lines(list.output);
  std::string folder, file;
  std::getline(lines, folder);
  std::getline(lines, file);
  // rfind with position 0 can match only at the start, so this tests a prefix: the type, the
  // permissions and owner and group 0.
  EXPECT_EQ(folder.rfind("drwxrwxr-x 0/0", 0), 0u) << list.output;
  EXPECT_NE(folder.find(" pack/"), std::string::npos);
  EXPECT_EQ(file.rfind("-rw-rw-r-- 0/0", 0), 0u) << list.output;
  // 15 is the length of "hello, archive" with its newline. The 1970 date shows that the file's
  // real modification time doesn't go into the archive.
  EXPECT_NE(file.find(" 15 1970-01-01 "), std::string::npos) << file;
  EXPECT_EQ(run_command("tar -xOf '" + (root() / "out.tar").string() + "' pack/hello.txt").output, "hello, archive\n");
}

TEST_F(KfctlDetectionTest, detect_finds_the_heads_opencv_finds_in_the_scenes) {
  const fs::path scenes = Scenes();
  nlohmann::json faces = nlohmann::json::parse(hvx::testing::read_file(scenes / "faces.json"));
  struct Case {
    std::string scene;
    std::size_t heads;
  };
  // The scenes without heads matter as much as the others: they fail when the detector reports
  // something that isn't there.
  const Case cases[] = {{"astronaut", 1}, {"two", 2}, {"coffee", 0}, {"chelsea", 0}, {"blank", 0}};
  for (const Case& c : cases) {
    auto run = Kfctl("detect " + (scenes / (c.scene + ".png")).string());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("heads: " + std::to_string(c.heads) + "\n"), std::string::npos) << run.output;
    auto heads = Heads(run.output);
    ASSERT_EQ(heads.size(), c.heads) << c.scene;
    if (c.heads == 0) continue;
    const auto& boxes = faces[c.scene + "-full"];
    ASSERT_EQ(boxes.size(), c.heads) << boxes.dump();
    // A face can be claimed by one head only. Without this, two heads on the same face in the
    // scene "two" would pass although the other face was missed.
    std::vector<bool> taken(boxes.size(), false);
    for (const auto& h : heads) {
      // The boxes need not agree in size, so only the head's centre has to lie in a face. A head
      // printed as 100 50 40 60 has its centre at (120, 80).
      double cx = h[0] + h[2] / 2, cy = h[1] + h[3] / 2;
      bool inside = false;
      for (std::size_t b = 0; b < boxes.size() && !inside; ++b) {
        double x = boxes[b][0], y = boxes[b][1], w = boxes[b][2], hh = boxes[b][3];
        if (!taken[b] && cx >= x && cx <= x + w && cy >= y && cy <= y + hh) taken[b] = inside = true;
      }
      EXPECT_TRUE(inside) << c.scene << ": " << run.output << " in " << boxes.dump();
    }
  }
  EXPECT_TRUE(ModelFolders().empty());

  const fs::path png = root() / "heatmap.png";
  auto run = Kfctl("detect " + (scenes / "astronaut.png").string() + " --heatmap " + png.string());
  ASSERT_EQ(run.status, 0) << run.output;
  // IMREAD_UNCHANGED keeps the file's own channels and depth; by default OpenCV would turn a grey
  // picture into three channels. The shape gives rows first, hence 161 before 273.
  auto read = run_command("/usr/bin/python3 -c \"import cv2; m = cv2.imread('" + png.string() +
                          "', cv2.IMREAD_UNCHANGED); print(m.shape, m.dtype, m.max())\"");
  EXPECT_EQ(read.output, "(161, 273) uint8 255\n");
}

TEST_F(KfctlDetectionTest, a_held_engine_keeps_its_locked_folder_which_the_next_run_clears_after_a_kill) {
  const fs::path scenes = Scenes();
  const fs::path out = root() / "held.out";
  // The shell puts kfctl in the background and writes its process number to held.pid before it
  // returns. The output goes to a file that the test can read while kfctl is still holding its
  // engine.
  run_command(std::string(KFCTL) + " detect " + (scenes / "blank.png").string() + " --hold 20 > " + out.string() +
              " 2>&1 & echo $! > " + (root() / "held.pid").string());
  // The result is printed before the hold, so once this line is there the engine is loaded and its
  // folder and locks can be inspected. The 20 seconds of the hold have to cover all checks up to
  // the kill.
  ASSERT_TRUE(eventually([&] { return hvx::testing::read_file(out).find("heads: 0") != std::string::npos; }));
  const int pid = std::stoi(hvx::testing::read_file(root() / "held.pid"));
  const fs::path manager = Manager();
  ASSERT_FALSE(manager.empty());
  EXPECT_TRUE(fs::exists(manager / ".lock"));
  EXPECT_EQ(Mode(manager), 0700u);
  auto folders = ModelFolders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].filename().string().size(), 36u);
  EXPECT_TRUE(fs::exists(folders[0] / ".lock"));
  // The process that holds the lock is still alive, so another one must be refused. This is the
  // sign that keeps a folder in use apart from an abandoned one.
  EXPECT_FALSE(LockableElsewhere(folders[0] / ".lock"));

  ::kill(pid, SIGKILL);
  // The kernel drops the locks when the process ends, which can be a moment after kill returns, so
  // this polls. SIGKILL can't be caught, so kfctl gets no chance to clean up.
  ASSERT_TRUE(eventually([&] { return LockableElsewhere(folders[0] / ".lock"); }));
  EXPECT_TRUE(fs::exists(folders[0]));  // a dead process leaves its folder behind
  // The new run has to find the unlocked folder, remove it, and remove its own folder at exit,
  // which is why the list is empty afterwards.
  auto next = Kfctl("detect " + (scenes / "blank.png").string());
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_FALSE(fs::exists(folders[0]));
  EXPECT_TRUE(ModelFolders().empty());  // and a normal exit leaves none
}

TEST_F(KfctlDetectionTest, a_busy_manager_lock_fails_the_start_after_the_wait) {
  const fs::path scenes = Scenes();
  // A first complete run makes the manager folder, so that Manager() below has something to find.
  ASSERT_EQ(Kfctl("detect " + (scenes / "blank.png").string()).status, 0);
  const fs::path lock = Manager() / ".lock";
  const fs::path ready = root() / "holding";
  // The flock tool takes a lock of the flock kind, which on a local Linux file system doesn't
  // conflict with the fcntl kind that LockableElsewhere tries on a model folder. The file
  // "holding" appears only once the lock is held, and the 5 seconds outlast the 1 second that
  // kfctl waits.
  run_command("flock -x '" + lock.string() + "' sh -c 'touch " + ready.string() + "; sleep 5' >/dev/null 2>&1 &");
  ASSERT_TRUE(eventually([&] { return fs::exists(ready); }));
  auto run = Kfctl("detect " + (scenes / "blank.png").string() + " --lock-wait 1");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output.rfind("kfctl: Failed to lock file: " + lock.string() + ": ", 0), 0u) << run.output;
}

TEST_F(KfctlDetectionTest, infer_gives_a_probe_models_heatmap_and_refuses_models_that_do_not_fit) {
  // A picture of the probe's size; the probe's output is its blue channel.
  const fs::path picture = root() / "picture.png";
  // The seed is fixed, so each run sees the same noise. Noise in all three channels makes a
  // swapped channel, a shifted row or a transposed picture show up as differing pixels.
  ASSERT_EQ(run_command("/usr/bin/python3 -c \"import cv2, numpy as np; r = np.random.default_rng(5); "
                        "cv2.imwrite('" + picture.string() + "', r.integers(0, 256, (161, 273, 3), dtype=np.uint8))\"")
                .status,
            0);
  const fs::path raw = root() / "heatmap.raw";
  auto run = Kfctl("infer " + ProbeArchive() + " Probe " + picture.string() + " --out " + raw.string());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "heatmap: 273x161\n");
  // OpenCV loads pictures as blue, green, red, so channel 0 is blue. The raw file has no header,
  // and reshape fails unless it holds exactly 161 x 273 = 43953 bytes.
  auto compare = run_command("/usr/bin/python3 -c \"import cv2, numpy as np; b = cv2.imread('" + picture.string() +
                             "')[:, :, 0]; h = np.fromfile('" + raw.string() +
                             "', np.uint8).reshape(161, 273); print(int((b != h).sum()))\"");
  EXPECT_EQ(compare.output, "0\n");

  struct Case {
    std::string variant, folder, output, text;
  };
  // Each case has one thing that doesn't fit: the folder's name against the requested "Probe", the
  // number of inputs, the name of the output, or the type of the input.
  const Case cases[] = {
      {"", "Renamed.mlmodelc", "Identity", "kfctl: CoreML: Failed to init CoreML model: "},
      {"two-inputs", "Probe.mlmodelc", "Identity", "kfctl: CoreML: cannot use provided model, expected 1 input feature, got: 2\n"},
      {"", "Probe.mlmodelc", "Heads", "kfctl: CoreML: cannot use provided model, output feature is missing Heads\n"},
      {"image-input", "Probe.mlmodelc", "Identity",
       "kfctl: CoreML: feature 'x' is expected to be a MultiArray, but its type is 4\n"},
  };
  for (const Case& c : cases) {
    auto refused = Kfctl("infer " + ProbeArchive(c.variant, c.folder) + " Probe " + picture.string() + " --out " +
                         raw.string() + " --output " + c.output);
    EXPECT_EQ(refused.status, 1);
    // Only the beginning is compared, because the first message goes on with more text. The others
    // include their newline and so fix the whole line.
    EXPECT_EQ(refused.output.substr(0, c.text.size()), c.text);
  }
  EXPECT_TRUE(ModelFolders().empty());
}

// Members of another JSON type in the model's description, a description nested 100,000 lists
// deep or holding a number no double holds, cascade parameters that a conversion would have
// turned into another number or whose search takes gigabytes, and cascade weights nested past
// what OpenCV's reader holds on its stack end the run, in an address space of 4 GB, with the
// model reader's error like any model that does not fit, and leave no model folder behind. The
// nesting once ended kfctl on its stack (SIGSEGV), a scale factor of 1e8 grew it to 16.8 GB
// (std::bad_alloc at the bound), and the number was "not a JSON object".
TEST_F(KfctlDetectionTest, infer_refuses_descriptions_the_reader_cannot_use_with_its_error) {
  const fs::path picture = root() / "picture.png";
  ASSERT_EQ(run_command("/usr/bin/python3 -c \"import cv2, numpy as np; "
                        "cv2.imwrite('" + picture.string() + "', np.zeros((161, 273, 3), np.uint8))\"")
                .status,
            0);
  struct Case {
    std::string variant;
    hvx::testing::probe_members members;
    std::string ending;
  };
  // An empty member list means that the variant itself carries the defect. The scale factors
  // 1.0001 and 32769 lie just outside the accepted range of 1.01 to 32768, while 1e8 lies far
  // above it.
  const Case cases[] = {
      {"", {{"/backend", 1}}, "/Probe.mlmodelc: \"backend\" is not a text\n"},
      {"", {{"/weights", nlohmann::json::array()}}, "/Probe.mlmodelc: \"weights\" is not a text\n"},
      {"", {{"/outputs/0/dataType", 7}}, "/Probe.mlmodelc: feature \"Identity\": \"dataType\" is not a text\n"},
      {"nested-inputs", {}, "/Probe.mlmodelc is nested deeper than 32 levels\n"},
      {"number-past-double", {}, "/Probe.mlmodelc: the number 1e400 is out of range (no double holds it)\n"},
      {"cascade", {{"/params/upscale", 3e9}}, ": cascade parameter \"upscale\" is not an integer\n"},
      {"cascade", {{"/params/scale_factor", 1.0001}},
       ": cascade parameter \"scale_factor\" is out of range: 1.0001 (1.01 to 32768)\n"},
      {"cascade", {{"/params/scale_factor", 1e8}},
       ": cascade parameter \"scale_factor\" is out of range: 100000000.0 (1.01 to 32768)\n"},
      {"cascade", {{"/params/scale_factor", 32769}},
       ": cascade parameter \"scale_factor\" is out of range: 32769 (1.01 to 32768)\n"},
      {"nested-weights-xml", {}, "/Probe.mlmodelc/nested.xml is nested deeper than 32 levels\n"},
      {"nested-weights-json", {}, "/Probe.mlmodelc/nested.json is nested deeper than 32 levels\n"},
      {"nested-weights-yaml", {}, "/Probe.mlmodelc/nested.yml is nested deeper than 32 levels\n"},
  };
  // The archive's path, different for each case, stands between this opening and the case's
  // ending, so the two ends are checked separately.
  const std::string opening = "kfctl: CoreML: Failed to init CoreML model: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant + " " + c.ending);
    auto refused = KfctlIn4Gb("infer " + ProbeArchive(c.variant, "Probe.mlmodelc", c.members) + " Probe " +
                              picture.string() + " --out " + (root() / "heatmap.raw").string());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output.substr(0, opening.size()), opening) << refused.output;
    EXPECT_TRUE(refused.output.ends_with(c.ending)) << refused.output;
  }
  EXPECT_TRUE(ModelFolders().empty());

  // The packaged model's own parameters open and run, and so does the largest scale factor on the
  // longest picture the detector searches: 3 x 4096 enlarged eight times, one scale.
  const hvx::testing::probe_members longest = {{"/inputs/0/shape", {1, 3, 4096, 3}},
                                               {"/outputs/0/shape", {1, 3, 4096, 1}},
                                               {"/params/upscale", 8},
                                               {"/params/scale_factor", 32768}};
  // The long model is 4096 x 8 = 32768 wide once enlarged, the same number as the largest scale
  // factor. The picture stays at 273x161 in both runs, yet the heatmap comes out as 4096x3: its
  // size follows the model and not the picture.
  for (const auto& [members, size] : {std::pair{hvx::testing::probe_members{}, std::string("273x161")},
                                      std::pair{longest, std::string("4096x3")}}) {
    auto run = KfctlIn4Gb("infer " + ProbeArchive("cascade", "Probe.mlmodelc", members) + " Probe " + picture.string() +
                          " --out " + (root() / "heatmap.raw").string());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "heatmap: " + size + "\n");
  }
}

TEST_F(KfctlDetectionTest, calib_gives_a_pixels_undistorted_place_and_angles) {
  // With all five distortion values at 0 the point comes back unchanged. It lies 1920 - 960 = 960
  // pixels right of the centre, and at a focal length of 1000 the pan is atan(0.96) = 43.8309
  // degrees.
  auto run = Kfctl("calib 1000 1000 960 540 0 0 0 0 0 1920x1080 1920 540");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "undistorted: 1920.0000 540.0000\npantilt: 43.8309 0.0000\n");
  // The picture's centre lies on the optical axis, so its angles stay 0 whatever the digital zoom.
  auto zoomed = Kfctl("calib 1000 1000 960 540 0 0 0 0 0 1920x1080 960 540 --digital 2");
  EXPECT_NE(zoomed.output.find("pantilt: 0.0000 0.0000"), std::string::npos) << zoomed.output;
  // Wrong usage ends with status 2, apart from the status 1 of a command that was understood but
  // failed.
  EXPECT_EQ(Kfctl("calib 1 2 3").status, 2);
}

}  // namespace
