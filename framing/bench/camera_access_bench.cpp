// Speed of the camera access libraries: an emulated camera streaming MJPG 1280x720 at 30 frames a
// second over the device bus into a capture (frames delivered against frames the camera sent,
// and this process's CPU time a frame), and 300 YUYV 1280x720 frames written to an AVI file next
// to ffmpeg's own MJPEG encoder writing the same frames in the same run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "hvx/image/memory_frame.hpp"
#include "hvx/uvc/device.hpp"
#include "hvx/video_writer/video_writer.hpp"

// Runs two independent measurements in one scratch folder and prints a result line for each. The
// AVI part times a writer and an ffmpeg process on the same raw frame. The bus part starts an
// emulator as a child process, waits for its ready line, points the device library at its socket
// through the environment and lets a capture feed a surface that only counts. Totals from that
// surface are then set beside those the emulator reports over its control socket.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Adds user and system time of all threads of this process, so the work of child processes such as
// the emulator is left out. For example, 1 s 250000 us of user time and 0 s 500000 us of system
// time give 1.75.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Returns the status of std::system unchanged; 0 means that the shell ran the command and it
// succeeded.
int Run(const std::string& command) { return std::system(command.c_str()); }

// The device emulator as a child process, with its control socket.
class Emulator {
 public:
  // Returns only after the child has written its first line or closed its output, so callers need
  // no delay before connecting. They must check ready() first.
  Emulator(const fs::path& folder, const nlohmann::json& scenario) : folder_(folder) {
    std::ofstream(folder / "scenario.json") << scenario.dump();
    const std::string bus = (folder / "bus.sock").string(), control = (folder / "control.sock").string();
    int out[2];
    // Leaving here keeps pid_ at -1 and ready_ false, so the destructor has nothing to stop.
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string scenario_path = (folder / "scenario.json").string();
    const char* argv[] = {KF4_DEVICE_EMULATOR, "--scenario", scenario_path.c_str(), "--socket", bus.c_str(),
                          "--control", control.c_str(), nullptr};
    posix_spawn(&pid_, KF4_DEVICE_EMULATOR, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own copy of the write end. Otherwise a child that dies without
    // printing a line would never cause an end of file, and the loop below would block for good.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    ready_ = line == "device-emulator: ready";
    bus_ = bus;
    control_ = control;
  }
  ~Emulator() {
    // The guard matters because kill with a pid of -1 would signal every process this user may
    // signal. The waitpid reaps the child, so it is gone before the folder is removed.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  const std::string& bus() const { return bus_; }

  // Opens a new connection for each command and exchanges one line of JSON each way. A failed
  // connect or write gives a null value, and a reply that does not parse gives a discarded one
  // instead of an exception, so callers test for the keys they need.
  nlohmann::json Command(const nlohmann::json& command) const {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", control_.c_str());
    nlohmann::json answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      std::string line = command.dump() + "\n";
      if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        std::string reply;
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') reply += c;
        answer = nlohmann::json::parse(reply, nullptr, false);
      }
    }
    close(fd);
    return answer;
  }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string bus_, control_;
};

class CountingSurface : public hvx::video::CaptureSurface {
 public:
  void Start(const hvx::image::FrameFormat&) override {}
  void Present(const hvx::image::Frame& frame) override {
    hvx::image::Frame::ReadOnlyDataView view(frame);
    bytes += view.buffer().size();
    ++frames;
  }
  void Stop() override {}
  // Atomic because the benchmark reads the totals while the capture may still be presenting
  // frames.
  std::atomic<long long> frames{0};
  std::atomic<long long> bytes{0};
};

void StreamOverTheBus(const fs::path& folder) {
  const std::string hd = (folder / "hd%d.jpg").string();
  // The %d in the name makes ffmpeg number its two pictures from 1, which gives the hd1.jpg and
  // hd2.jpg that the scenario lists.
  if (Run("ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=30 -frames:v 2 " + hd) != 0) {
    std::printf("bus stream: ffmpeg could not make the frames\n");
    return;
  }
  nlohmann::json scenario{
      {"devices",
       {{{"id", "cam"}, {"kind", "usb"}, {"vendor_id", 0x2B9A}, {"product_id", 0x0150}, {"ports", {2}},
         {"interfaces", {{{"class", 14}, {"subclass", 1}}}}},
        {{"id", "cam-video"},
         {"kind", "video"},
         {"personality", "camera_stream"},
         {"ports", {2}},
         {"formats", {{{"fourcc", "MJPG"}, {"width", 1280}, {"height", 720}, {"intervals", {{1, 30}}}}}},
         {"frames", {{"MJPG", {(folder / "hd1.jpg").string(), (folder / "hd2.jpg").string()}}}}}}}};
  Emulator emulator(folder, scenario);
  if (!emulator.ready()) {
    std::printf("bus stream: the emulator did not start\n");
    return;
  }
  setenv("CADRO_DEVICE_BUS", emulator.bus().c_str(), 1);
  // The last eight hex digits of the id, 2b9a and 0150, are the vendor and product ids given in
  // the scenario.
  hvx::uvc::Device device("0x012000002b9a0150");
  auto surface = std::make_shared<CountingSurface>();
  hvx::uvc::Capture& capture = device.capture();
  capture.AddSurface(surface);
  capture.stream_config().DoSetRequestedStreamFormat(hvx::image::ColorFormat::Jpeg, {1280, 720}, 30);
  // Both baselines are taken before the session starts, so start-up time counts and lowers the
  // rate a little: 297 frames in 10.0 s print as 29.70 fps.
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  capture.session().Start();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  // Asked while the stream still runs, right before the delivered count is read, so that both
  // totals cover nearly the same span. Frames in flight can still make them differ slightly.
  nlohmann::json streams = emulator.Command({{"cmd", "personality"}, {"device", "cam-video"}, {"streams", true}});
  const long long delivered = surface->frames;
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  capture.session().Stop();
  long long sent = 0, dropped = 0;
  // Without a usable answer both totals stay 0 and the line is still printed.
  if (streams.contains("streams") && !streams["streams"].empty()) {
    sent = streams["streams"][0].value("sent", 0LL);
    dropped = streams["streams"][0].value("dropped", 0LL);
  }
  std::printf("bus stream MJPG 1280x720 at 30: delivered %.2f fps, sent %.2f fps, dropped %lld, %.2f ms CPU a frame "
              "(this process; %lld frames, %.1f KiB a frame, %.1f s)\n",
              delivered / seconds, sent / seconds, dropped, delivered ? cpu * 1000 / delivered : 0.0, delivered,
              delivered ? surface->bytes / 1024.0 / delivered : 0.0, seconds);
}

void WriteAvi(const fs::path& folder) {
  const std::string raw = (folder / "frame.yuv").string();
  if (Run("ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720 -frames:v 1 -pix_fmt yuyv422 -f rawvideo " + raw) != 0) {
    std::printf("avi: ffmpeg could not make the frame\n");
    return;
  }
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  hvx::image::MemoryFrame frame;
  // A YUYV pixel takes two bytes, so a row of 1280 pixels is 2560 bytes and the whole frame
  // 1,843,200.
  frame.AssignFromBytes(hvx::image::ColorFormat::YUYV, {1280, 720}, 2560, bytes.data(), bytes.size(), {}, {});
  constexpr int frames = 300;

  hvx::AviVideoWriter writer(30, 90);
  // The time includes Start and Stop, so opening and finishing the file count, just as the ffmpeg
  // figure includes its process start and exit.
  const auto t0 = Clock::now();
  // The path has no extension here, yet the size is later read from ours.avi.
  writer.Start((folder / "ours").string(), 0);
  for (int i = 0; i < frames; ++i) writer.WriteFrame(frame);
  writer.Stop();
  const double ours = std::chrono::duration<double>(Clock::now() - t0).count();

  const auto t1 = Clock::now();
  // -stream_loop counts the repeats after the first pass, so 299 repeats give 300 frames.
  const int status = Run("ffmpeg -v error -y -threads 1 -stream_loop " + std::to_string(frames - 1) +
                         " -f rawvideo -pix_fmt yuyv422 -s 1280x720 -r 30 -i " + raw +
                         " -c:v mjpeg -q:v 3 -threads 1 -f avi " + (folder / "ffmpeg.avi").string());
  const double theirs = std::chrono::duration<double>(Clock::now() - t1).count();
  // A failed ffmpeg run gives 0 here, which also makes the ratio 0. Its file size is then not
  // queried, since file_size throws when the file is missing.
  const double our_fps = frames / ours, their_fps = status == 0 ? frames / theirs : 0;
  std::printf("AVI of 300 YUYV 1280x720 frames: AviVideoWriter (quality 90) %.1f fps, %.1f MiB; ffmpeg -c:v mjpeg "
              "(-q:v 3, one thread) %.1f fps, %.1f MiB; ratio %.2f\n",
              our_fps, fs::file_size(folder / "ours.avi") / 1048576.0, their_fps,
              status == 0 ? fs::file_size(folder / "ffmpeg.avi") / 1048576.0 : 0.0,
              their_fps > 0 ? our_fps / their_fps : 0.0);
}

}  // namespace

int main() {
  // The process id keeps runs at the same time out of each other's files.
  const fs::path folder = fs::temp_directory_path() / ("kf4-camera-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  WriteAvi(folder);
  StreamOverTheBus(folder);
  fs::remove_all(folder);
  return 0;
}
