// The second process of the transport tests.
//   -o <fd> -i <fd> -t <role>     a pipe child: reports its command line and
//                                 open descriptors, then answers every read
//                                 with "echo[<bytes>]: <text>" until its input ends.
//   socket-client [--uid U] <path> <text>
//                                 connects (as user U), sends the text and
//                                 prints the first piece that arrives, or
//                                 nothing at end of stream or after 2 s.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string open_descriptors() {
  std::string list;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return "?";
  int own = ::dirfd(folder);
  while (dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd == own) continue;
    list += (list.empty() ? "" : " ") + std::to_string(fd);
  }
  ::closedir(folder);
  return list;
}

// "SigBlk" and "SigIgn" of /proc/self/status: the blocked and ignored signals.
std::string signal_state() {
  std::string result;
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return "?";
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "SigBlk:", 7) == 0 || std::strncmp(line, "SigIgn:", 7) == 0) {
      std::string entry(line);
      entry.erase(entry.find_last_not_of(" \t\n") + 1);
      result += (result.empty() ? "" : " ") + entry;
    }
  }
  std::fclose(status);
  return result;
}

int pipe_child(int argc, char** argv) {
  int out = -1, in = -1;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0) out = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "-i") == 0) in = std::atoi(argv[i + 1]);
  }
  std::string line = "argv:";
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  if (!write_all(out, line + "\nfds: " + open_descriptors() + "\nsignals: " + signal_state() + "\n")) return 4;
  std::vector<char> buffer(65536);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n <= 0) return 0;
    std::string text(buffer.data(), static_cast<size_t>(n));
    if (!write_all(out, "echo[" + std::to_string(n) + "]: " + text)) return 5;
  }
}

int socket_client(int argc, char** argv) {
  int i = 2;
  if (i + 1 < argc && std::strcmp(argv[i], "--uid") == 0) {
    if (::setuid(static_cast<uid_t>(std::atoi(argv[i + 1]))) != 0) return 6;
    i += 2;
  }
  if (i + 1 >= argc) return 2;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[i], sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::printf("connect failed\n");
    return 3;
  }
  std::string text = argv[i + 1];
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string received;
  char buffer[4096];
  pollfd readable{fd, POLLIN, 0};
  if (::poll(&readable, 1, 2000) > 0) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) received.append(buffer, static_cast<size_t>(n));
  }
  std::printf("received: %s\n", received.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "socket-client") == 0) return socket_client(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "-o") == 0) return pipe_child(argc, argv);
  return 2;
}
