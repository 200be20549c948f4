// Speed of the head detector: CreateHeadEngine (the packaged archive unpacked into a locked
// folder and opened) and RoiHeatmapEngine::ProcessFrame on 273x161 snapshots of a scene with one
// person, next to python3-opencv running the same cascade with the same steps on the same
// frames in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "hvx/detect/roi_heatmap_engine.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/keen_frame/web_cam/head_engine.hpp"

namespace {

namespace fs = std::filesystem;
using hvx::keen_frame::web_cam::CreateHeadEngine;
using hvx::keen_frame::web_cam::config::NeuralNetworkEngineType;

const fs::path& Work() {
  static const fs::path work = fs::temp_directory_path() / ("kf4-detection-bench-" + std::to_string(getpid()));
  return work;
}

std::string Run(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  return output;
}

// The astronaut scene of the head engine's tests, 1280x720 scaled to 273x161, as RGB bytes.
hvx::image::MemoryFrame Snapshot() {
  static std::string bytes;
  if (bytes.empty()) {
    fs::create_directories(Work() / "scenes");
    std::string made = Run("/usr/bin/python3 " KF4_SCENES_SCRIPT " '" + (Work() / "scenes").string() + "' 2>&1");
    std::ifstream in(Work() / "scenes" / "astronaut.rgb", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (bytes.size() != 273u * 161u * 3u) {
      std::fprintf(stderr, "no scene: %s\n", made.c_str());
      std::exit(1);
    }
  }
  hvx::image::MemoryFrame frame;
  frame.AssignFromBytes(hvx::image::ColorFormat::RGB24, {273, 161}, 273 * 3,
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), {}, {});
  return frame;
}

void BM_CreateHeadEngine(benchmark::State& state) {
  for (auto _ : state) {
    auto engine = CreateHeadEngine(NeuralNetworkEngineType::Default);
    benchmark::DoNotOptimize(engine.get());
  }
}
BENCHMARK(BM_CreateHeadEngine)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ProcessFrame273x161(benchmark::State& state) {
  hvx::detect::RoiHeatmapEngine engine(CreateHeadEngine(NeuralNetworkEngineType::Default));
  hvx::image::MemoryFrame frame = Snapshot();
  std::vector<hvx::Rect2f> heads;
  for (auto _ : state) {
    engine.ProcessFrame(heads, frame);
    benchmark::DoNotOptimize(heads.data());
  }
  state.counters["heads"] = static_cast<double>(heads.size());
}
BENCHMARK(BM_ProcessFrame273x161)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Milliseconds per frame of our engine over a few seconds of work.
double OurFrameTime() {
  hvx::detect::RoiHeatmapEngine engine(CreateHeadEngine(NeuralNetworkEngineType::Default));
  hvx::image::MemoryFrame frame = Snapshot();
  std::vector<hvx::Rect2f> heads;
  for (int i = 0; i < 10; ++i) engine.ProcessFrame(heads, frame);
  auto start = std::chrono::steady_clock::now();
  int frames = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    engine.ProcessFrame(heads, frame);
    ++frames;
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
}

// Milliseconds per frame of python3-opencv: the frame to grey, enlarged twice bilinearly,
// equalised and run through the cascade with the packaged parameters; 0 when it fails.
double PythonFrameTime() {
  std::string script =
      "import cv2, numpy as np, time\n"
      "rgb = np.fromfile('" + (Work() / "scenes" / "astronaut.rgb").string() + "', np.uint8).reshape(161, 273, 3)\n"
      "cascade = cv2.CascadeClassifier('/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml')\n"
      "def frame():\n"
      "    grey = cv2.cvtColor(cv2.cvtColor(rgb, cv2.COLOR_RGB2BGR), cv2.COLOR_BGR2GRAY)\n"
      "    big = cv2.equalizeHist(cv2.resize(grey, (546, 322), interpolation=cv2.INTER_LINEAR))\n"
      "    return cascade.detectMultiScale(big, 1.1, 3, 0, (12, 12))\n"
      "for _ in range(10): frame()\n"
      "start = time.monotonic(); n = 0\n"
      "while time.monotonic() - start < 3: frame(); n += 1\n"
      "print((time.monotonic() - start) * 1000 / n)\n";
  fs::path file = Work() / "cascade.py";
  std::ofstream(file) << script;
  std::string output = Run("/usr/bin/python3 '" + file.string() + "' 2>&1");
  try {
    return std::stod(output);
  } catch (...) {
    std::fprintf(stderr, "python3-opencv gave no result:\n%s\n", output.c_str());
    return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The model folders go below a caches folder of this run.
  setenv("CADRO_ROOT", (Work() / "root").c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double ours = OurFrameTime();
  double reference = PythonFrameTime();
  std::printf("Head detection 273x161: RoiHeatmapEngine::ProcessFrame %.2f ms/frame, python3-opencv cascade %.2f "
              "ms/frame, ratio %.2f (%s 1.5)\n",
              ours, reference, reference > 0 ? ours / reference : 0.0,
              reference > 0 && ours / reference <= 1.5 ? "<=" : ">");
  std::error_code ignored;
  fs::remove_all(Work(), ignored);
  return 0;
}
