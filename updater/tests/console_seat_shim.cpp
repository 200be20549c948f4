// A preloaded library for tests: seat0's active session as the test says. The
// file that CADRO_TEST_SEAT0 names holds the console user's uid; without
// that file the machine has no seat0.
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int sd_seat_get_active(const char* seat, char** session, uid_t* uid) {
  const char* file = std::getenv("CADRO_TEST_SEAT0");
  if (!file || !seat || std::strcmp(seat, "seat0") != 0) return -ENXIO;
  std::FILE* in = std::fopen(file, "r");
  if (!in) return -ENXIO;
  unsigned long value = 0;
  int const read = std::fscanf(in, "%lu", &value);
  std::fclose(in);
  if (read != 1) return -ENODATA;
  if (session) *session = strdup("c1");
  if (uid) *uid = static_cast<uid_t>(value);
  return 0;
}
