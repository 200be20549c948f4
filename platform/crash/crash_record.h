// What a crashing process tells the crash handler over their connection: one packet with
// the signal, the faulting address, the crashing thread and its register state. Both ends
// run on the same machine and C library, so the register state travels as the system's own
// structures.
#pragma once

#include <signal.h>
#include <sys/ucontext.h>

#include <cstdint>

namespace hvx::platform::crash {

inline constexpr std::uint32_t record_magic = 0x48535243;  // "CRSH"
inline constexpr std::uint32_t record_version = 1;
// The handler's answer once the dump is written; the process then dies of its signal.
inline constexpr char dump_written = 'D';
// How long a crashing process waits for that answer.
inline constexpr int answer_wait_ms = 10000;

struct crash_record {
  std::uint32_t magic = record_magic;
  std::uint32_t version = record_version;
  std::int32_t signal = 0;
  std::int32_t code = 0;          // si_code
  std::uint64_t address = 0;      // si_addr
  std::int32_t thread_id = 0;     // the kernel's id of the crashing thread
  std::uint32_t has_fpstate = 0;  // 1 when fpstate holds the floating-point state
  ucontext_t context{};
  struct _libc_fpstate fpstate {};
};

}  // namespace hvx::platform::crash
