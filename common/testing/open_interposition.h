// Test support for a preloaded library: takes the place of every C library
// entry that opens a file by its flags (open, openat, their 64-bit and
// fortified forms) and hands each open, with its mode, to the library's own
// `hvx::testing::preload::open_at`, which the including file defines and
// which makes the open itself. Included by one file of the library only: the
// entries are defined here.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdarg>

namespace hvx::testing::preload {

// The including library's open: whatever it does before, it opens through the kernel.
// Hidden, so that each preloaded library's entries reach its own.
__attribute__((visibility("hidden"))) int open_at(int dir, const char* path, int flags, mode_t mode);

// The mode follows the flags only where the open may create a file.
inline mode_t mode_of(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace hvx::testing::preload

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t const mode = hvx::testing::preload::mode_of(flags, arguments);
  va_end(arguments);
  return hvx::testing::preload::open_at(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t const mode = hvx::testing::preload::mode_of(flags, arguments);
  va_end(arguments);
  return hvx::testing::preload::open_at(AT_FDCWD, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t const mode = hvx::testing::preload::mode_of(flags, arguments);
  va_end(arguments);
  return hvx::testing::preload::open_at(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t const mode = hvx::testing::preload::mode_of(flags, arguments);
  va_end(arguments);
  return hvx::testing::preload::open_at(dir, path, flags, mode);
}

int __open_2(const char* path, int flags) { return hvx::testing::preload::open_at(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return hvx::testing::preload::open_at(AT_FDCWD, path, flags, 0); }
int __openat_2(int dir, const char* path, int flags) { return hvx::testing::preload::open_at(dir, path, flags, 0); }
int __openat64_2(int dir, const char* path, int flags) { return hvx::testing::preload::open_at(dir, path, flags, 0); }

}  // extern "C"
