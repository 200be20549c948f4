// Unpacking archives made by GNU tar and by python's tarfile, from files and from memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/testing/cadro_root_test.h"
#include "hvx/core/errors.hpp"
#include "hvx/tar/untar.hpp"
#include "hvx/testing/bytes_written.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::tar {
namespace {

namespace fs = std::filesystem;
using hvx::testing::ErrorOf;
using hvx::testing::LogCapture;
using hvx::testing::run_command;

std::vector<std::uint8_t> Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned Mode(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The Debug texts "Inappropriate header type: N" of a run, by N.
std::map<std::string, int> SkippedTypes(const LogCapture& log) {
  std::map<std::string, int> counts;
  const std::string prefix = "Inappropriate header type: ";
  for (const auto& text : log.texts(logger::LogLevel::Debug)) {
    if (text.rfind(prefix, 0) == 0) ++counts[text.substr(prefix.size())];
  }
  return counts;
}

// The exit code of the body run in a child process of its own, where an address-space bound
// binds nothing else: 4 for an exception that left it, -1 when the child did not exit.
int ExitCodeInChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    int code = 4;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class UntarTest : public hvx::testing::cadro_root_test {
 protected:
  // Runs a python3 program with the test's root as its working folder.
  void Python(const std::string& program) {
    hvx::testing::write_file(root() / "make.py", program);
    auto result = run_command("cd '" + root().string() + "' && /usr/bin/python3 make.py 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
  }
  std::string Prefix(const std::string& name) {
    fs::create_directories(root() / name);
    return (root() / name).string() + "/";
  }
  // Everything below the folder, relative to it.
  std::set<std::string> Tree(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      out.insert(fs::relative(entry.path(), folder).string());
    }
    return out;
  }
};

// Folders, files of 0, 3, 513 and 600000 bytes with four modes and a symbolic link, archived
// by GNU tar in each of its formats.
TEST_F(UntarTest, gnu_tar_archives_of_every_format_unpack_as_tar_does_but_the_link) {
  fs::path source = root() / "source";
  fs::create_directories(source / "tree" / "sub" / "deeper");
  auto file = [&](const std::string& name, std::size_t size, unsigned mode) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + size) % 251);
    hvx::testing::write_file(source / "tree" / name, bytes);
    ASSERT_EQ(::chmod((source / "tree" / name).c_str(), mode), 0);
  };
  file("empty", 0, 0644);
  file("three", 3, 0600);
  file("sub/block", 513, 0755);
  file("sub/deeper/large", 600000, 04755);
  fs::create_symlink("sub/block", source / "tree" / "link");
  ::chmod((source / "tree").c_str(), 0755);
  ::chmod((source / "tree" / "sub").c_str(), 0755);
  ::chmod((source / "tree" / "sub" / "deeper").c_str(), 0755);

  for (std::string format : {"ustar", "gnu", "pax"}) {
    SCOPED_TRACE(format);
    fs::path archive = root() / (format + ".tar");
    auto made = run_command("tar --format=" + format + " -cf '" + archive.string() + "' -C '" + source.string() +
                            "' tree 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    std::string expected = Prefix(format + "-tar");
    ASSERT_EQ(run_command("tar -xf '" + archive.string() + "' -C '" + expected + "'").status, 0);
    // The extended headers of the archive, counted by walking its records.
    Python("import sys\nb=open('" + archive.string() +
           "','rb').read()\np=0;n=0\nwhile p+512<=len(b) and b[p+148]:\n"
           "  s=int(b[p+124:p+136].split(b'\\0')[0].strip() or b'0',8)\n  n+=b[p+156:p+157]==b'x'\n"
           "  p+=512+(s+511)//512*512\nopen('pax-count','w').write(str(n))\n");
    int pax_headers = std::stoi(hvx::testing::read_file(root() / "pax-count"));
    EXPECT_EQ(pax_headers > 0, format == "pax");

    for (bool memory : {false, true}) {
      SCOPED_TRACE(memory ? "memory" : "file");
      std::string out = Prefix(format + (memory ? "-memory" : "-file"));
      LogCapture log;
      logger::MessageLogger::Get().SetMask(logger::LogLevel::All);
      std::vector<std::uint8_t> bytes = Bytes(archive);
      if (memory) {
        Untar().Extract(bytes, out);
      } else {
        Untar().Extract(archive.string(), out);
      }
      auto diff = run_command("diff -r '" + out + "' '" + expected + "' 2>&1");
      EXPECT_EQ(diff.output, "Only in " + expected + "tree: link\n");
      EXPECT_EQ(Tree(out), (std::set<std::string>{"tree", "tree/empty", "tree/three", "tree/sub", "tree/sub/block",
                                                  "tree/sub/deeper", "tree/sub/deeper/large"}));
      EXPECT_EQ(Mode(fs::path(out) / "tree/empty"), 0644u);
      EXPECT_EQ(Mode(fs::path(out) / "tree/three"), 0600u);
      EXPECT_EQ(Mode(fs::path(out) / "tree/sub/block"), 0755u);
      EXPECT_EQ(Mode(fs::path(out) / "tree/sub/deeper/large"), 04755u);
      std::map<std::string, int> skipped{{"53", 3}, {"50", 1}};
      if (pax_headers > 0) skipped["120"] = pax_headers;
      EXPECT_EQ(SkippedTypes(log), skipped);
    }
  }
}

TEST_F(UntarTest, names_that_leave_the_destination_write_nothing_outside_it) {
  Python(
      "import tarfile, io\n"
      "with tarfile.open('evil.tar', 'w', format=tarfile.USTAR_FORMAT) as t:\n"
      "  for name in ['../evil', '/abs', 'a/../../b', 'ok', '..', 'c/..']:\n"
      "    i = tarfile.TarInfo(name); i.size = 2; t.addfile(i, io.BytesIO(b'hi'))\n"
      "  d = tarfile.TarInfo('../outdir'); d.type = tarfile.DIRTYPE; t.addfile(d)\n");
  fs::create_directories(root() / "deep" / "out");
  std::string out = (root() / "deep" / "out").string() + "/";
  LogCapture log;
  Untar().Extract((root() / "evil.tar").string(), out);
  EXPECT_EQ(Tree(root() / "deep"), (std::set<std::string>{"out", "out/ok"}));
  EXPECT_FALSE(fs::exists("/abs"));
  EXPECT_EQ(log.texts(logger::LogLevel::Warning).size(), 6u);
}

// Archives of links to the outside and of entries below and in place of them, as python's
// tarfile and GNU tar write them. The reader makes no link, so a fresh destination gets real
// folders and files; where links stand in the destination already (left by an earlier unpack
// of such an archive by tar, or planted there), nothing is written through them: the entries
// that would pass through one are skipped with a warning, and so is a file whose place holds a
// hard link.
TEST_F(UntarTest, nothing_is_written_through_a_link_in_the_destination) {
  Python(
      "import tarfile, io\n"
      "with tarfile.open('links.tar', 'w', format=tarfile.GNU_FORMAT) as t:\n"
      "  l = tarfile.TarInfo('at_link'); l.type = tarfile.SYMTYPE; l.linkname = '../outside/target'; t.addfile(l)\n"
      "  l = tarfile.TarInfo('dir'); l.type = tarfile.SYMTYPE; l.linkname = '../outside'; t.addfile(l)\n"
      "  d = tarfile.TarInfo('dir/sub'); d.type = tarfile.DIRTYPE; t.addfile(d)\n"
      "  for name in ['dir/file', 'file_at_link', 'hard', 'ok']:\n"
      "    i = tarfile.TarInfo(name); i.size = 7; t.addfile(i, io.BytesIO(b'written'))\n");
  const fs::path outside = root() / "outside";
  fs::create_directories(outside);
  hvx::testing::write_file(outside / "target", "outside");
  hvx::testing::write_file(outside / "other", "outside");
  const std::set<std::string> untouched{"target", "other"};

  const std::string fresh = Prefix("fresh");
  Untar().Extract((root() / "links.tar").string(), fresh);
  EXPECT_EQ(Tree(fresh), (std::set<std::string>{"dir", "dir/sub", "dir/file", "file_at_link", "hard", "ok"}));
  EXPECT_FALSE(fs::is_symlink(fs::path(fresh) / "dir"));
  EXPECT_EQ(hvx::testing::read_file(fs::path(fresh) / "dir" / "file"), "written");
  EXPECT_EQ(Tree(outside), untouched);

  const std::string out = Prefix("out");
  fs::create_symlink("../outside/target", fs::path(out) / "at_link");
  fs::create_symlink("../outside", fs::path(out) / "dir");
  fs::create_symlink("../outside/target", fs::path(out) / "file_at_link");
  ASSERT_EQ(::link((outside / "other").c_str(), (fs::path(out) / "hard").c_str()), 0);
  {
    LogCapture log;
    Untar().Extract((root() / "links.tar").string(), out);
    EXPECT_EQ(log.texts(logger::LogLevel::Warning),
              (std::vector<std::string>{"Tar entry through a link skipped: dir/sub/",
                                        "Tar entry through a link skipped: dir/file",
                                        "Tar entry through a link skipped: file_at_link",
                                        "Tar entry through a link skipped: hard"}));
  }
  EXPECT_EQ(hvx::testing::read_file(outside / "target"), "outside");
  EXPECT_EQ(hvx::testing::read_file(outside / "other"), "outside");
  EXPECT_EQ(Tree(outside), untouched);
  EXPECT_EQ(hvx::testing::read_file(fs::path(out) / "ok"), "written");

  // GNU tar's archive of a folder and a file, unpacked over links of their names.
  fs::create_directories(root() / "src" / "d");
  hvx::testing::write_file(root() / "src" / "d" / "g", "written");
  hvx::testing::write_file(root() / "src" / "f", "written");
  ASSERT_EQ(run_command("cd '" + root().string() + "/src' && tar -cf ../gnu.tar d f").status, 0);
  const std::string again = Prefix("again");
  fs::create_symlink("../outside", fs::path(again) / "d");
  fs::create_symlink("../outside/target", fs::path(again) / "f");
  {
    LogCapture log;
    Untar().Extract((root() / "gnu.tar").string(), again);
    EXPECT_EQ(log.texts(logger::LogLevel::Warning).size(), 3u);
  }
  EXPECT_EQ(hvx::testing::read_file(outside / "target"), "outside");
  EXPECT_EQ(Tree(outside), untouched);
}

TEST_F(UntarTest, a_bad_checksum_ends_the_scan_and_what_came_before_is_written) {
  Python(
      "import tarfile, io\n"
      "with tarfile.open('three.tar', 'w', format=tarfile.USTAR_FORMAT) as t:\n"
      "  for name in ['one', 'two', 'three']:\n"
      "    i = tarfile.TarInfo(name); i.size = 600; t.addfile(i, io.BytesIO(b'x' * 600))\n"
      "b = bytearray(open('three.tar', 'rb').read())\n"
      "b[1536 + 148:1536 + 156] = b'0000001\\0'\n"
      "open('three.tar', 'wb').write(b)\n");
  for (bool memory : {false, true}) {
    std::string out = Prefix(memory ? "memory" : "file");
    if (memory) {
      Untar().Extract(Bytes(root() / "three.tar"), out);
    } else {
      Untar().Extract((root() / "three.tar").string(), out);
    }
    EXPECT_EQ(Tree(out), std::set<std::string>{"one"});
    EXPECT_EQ(Bytes(fs::path(out) / "one"), std::vector<std::uint8_t>(600, 'x'));
  }
}

TEST_F(UntarTest, data_cut_short_or_larger_than_the_archive_fails_to_read) {
  Python(
      "import tarfile, io\n"
      "with tarfile.open('whole.tar', 'w', format=tarfile.USTAR_FORMAT) as t:\n"
      "  i = tarfile.TarInfo('first'); i.size = 5; t.addfile(i, io.BytesIO(b'12345'))\n"
      "  i = tarfile.TarInfo('big'); i.size = 3000; t.addfile(i, io.BytesIO(b'y' * 3000))\n"
      "open('cut.tar', 'wb').write(open('whole.tar', 'rb').read()[:1024 + 512 + 1000])\n"
      // A header that announces 3 GiB in an archive of 2 KiB.
      "h = tarfile.TarInfo('huge'); h.size = 3 << 30\n"
      "b = h.tobuf(format=tarfile.USTAR_FORMAT)\n"
      "open('forged.tar', 'wb').write(b + b'z' * 512 + bytes(1024))\n");
  for (std::string name : {"cut.tar", "forged.tar"}) {
    SCOPED_TRACE(name);
    std::string out = Prefix(name + "-out");
    EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { Untar().Extract((root() / name).string(), out); }),
              "Failed to read data from archive");
    EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { Untar().Extract(Bytes(root() / name), out); }),
              "Failed to read data from archive");
  }
  EXPECT_EQ(Bytes(root() / "cut.tar-out" / "first"), (std::vector<std::uint8_t>{'1', '2', '3', '4', '5'}));
  EXPECT_FALSE(fs::exists(root() / "cut.tar-out" / "big"));

  // The forged size is refused before anything is allocated for it: in an address space of
  // 256 MiB the extraction fails with the same text.
  std::vector<std::uint8_t> forged = Bytes(root() / "forged.tar");
  std::string out = Prefix("limited");
  EXPECT_EQ(ExitCodeInChild([&] {
              rlimit limit{268435456, 268435456};
              ::setrlimit(RLIMIT_AS, &limit);
              try {
                Untar().Extract(forged, out);
                return 1;
              } catch (const RuntimeErrorWithStackTrace& e) {
                return std::string(e.what()) == "Failed to read data from archive" ? 0 : 2;
              }
            }),
            0);
}

TEST_F(UntarTest, an_archive_of_null_records_fails_to_open_from_a_file_and_is_empty_in_memory) {
  std::vector<std::uint8_t> zeros(1024, 0);
  hvx::testing::write_file(root() / "zeros.tar", std::string(1024, '\0'));
  std::string out = Prefix("out");
  EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { Untar().Extract((root() / "zeros.tar").string(), out); }),
            "Failed to open tar descriptor");
  EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { Untar().Extract((root() / "missing.tar").string(), out); }),
            "Failed to open tar descriptor");
  hvx::testing::write_file(root() / "empty.tar", "");
  EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>([&] { Untar().Extract((root() / "empty.tar").string(), out); }),
            "Failed to open tar descriptor");
  EXPECT_EQ(ErrorOf([&] { Untar().Extract(zeros, out); }), "no error");
  EXPECT_EQ(ErrorOf([&] { Untar().Extract(std::span<const std::uint8_t>(), out); }), "no error");
  EXPECT_TRUE(Tree(out).empty());
}

// The kinds of entry that are not written and the type number each one logs.
TEST_F(UntarTest, links_devices_extended_headers_and_old_style_files_are_skipped_with_their_type) {
  Python(
      "import tarfile, io\n"
      "with tarfile.open('kinds.tar', 'w', format=tarfile.GNU_FORMAT) as t:\n"
      "  d = tarfile.TarInfo('a/b/'); d.type = tarfile.DIRTYPE; d.mode = 0o700; t.addfile(d)\n"
      "  for name, kind in [('sym', tarfile.SYMTYPE), ('hard', tarfile.LNKTYPE), ('fifo', tarfile.FIFOTYPE)]:\n"
      "    i = tarfile.TarInfo(name); i.type = kind; i.linkname = 'a'; t.addfile(i)\n"
      "  i = tarfile.TarInfo('a/b/kept'); i.size = 3; i.mode = 0o640; t.addfile(i, io.BytesIO(b'abc'))\n"
      "  i = tarfile.TarInfo('zero'); i.size = 0; t.addfile(i)\n"
      "b = bytearray(open('kinds.tar', 'rb').read())\n"
      // An extended header of its own, and an old-style file whose type byte is zero.
      "def record(name, kind, data):\n"
      "  h = bytearray(512); h[0:len(name)] = name; h[100:108] = b'0000644\\0'; h[108:116] = b'0000000\\0'\n"
      "  h[116:124] = b'0000000\\0'; h[124:136] = b'%011o\\0' % len(data); h[136:148] = b'00000000000\\0'\n"
      "  h[156] = kind; h[148:156] = b' ' * 8; h[148:156] = b'%06o\\0 ' % sum(h)\n"
      "  return bytes(h) + data + bytes((512 - len(data) % 512) % 512)\n"
      "end = len(b) - 1024\n"
      "while end > 0 and not any(b[end - 512:end]): end -= 512\n"
      "b = b[:end] + record(b'paxed', ord('x'), b'17 path=whatever\\n') + record(b'oldstyle', 0, b'old') + bytes(1024)\n"
      "open('kinds.tar', 'wb').write(b)\n");
  std::string out = Prefix("out");
  LogCapture log;
  logger::MessageLogger::Get().SetMask(logger::LogLevel::All);
  Untar().Extract((root() / "kinds.tar").string(), out);
  EXPECT_EQ(Tree(out), (std::set<std::string>{"a", "a/b", "a/b/kept", "zero"}));
  EXPECT_EQ(Mode(fs::path(out) / "a/b/kept"), 0640u);
  EXPECT_TRUE(fs::is_empty(fs::path(out) / "zero"));
  EXPECT_EQ(Mode(fs::path(out) / "zero"), 0644u);
  EXPECT_EQ(SkippedTypes(log), (std::map<std::string, int>{{"53", 1}, {"50", 1}, {"49", 1}, {"54", 1}, {"120", 1}, {"0", 1}}));
  auto traces = log.texts(logger::LogLevel::Trace);
  EXPECT_NE(std::find(traces.begin(), traces.end(), "Tar header name: a/b/kept"), traces.end());
  EXPECT_NE(std::find(traces.begin(), traces.end(), "File: " + out + "a/b/kept successfully unarchived"), traces.end());
  for (const auto& record : log.records()) {
    if (record.text.rfind("Inappropriate", 0) == 0) {
      EXPECT_EQ(record.function, "WriteFile");
    }
    if (record.text.rfind("Tar header name:", 0) == 0) {
      EXPECT_EQ(record.function, "ReadHeaders");
    }
  }
}

TEST_F(UntarTest, the_first_of_two_entries_of_one_name_is_written_once) {
  Python(
      "import tarfile, io\n"
      "with tarfile.open('twice.tar', 'w', format=tarfile.USTAR_FORMAT) as t:\n"
      "  for data in [b'first', b'second!']:\n"
      "    i = tarfile.TarInfo('same'); i.size = len(data); t.addfile(i, io.BytesIO(data))\n");
  std::string out = Prefix("out");
  // What stood there before, longer than the entry, is replaced whole.
  hvx::testing::write_file(fs::path(out) / "same", "what stood here before");
  LogCapture log;
  logger::MessageLogger::Get().SetMask(logger::LogLevel::All);
  Untar().Extract((root() / "twice.tar").string(), out);
  EXPECT_EQ(hvx::testing::read_file(fs::path(out) / "same"), "first");
  auto traces = log.texts(logger::LogLevel::Trace);
  EXPECT_EQ(std::count(traces.begin(), traces.end(), "File: " + out + "same successfully unarchived"), 1);
  EXPECT_EQ(std::count(traces.begin(), traces.end(), "Tar entry of a name written before skipped: same"), 1);
}

// The bytes this process has handed to write(2) so far.
std::uint64_t BytesWritten() {
  const auto written = hvx::testing::BytesWrittenSoFar();
  if (!written) ADD_FAILURE() << "no wchar in /proc/self/io";
  return written.value_or(0);
}

// A 2 MiB entry and 4,000 empty entries of its name (4.1 MB): the first entry is written once,
// from a file and from memory. Writing it again for every repeat wrote 8 GiB.
TEST_F(UntarTest, an_entry_repeated_thousands_of_times_is_written_once) {
  Python(
      "import tarfile, io\n"
      "data = bytes(range(256)) * 8192\n"
      "with tarfile.open('repeats.tar', 'w', format=tarfile.USTAR_FORMAT) as t:\n"
      "  i = tarfile.TarInfo('big'); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
      "  for n in range(4000):\n"
      "    t.addfile(tarfile.TarInfo('big'), io.BytesIO(b''))\n");
  const auto archive = Bytes(root() / "repeats.tar");
  ASSERT_GT(archive.size(), 4000u * 512 + (2u << 20));
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "from memory" : "from a file");
    const std::string out = Prefix(memory ? "memory" : "file");
    const std::uint64_t before = BytesWritten();
    if (memory) {
      Untar().Extract(archive, out);
    } else {
      Untar().Extract((root() / "repeats.tar").string(), out);
    }
    const std::uint64_t written = BytesWritten() - before;
    EXPECT_GE(written, 2u << 20);
    EXPECT_LT(written, 3u << 20);
    EXPECT_EQ(Tree(out), std::set<std::string>{"big"});
    const auto big = Bytes(fs::path(out) / "big");
    ASSERT_EQ(big.size(), 2u << 20);
    EXPECT_EQ(big[0], 0);
    EXPECT_EQ(big[(2u << 20) - 1], 255);
  }
}

// 8,190 entries (4 MiB), the last 190 of them repeating the names of the first 190: every name
// is written from its first entry, from a file and from memory. The bound is far above the tenth
// of a second this takes; a lookup from the archive's start for every entry took over a minute.
TEST_F(UntarTest, an_archive_of_thousands_of_entries_is_written_whole_and_repeats_take_the_first) {
  Python(
      "import tarfile, io\n"
      "with tarfile.open('many.tar', 'w', format=tarfile.USTAR_FORMAT) as t:\n"
      "  for n in range(8190):\n"
      "    data = b'%d' % n\n"
      "    i = tarfile.TarInfo('f%05d' % (n % 8000)); i.size = len(data); t.addfile(i, io.BytesIO(data))\n");
  const auto archive = Bytes(root() / "many.tar");
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "from memory" : "from a file");
    std::string out = Prefix(memory ? "memory" : "file");
    const auto start = std::chrono::steady_clock::now();
    if (memory) {
      Untar().Extract(archive, out);
    } else {
      Untar().Extract((root() / "many.tar").string(), out);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(Tree(out).size(), 8000u);
    for (int n : {0, 1, 189, 190, 4321, 7999}) {
      char name[8];
      std::snprintf(name, sizeof name, "f%05d", n);
      EXPECT_EQ(hvx::testing::read_file(fs::path(out) / name), std::to_string(n)) << name;
    }
  }
}

TEST_F(UntarTest, a_file_without_its_folder_fails_with_the_file_system_error) {
  Python(
      "import tarfile, io\n"
      "with tarfile.open('orphan.tar', 'w', format=tarfile.USTAR_FORMAT) as t:\n"
      "  i = tarfile.TarInfo('nowhere/file'); i.size = 1; t.addfile(i, io.BytesIO(b'1'))\n");
  std::string out = Prefix("out");
  EXPECT_THROW(Untar().Extract((root() / "orphan.tar").string(), out), boost::filesystem::filesystem_error);
  EXPECT_TRUE(Tree(out).empty());
}

// A regular entry named like a folder made before it cannot be opened: the extraction fails and
// the folder keeps its mode, whatever the entry's; a parent that is a file is the file system's
// error.
TEST_F(UntarTest, an_output_file_that_does_not_open_changes_nothing_of_what_stands_there) {
  Python(
      "import tarfile, io\n"
      "with tarfile.open('clash.tar', 'w', format=tarfile.USTAR_FORMAT) as t:\n"
      "  i = tarfile.TarInfo('m/'); i.type = tarfile.DIRTYPE; i.mode = 0o755; t.addfile(i)\n"
      "  i = tarfile.TarInfo('m/f'); i.size = 1; t.addfile(i, io.BytesIO(b'f'))\n"
      "  i = tarfile.TarInfo('m'); i.size = 1; i.mode = 0o777; t.addfile(i, io.BytesIO(b'm'))\n"
      "with tarfile.open('under_file.tar', 'w', format=tarfile.USTAR_FORMAT) as t:\n"
      "  i = tarfile.TarInfo('plain'); i.size = 1; t.addfile(i, io.BytesIO(b'p'))\n"
      "  i = tarfile.TarInfo('plain/inner'); i.size = 1; i.mode = 0o777; t.addfile(i, io.BytesIO(b'i'))\n");
  const std::string reference = Prefix("reference");
  const std::string out = Prefix("d1");
  EXPECT_EQ(ErrorOf([&] { Untar().Extract((root() / "clash.tar").string(), out); }), "Failed to write file: " + out + "m");
  EXPECT_EQ(Mode(fs::path(out) / "m"), Mode(reference)) << "the folder keeps the mode it was made with";
  EXPECT_EQ(hvx::testing::read_file(fs::path(out) / "m" / "f"), "f");

  const std::string second = Prefix("d2");
  try {
    Untar().Extract((root() / "under_file.tar").string(), second);
    ADD_FAILURE() << "a file below a file was written";
  } catch (const boost::filesystem::filesystem_error& e) {
    EXPECT_EQ(e.code().value(), ENOTDIR) << e.what();
  }
  EXPECT_EQ(Mode(fs::path(second) / "plain"), 0644u) << "the parent file keeps its own entry's mode";
}

// Names that fill all 100 bytes and an entry whose data end the memory block exactly.
TEST_F(UntarTest, full_width_names_and_exact_ends) {
  std::string long_name(100, 'n');
  Python(
      "import tarfile, io\n"
      "with tarfile.open('edges.tar', 'w', format=tarfile.USTAR_FORMAT) as t:\n"
      "  i = tarfile.TarInfo('" + long_name + "'); i.size = 512; t.addfile(i, io.BytesIO(b'q' * 512))\n"
      "b = bytearray(open('edges.tar', 'rb').read())\n"
      "assert b[99] == ord('n') and b[100] != 0\n"
      "open('exact.tar', 'wb').write(b[:1024])\n");
  std::string out = Prefix("exact");
  Untar().Extract(Bytes(root() / "exact.tar"), out);
  EXPECT_EQ(Bytes(fs::path(out) / long_name), std::vector<std::uint8_t>(512, 'q'));
}

// A sound header whose entry the reader's 32-bit positions cannot carry fails the extraction,
// from a file and from memory alike, and nothing of the archive is written: the size of 8 GiB - 1
// in eleven octal digits and in GNU tar's base-256 form, and 4 GiB - 512 bytes whose end lies past
// 4 GiB, in the third header and in the first, which opening a file reads. The scan once ended at
// such a header and the extraction reported success without it; the first one, from a file, was
// once "Failed to open tar descriptor".
TEST_F(UntarTest, an_entry_past_the_readers_4_gib_fails_the_extraction_and_writes_nothing) {
  Python(
      "import tarfile, io\n"
      "def archive(name, field, p):\n"
      "  with tarfile.open(name, 'w', format=tarfile.USTAR_FORMAT) as t:\n"
      "    for n in ['first', 'second', 'third']:\n"
      "      i = tarfile.TarInfo(n); i.size = 1; t.addfile(i, io.BytesIO(b'1'))\n"
      "  b = bytearray(open(name, 'rb').read())\n"
      // The header at p gets the size field, re-summed so that its checksum is right.
      "  b[p + 124:p + 136] = field; b[p + 148:p + 156] = b' ' * 8\n"
      "  b[p + 148:p + 156] = b'%06o\\0 ' % sum(b[p:p + 512])\n"
      "  open(name, 'wb').write(b)\n"
      "for p in [0, 2048]:\n"
      "  archive('octal-%d.tar' % p, b'77777777777\\0', p)\n"
      "  archive('base256-%d.tar' % p, bytes([0x80]) + ((8 << 30) - 1).to_bytes(11, 'big'), p)\n"
      "  archive('past_the_end-%d.tar' % p, b'%011o\\0' % ((4 << 30) - 512), p)\n");
  for (std::string header : {"0", "2048"}) {
    for (std::string kind : {"octal", "base256", "past_the_end"}) {
      const std::string name = kind + "-" + header + ".tar";
      SCOPED_TRACE(name);
      for (bool memory : {false, true}) {
        SCOPED_TRACE(memory ? "from memory" : "from a file");
        std::string out = Prefix(name + (memory ? "-memory" : "-file"));
        const std::string error = ErrorOf<RuntimeErrorWithStackTrace>([&] {
          if (memory) {
            Untar().Extract(Bytes(root() / name), out);
          } else {
            Untar().Extract((root() / name).string(), out);
          }
        });
        EXPECT_EQ(error, "Failed to read header from archive: the entry at byte " + header + " does not fit in 4 GiB");
        EXPECT_TRUE(Tree(out).empty());
      }
    }
  }
}

// An entry of 128 MiB unpacks in an address space that has only 48 MiB to spare, from a file
// and from memory: its data go out as they are read. Reading an entry whole first took a
// 512 MiB entry to 565 MB. The archive is sparse but for three marks in the entry's data.
TEST_F(UntarTest, an_entry_is_written_as_it_is_read_in_little_memory) {
  constexpr std::uint64_t kSize = 128ull << 20;
  const std::vector<std::uint64_t> marks = {0, kSize / 2 + 3, kSize - 1};
  Python(
      "import tarfile\n"
      "i = tarfile.TarInfo('big'); i.size = " + std::to_string(kSize) + "\n"
      "with open('big.tar', 'wb') as f:\n"
      "  f.write(i.tobuf(format=tarfile.USTAR_FORMAT))\n"
      "  for at in [" + std::to_string(marks[0]) + ", " + std::to_string(marks[1]) + ", " + std::to_string(marks[2]) +
      "]:\n"
      "    f.seek(512 + at); f.write(b'M')\n"
      "  f.truncate(512 + " + std::to_string(kSize) + " + 1024)\n");
  const fs::path archive = root() / "big.tar";
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "from memory" : "from a file");
    const std::string out = Prefix(memory ? "memory" : "file");
    const int code = ExitCodeInChild([&] {
      // The archive's bytes mapped (from memory) before the bound is set over what is in use.
      std::span<const std::uint8_t> bytes;
      if (memory) {
        const int fd = ::open(archive.c_str(), O_RDONLY);
        const std::size_t length = fs::file_size(archive);
        void* mapped = fd < 0 ? MAP_FAILED : ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) return 5;
        bytes = {static_cast<const std::uint8_t*>(mapped), length};
      }
      std::ifstream statm("/proc/self/statm");
      std::uint64_t pages = 0;
      statm >> pages;
      const rlim_t bound = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (48ull << 20);
      rlimit limit{bound, bound};
      ::setrlimit(RLIMIT_AS, &limit);
      try {
        if (memory) {
          Untar().Extract(bytes, out);
        } else {
          Untar().Extract(archive.string(), out);
        }
        return 0;
      } catch (const std::bad_alloc&) {
        return 1;
      }
    });
    EXPECT_EQ(code, 0) << "1: out of memory, 4: another failure";
    const fs::path big = fs::path(out) / "big";
    ASSERT_TRUE(fs::exists(big));
    ASSERT_EQ(fs::file_size(big), kSize);
    std::ifstream in(big, std::ios::binary);
    std::vector<char> data(1 << 20);
    std::uint64_t at = 0, marked = 0;
    while (in.read(data.data(), static_cast<std::streamsize>(data.size())) || in.gcount() > 0) {
      for (std::streamsize i = 0; i < in.gcount(); ++i, ++at) {
        if (data[static_cast<std::size_t>(i)] == 0) continue;
        EXPECT_TRUE(std::find(marks.begin(), marks.end(), at) != marks.end()) << at;
        EXPECT_EQ(data[static_cast<std::size_t>(i)], 'M') << at;
        ++marked;
      }
    }
    EXPECT_EQ(marked, marks.size());
    fs::remove(big);
  }
}

TEST_F(UntarTest, a_second_extraction_through_one_object_lists_only_its_own_archive) {
  Python(
      "import tarfile, io\n"
      "for n in ['a', 'b']:\n"
      "  with tarfile.open(n + '.tar', 'w', format=tarfile.USTAR_FORMAT) as t:\n"
      "    i = tarfile.TarInfo(n); i.size = 1; t.addfile(i, io.BytesIO(b'1'))\n");
  std::string out = Prefix("out");
  Untar untar;
  untar.Extract((root() / "a.tar").string(), out);
  std::string second = Prefix("second");
  LogCapture log;
  logger::MessageLogger::Get().SetMask(logger::LogLevel::All);
  untar.Extract((root() / "b.tar").string(), second);
  EXPECT_EQ(Tree(second), std::set<std::string>{"b"});
  for (const auto& text : log.texts(logger::LogLevel::Trace)) EXPECT_NE(text.rfind("Failed to find header:", 0), 0u);
}

}  // namespace
}  // namespace hvx::tar
