// See minidump_writer.h. The layout is the minidump format's: little-endian records,
// packed, reached through a directory of streams by their offsets in the file.
#include "platform/crash/minidump_writer.h"

#include <sys/uio.h>
#include <sys/utsname.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace hvx::platform::crash {

namespace {

static_assert(sizeof(void*) == 8, "the dump describes an x86-64 process");

constexpr std::uint32_t signature = 0x504D444D;  // "MDMP"
constexpr std::uint32_t format_version = 0xA793;
constexpr std::uint32_t thread_list_stream = 3;
constexpr std::uint32_t module_list_stream = 4;
constexpr std::uint32_t memory_list_stream = 5;
constexpr std::uint32_t exception_stream = 6;
constexpr std::uint32_t system_info_stream = 7;
constexpr std::uint32_t linux_proc_status_stream = 0x4767000B;  // "Pid:" and the rest of /proc/<pid>/status
constexpr std::uint32_t linux_maps_stream = 0x47670009;
constexpr std::uint16_t architecture_amd64 = 9;
constexpr std::uint32_t platform_linux = 0x8201;
constexpr std::uint32_t context_amd64_all = 0x0010000F;  // control, integer, segments, floating point
constexpr std::size_t context_size = 1232;
constexpr std::uint64_t red_zone = 128;
constexpr std::uint64_t stack_bytes = 32 * 1024;

// Appends little-endian fields and patches them later by offset.
class buffer {
 public:
  std::size_t size() const { return bytes_.size(); }
  void u8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { put(v, 2); }
  void u32(std::uint32_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void raw(const void* data, std::size_t n) { bytes_.append(static_cast<const char*>(data), n); }
  void zeros(std::size_t n) { bytes_.append(n, '\0'); }
  void patch32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void align(std::size_t to) {
    while (bytes_.size() % to != 0) bytes_.push_back('\0');
  }
  const std::string& text() const { return bytes_; }

 private:
  void put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string bytes_;
};

struct location {
  std::uint32_t size = 0;
  std::uint32_t rva = 0;
};

struct mapping {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t offset = 0;
  std::string path;
};

std::vector<mapping> read_maps(const std::string& text) {
  std::vector<mapping> maps;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    mapping m;
    char perms[8] = {};
    unsigned long long start = 0, end = 0, offset = 0, inode = 0;
    char device[32] = {};
    int consumed = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %31s %llu %n", &start, &end, perms, &offset, device, &inode,
                    &consumed) < 6) {
      continue;
    }
    m.start = start;
    m.end = end;
    m.offset = offset;
    if (consumed > 0 && static_cast<std::size_t>(consumed) < line.size()) m.path = line.substr(consumed);
    maps.push_back(std::move(m));
  }
  return maps;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process's memory; what cannot be read reads as zeros.
std::string read_memory(pid_t pid, std::uint64_t address, std::size_t size) {
  std::string out(size, '\0');
  iovec local{out.data(), size};
  iovec remote{reinterpret_cast<void*>(address), size};
  const auto n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
  if (n == static_cast<ssize_t>(size)) return out;
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::pread(fd, out.data(), size, static_cast<off_t>(address));
    ::close(fd);
  }
  return out;
}

location write_string(buffer& out, const std::string& text) {
  out.align(4);
  location at{0, static_cast<std::uint32_t>(out.size())};
  // UTF-16: the names are file paths; bytes above 0x7F pass as Latin-1.
  out.u32(static_cast<std::uint32_t>(text.size() * 2));
  for (unsigned char c : text) out.u16(c);
  out.u16(0);
  at.size = static_cast<std::uint32_t>(out.size() - at.rva);
  return at;
}

location write_context(buffer& out, const crash_record& record) {
  out.align(16);
  location at{static_cast<std::uint32_t>(context_size), static_cast<std::uint32_t>(out.size())};
  const auto& g = record.context.uc_mcontext.gregs;
  const auto reg = [&g](int index) { return static_cast<std::uint64_t>(g[index]); };
  const std::uint64_t segments = reg(REG_CSGSFS);
  out.zeros(6 * 8);  // home registers
  out.u32(context_amd64_all);
  out.u32(record.has_fpstate != 0 ? record.fpstate.mxcsr : 0);
  out.u16(static_cast<std::uint16_t>(segments & 0xFFFF));          // cs
  out.u16(0);                                                        // ds
  out.u16(0);                                                        // es
  out.u16(static_cast<std::uint16_t>((segments >> 32) & 0xFFFF));  // fs
  out.u16(static_cast<std::uint16_t>((segments >> 16) & 0xFFFF));  // gs
  out.u16(0);                                                        // ss
  out.u32(static_cast<std::uint32_t>(reg(REG_EFL)));
  out.zeros(6 * 8);  // debug registers
  for (int index : {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI, REG_R8, REG_R9, REG_R10,
                    REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP}) {
    out.u64(reg(index));
  }
  if (record.has_fpstate != 0) {
    static_assert(sizeof record.fpstate == 512, "the FXSAVE area");
    out.raw(&record.fpstate, sizeof record.fpstate);
  } else {
    out.zeros(512);
  }
  out.zeros(26 * 16 + 6 * 8);  // vector registers and controls, last branches
  return at;
}

struct module {
  std::uint64_t base = 0;
  std::uint64_t end = 0;
  std::string path;
};

std::vector<module> modules_of(const std::vector<mapping>& maps) {
  std::vector<module> modules;
  std::map<std::string, std::size_t> index;
  for (const auto& m : maps) {
    if (m.path.empty() || m.path.front() != '/') continue;
    auto found = index.find(m.path);
    if (found == index.end()) {
      if (m.offset != 0) continue;  // a module starts at its file's first page
      index.emplace(m.path, modules.size());
      modules.push_back({m.start, m.end, m.path});
    } else {
      modules[found->second].end = std::max(modules[found->second].end, m.end);
    }
  }
  return modules;
}

}  // namespace

std::string make_minidump(pid_t pid, const crash_record& record, std::string& error) {
  if (record.magic != record_magic || record.version != record_version) {
    error = "not a crash record";
    return {};
  }
  const std::string proc = "/proc/" + std::to_string(pid);
  if (::access((proc + "/task/" + std::to_string(record.thread_id)).c_str(), F_OK) != 0) {
    error = "the thread is not one of the process";
    return {};
  }
  const std::string maps_text = read_text(proc + "/maps");
  const auto maps = read_maps(maps_text);
  if (maps.empty()) {
    error = "the process's maps cannot be read";
    return {};
  }

  buffer out;
  constexpr std::uint32_t stream_count = 7;
  out.u32(signature);
  out.u32(format_version);
  out.u32(stream_count);
  out.u32(32);  // the directory follows the header
  out.u32(0);   // checksum
  out.u32(static_cast<std::uint32_t>(std::time(nullptr)));
  out.u64(0);   // flags
  const std::size_t directory = out.size();
  out.zeros(stream_count * 12);
  std::uint32_t entry = 0;
  auto stream = [&](std::uint32_t type, std::size_t start) {
    const std::size_t at = directory + entry * 12;
    out.patch32(at, type);
    out.patch32(at + 4, static_cast<std::uint32_t>(out.size() - start));
    out.patch32(at + 8, static_cast<std::uint32_t>(start));
    ++entry;
  };

  // The crashing thread's registers and stack.
  const location context = write_context(out, record);
  const std::uint64_t sp = static_cast<std::uint64_t>(record.context.uc_mcontext.gregs[REG_RSP]);
  std::uint64_t stack_start = sp >= red_zone ? sp - red_zone : 0;
  std::uint64_t stack_end = stack_start + stack_bytes;
  for (const auto& m : maps) {
    if (sp >= m.start && sp < m.end) {
      stack_start = std::max(stack_start, m.start);
      stack_end = std::min(stack_end, m.end);
    }
  }
  const std::string stack = read_memory(pid, stack_start, static_cast<std::size_t>(stack_end - stack_start));
  out.align(16);
  const location stack_memory{static_cast<std::uint32_t>(stack.size()), static_cast<std::uint32_t>(out.size())};
  out.raw(stack.data(), stack.size());

  // Strings the records point at.
  utsname system{};
  ::uname(&system);
  const location csd = write_string(out, std::string(system.sysname) + " " + system.release + " " + system.version +
                                             " " + system.machine);
  const auto modules = modules_of(maps);
  std::vector<location> names;
  for (const auto& m : modules) names.push_back(write_string(out, m.path));

  out.align(8);
  std::size_t start = out.size();
  out.u32(1);
  out.u32(static_cast<std::uint32_t>(record.thread_id));
  out.u32(0);  // suspend count
  out.u32(0);  // priority class
  out.u32(0);  // priority
  out.u64(0);  // thread environment block
  out.u64(stack_start);
  out.u32(stack_memory.size);
  out.u32(stack_memory.rva);
  out.u32(context.size);
  out.u32(context.rva);
  stream(thread_list_stream, start);

  out.align(8);
  start = out.size();
  out.u32(static_cast<std::uint32_t>(record.thread_id));
  out.u32(0);
  out.u32(static_cast<std::uint32_t>(record.signal));  // on Linux the code is the signal
  out.u32(static_cast<std::uint32_t>(record.code));
  out.u64(0);
  out.u64(record.address);
  out.u32(0);
  out.u32(0);
  out.zeros(15 * 8);
  out.u32(context.size);
  out.u32(context.rva);
  stream(exception_stream, start);

  out.align(8);
  start = out.size();
  unsigned major = 0, minor = 0, patch = 0;
  std::sscanf(system.release, "%u.%u.%u", &major, &minor, &patch);
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  out.u16(architecture_amd64);
  out.u16(6);  // processor level
  out.u16(0);  // revision
  out.u8(static_cast<std::uint8_t>(std::clamp<long>(processors, 1, 255)));
  out.u8(0);  // product type
  out.u32(major);
  out.u32(minor);
  out.u32(patch);
  out.u32(platform_linux);
  out.u32(csd.rva);
  out.u16(0);
  out.u16(0);
  out.zeros(24);  // processor identity
  stream(system_info_stream, start);

  out.align(8);
  start = out.size();
  out.u32(static_cast<std::uint32_t>(modules.size()));
  for (std::size_t i = 0; i < modules.size(); ++i) {
    out.u64(modules[i].base);
    out.u32(static_cast<std::uint32_t>(modules[i].end - modules[i].base));
    out.u32(0);  // checksum
    out.u32(0);  // time stamp
    out.u32(names[i].rva);
    out.zeros(13 * 4);  // version information
    out.zeros(2 * 8);   // no CodeView or misc record
    out.zeros(2 * 8);   // reserved
  }
  stream(module_list_stream, start);

  out.align(8);
  start = out.size();
  out.u32(1);
  out.u64(stack_start);
  out.u32(stack_memory.size);
  out.u32(stack_memory.rva);
  stream(memory_list_stream, start);

  start = out.size();
  out.raw(maps_text.data(), maps_text.size());
  stream(linux_maps_stream, start);

  const std::string status_text = read_text(proc + "/status");
  start = out.size();
  out.raw(status_text.data(), status_text.size());
  stream(linux_proc_status_stream, start);

  return out.text();
}

}  // namespace hvx::platform::crash
