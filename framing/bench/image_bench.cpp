// Speed of the camera-frame road of the auto-framing stack: NV12 1280x720 converted and scaled to
// the head detector's 273x161 input, and the JPEG compressor on 1280x720 YUYV at quality 90 next
// to TurboJPEG's own tjbench compressing the same picture from planar 4:2:2 in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "hvx/image/color.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/image/plane_views.hpp"
#include "hvx/image_processing/yuv_to_rgb.hpp"
#include "hvx/jpeg/jpeg.hpp"

namespace {

using hvx::image::ColorFormat;
using hvx::image::Frame;
using hvx::image::MemoryFrame;

constexpr int Width = 1280, Height = 720;

// The picture both compressors get: gradients with a finer pattern.
hvx::ColorRGB PixelAt(int x, int y) {
  // The red and green ramps stop at 254, as 1279 * 255 / 1280 truncates to it. Blue steps once
  // every 8 pixels along the diagonal and peaks at (1279 + 719) / 8 = 249, so its modulo never
  // wraps at this size.
  return {static_cast<std::uint8_t>((x * 255) / Width), static_cast<std::uint8_t>((y * 255) / Height),
          static_cast<std::uint8_t>(((x + y) / 8) % 256)};
}

MemoryFrame Yuyv() {
  MemoryFrame frame;
  frame.Allocate(ColorFormat::YUYV, {Width, Height});
  std::uint8_t* d = frame.data();
  for (int y = 0; y < Height; ++y) {
    // Two neighbouring pixels share one U and one V, so the loop takes them in pairs; x + 1 stays
    // inside the row only while Width is even.
    for (int x = 0; x < Width; x += 2) {
      hvx::ColorYUV a = hvx::ToYUV(PixelAt(x, y)), b = hvx::ToYUV(PixelAt(x + 1, y));
      // Rows are placed by the frame's own stride, not by 2 * Width, so padding at the end of a
      // row does no harm.
      std::uint8_t* p = d + static_cast<std::size_t>(y) * frame.bytes_per_line() + 2 * x;
      p[0] = a.y;
      // The pair's chroma is a truncated mean: 100 and 101 give 100.
      p[1] = static_cast<std::uint8_t>((a.u + b.u) / 2);
      p[2] = b.y;
      p[3] = static_cast<std::uint8_t>((a.v + b.v) / 2);
    }
  }
  return frame;
}

MemoryFrame Nv12() {
  MemoryFrame frame;
  frame.Allocate(ColorFormat::NV12, {Width, Height});
  Frame::ReadWriteDataView view(frame);
  auto y = hvx::image::YMatrixViewFromFrameView(view);
  auto u = hvx::image::UMatrixViewFromFrameView(view), v = hvx::image::VMatrixViewFromFrameView(view);
  for (int r = 0; r < Height; ++r) {
    for (int c = 0; c < Width; ++c) y.at(r, c) = hvx::ToYUV(PixelAt(c, r)).y;
  }
  // NV12 keeps one chroma pair for each 2x2 block. It is taken from the block's top left pixel,
  // not averaged as in Yuyv: row 10, column 20 reads pixel (40, 20).
  for (int r = 0; r < u.height; ++r) {
    for (int c = 0; c < u.width; ++c) {
      hvx::ColorYUV p = hvx::ToYUV(PixelAt(2 * c, 2 * r));
      u.at(r, c) = p.u;
      v.at(r, c) = p.v;
    }
  }
  return frame;
}

void BM_NV12FeedAndScaleToDetectorInput(benchmark::State& state) {
  MemoryFrame in = Nv12(), out;
  auto converter = hvx::image::CreateCPUYuvToRgbConverterScaler();
  // The picture and the converter are made before the loop, so their cost stays out of the timing.
  for (auto _ : state) {
    converter->FeedFrame(in);
    converter->RetrieveScaledRgbFrame(out, {273, 161});
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NV12FeedAndScaleToDetectorInput)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_CompressYuyv1280x720Quality90(benchmark::State& state) {
  MemoryFrame in = Yuyv(), out;
  hvx::jpeg::Compressor compressor(90);
  for (auto _ : state) {
    compressor.CompressYUV(out, Frame::ReadOnlyDataView(in));
    benchmark::DoNotOptimize(out.data());
  }
  // One frame is 0.9216 Mpixels, so 100 iterations in a second would show as 92.16.
  state.counters["Mpixels/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * Width * Height / 1e6, benchmark::Counter::kIsRate);
  // A plain counter, not a rate: the size of the last JPEG, which stands for the others because
  // the input never changes.
  state.counters["bytes"] = static_cast<double>(out.used_size());
}
BENCHMARK(BM_CompressYuyv1280x720Quality90)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Megapixels a second of our compressor over a few seconds of work.
double OurCompressionRate() {
  MemoryFrame in = Yuyv(), out;
  hvx::jpeg::Compressor compressor(90);
  // Twenty uncounted frames warm up caches and buffers, as tjbench gets its own warmup second.
  for (int i = 0; i < 20; ++i) compressor.CompressYUV(out, Frame::ReadOnlyDataView(in));
  auto start = std::chrono::steady_clock::now();
  int frames = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    compressor.CompressYUV(out, Frame::ReadOnlyDataView(in));
    ++frames;
  }
  // The clock is read again because the last frame ends past the 3-second mark; 600 frames in 3.0
  // s give 184.3.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return frames * static_cast<double>(Width) * Height / 1e6 / seconds;
}

// tjbench's "Comp from YUV" throughput on the same picture at 4:2:2, quality 90; 0 when it fails.
double TjbenchCompressionRate() {
  std::string ppm = "/tmp/kf4-image-bench-" + std::to_string(getpid()) + ".ppm";
  {
    // The inner scope closes the stream, so the whole picture is on disk before tjbench opens it.
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << Width << " " << Height << "\n255\n";
    for (int y = 0; y < Height; ++y) {
      for (int x = 0; x < Width; ++x) {
        hvx::ColorRGB p = PixelAt(x, y);
        out.put(static_cast<char>(p.red)).put(static_cast<char>(p.green)).put(static_cast<char>(p.blue));
      }
    }
  }
  // The 3-second run matches OurCompressionRate, and stderr is merged in so that a failure's
  // message reaches the report below.
  std::string command = std::string(KF4_TJBENCH) + " " + ppm +
                        " 90 -yuv -subsamp 422 -componly -nowrite -benchtime 3 -warmup 1 -quiet 2>&1";
  std::string output;
  // A failed popen leaves the output empty, which then counts as no match. pclose waits for
  // tjbench to end, so the picture is removed only after use.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  std::remove(ppm.c_str());
  // Pixel Format, Subsamp, Qual, Width, Height, Encode Perf, Comp Perf, ...
  std::smatch row;
  // Size and quality are spelled out in the pattern and must change together with Width, Height
  // and the command's 90.
  if (!std::regex_search(output, row, std::regex(R"(4:2:2\s+90\s+1280\s+720\s+([\d.]+)\s+([\d.]+))"))) {
    std::fprintf(stderr, "tjbench gave no result:\n%s\n", output.c_str());
    return 0;
  }
  // The second group is the compression figure; the first is the encode column before it.
  return std::stod(row[2]);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The two measurements run one after the other, so they don't compete for the processor.
  double ours = OurCompressionRate();
  double reference = TjbenchCompressionRate();
  // A reference of 0 marks a failed tjbench run: it prints ratio 0.00 with "<" and avoids the
  // division. The ratio is only reported and doesn't affect the exit code.
  std::printf("JPEG 1280x720 q90: Compressor from YUYV %.1f Mpixels/s, tjbench from planar 4:2:2 %.1f Mpixels/s, "
              "ratio %.2f (%s 0.8)\n",
              ours, reference, reference > 0 ? ours / reference : 0.0, reference > 0 && ours / reference >= 0.8 ? ">=" : "<");
  return 0;
}
