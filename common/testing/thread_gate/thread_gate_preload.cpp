// The thread gate preloaded into a program under test (LD_PRELOAD), steered by the file that
// CADRO_THREAD_GATE names:
// - no such file: every start goes through;
// - an empty file: every start is refused (pthread_create answers EAGAIN);
// - a file holding a number n: only the n-th start after the gate first sees that file is
//   refused, and the gate then makes "<file>.refused" so that the test knows the start came.
// Writing the file anew (another inode or time) counts from there again.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gate_state.h"

namespace {

using hvx::testing::gate::mode;

pthread_mutex_t steering = PTHREAD_MUTEX_INITIALIZER;
hvx::testing::gate::state gate_state;
struct stat seen {};
bool seen_file = false;

const char* gate_file() {
  static const char* const file = std::getenv("CADRO_THREAD_GATE");
  return file;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_size == b.st_size;
}

// Brings the gate's mode in line with the file; under `steering`.
void follow_the_file(const char* file) {
  struct stat now {};
  if (::stat(file, &now) != 0) {
    if (seen_file) gate_state.set(mode::open);
    seen_file = false;
    return;
  }
  if (seen_file && same_file(seen, now)) return;
  seen = now;
  seen_file = true;
  char text[32] = {};
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  const ssize_t length = fd >= 0 ? ::read(fd, text, sizeof text - 1) : -1;
  if (fd >= 0) ::close(fd);
  const int n = length > 0 ? std::atoi(text) : 0;
  gate_state.set(n > 0 ? mode::nth : mode::closed, n);
}

void tell_the_refusal(const char* file) {
  const std::string marker = std::string(file) + ".refused";
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  const char* file = gate_file();
  if (file) {
    ::pthread_mutex_lock(&steering);
    follow_the_file(file);
    const bool refuse = gate_state.refuse_this_start();
    const bool nth = refuse && static_cast<mode>(gate_state.current.load()) == mode::nth;
    ::pthread_mutex_unlock(&steering);
    if (nth) tell_the_refusal(file);
    if (refuse) return EAGAIN;
  }
  return hvx::testing::gate::next_pthread_create(thread, attributes, start, argument);
}
