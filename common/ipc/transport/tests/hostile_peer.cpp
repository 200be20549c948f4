// A local process that tries to speak on a socket under another program's
// name, for the tests of both peer checks:
//   hostile_peer stream|packet <socket> <program> <text>
// connects to the socket, forks, and turns itself into <program> (run with
// the argument "30") while its child keeps the connection. Once the parent
// runs the program, the child sends the text (on a packet socket as the one
// entry of a dictionary) and prints "sent", then what comes back: "greeted"
// for the API's greeting, "answered" for anything that holds "attack", and
// at last "closed" when the other end closed or "open" after 5 s of quiet.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

std::string executable_of(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// The text as the one entry, under the empty key, of a JSON dictionary.
std::string dictionary_of(const std::string& text) {
  std::string out = "{\"\": \"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const bool packet = std::strcmp(argv[1], "packet") == 0;
  const std::string program = std::filesystem::canonical(argv[3]).string();
  const std::string text = argv[4];

  int fd = ::socket(AF_UNIX, packet ? SOCK_SEQPACKET : SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[2], sizeof address.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    say("no connection");
    return 3;
  }

  pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child < 0) return 4;
  if (child > 0) {
    // The parent, whose pid the socket's peer credentials name, becomes the program.
    char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
    ::execv(program.c_str(), arguments);
    return 5;
  }

  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (executable_of(parent) != program) {
    if (std::chrono::steady_clock::now() > until) {
      say("no exec");
      return 6;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string wire = packet ? dictionary_of(text) : text;
  if (::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL | (packet ? MSG_EOR : 0)) != static_cast<ssize_t>(wire.size())) {
    say("send failed");
    return 7;
  }
  say("sent");

  std::string received;
  bool greeted = false;
  bool answered = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) {
      say("open");
      return 0;
    }
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      say("closed");
      return 0;
    }
    received.append(buffer, static_cast<std::size_t>(n));
    if (!greeted && received.find("\"path\": \"/\"") != std::string::npos) {
      greeted = true;
      say("greeted");
    }
    if (!answered && received.find("attack") != std::string::npos) {
      answered = true;
      say("answered");
    }
  }
}
