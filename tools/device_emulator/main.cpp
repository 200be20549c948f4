// cadro-device-emulator: serves the device bus from a scenario file.
//   cadro-device-emulator --scenario FILE [--socket PATH] [--control PATH] [--log FILE]
// The bus socket defaults to $CADRO_DEVICE_BUS. Prints "device-emulator: ready" once both
// sockets listen; exits 2 on a bad command line or scenario, with the reason on stderr.
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emulator.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  hvx::emulator::options opts;
  std::string scenario_path;
  if (const char* bus = std::getenv("CADRO_DEVICE_BUS")) opts.bus_path = bus;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "device-emulator: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--scenario") scenario_path = value();
    else if (arg == "--socket") opts.bus_path = value();
    else if (arg == "--control") opts.control_path = value();
    else if (arg == "--log") opts.log_path = value();
    else {
      std::fprintf(stderr, "device-emulator: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (scenario_path.empty() || opts.bus_path.empty()) {
    std::fprintf(stderr, "usage: cadro-device-emulator --scenario FILE [--socket PATH] [--control PATH] [--log FILE]\n");
    return 2;
  }
  hvx::emulator::scenario s;
  try {
    s = hvx::emulator::load_scenario(scenario_path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "device-emulator: scenario error: %s\n", e.what());
    return 2;
  }
  boost::asio::io_context io;
  hvx::emulator::personality_registry registry;
  hvx::emulator::register_personalities(registry);
  hvx::emulator::emulator server(io, registry, opts);
  std::string error;
  if (!server.start(s, error)) {
    std::fprintf(stderr, "device-emulator: %s\n", error.c_str());
    return 2;
  }
  // Started in the background by a script, the emulator finds SIGINT ignored: the terminal's
  // Ctrl-C is the script's then, which stops the programs that read the emulator's devices before
  // it. Only an interrupt that was not ignored ends it at once.
  struct sigaction interrupt {};
  ::sigaction(SIGINT, nullptr, &interrupt);
  boost::asio::signal_set signals(io, SIGTERM);
  if (interrupt.sa_handler != SIG_IGN) signals.add(SIGINT);
  signals.async_wait([&](boost::system::error_code, int) { io.stop(); });
  std::printf("device-emulator: ready\n");
  std::fflush(stdout);
  io.run();
  return 0;
}
