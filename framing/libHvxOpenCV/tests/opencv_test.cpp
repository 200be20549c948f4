// Frames and OpenCV images: conversions against python3-opencv's own cvtColor, the YUV packers'
// byte layouts, refusals, plane views, and image files read into frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/testing/cadro_root_test.h"
#include "hvx/image/memory_frame.hpp"
#include "hvx/ocv/opencv.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::ocv {
namespace {

using hvx::testing::ErrorOf;
using image::ColorFormat;
using Bytes = std::vector<std::uint8_t>;

// Both are even, so every YUV format accepts the picture, and a 4:2:0 image has 32 * 3 / 2 = 48
// rows.
constexpr int W = 64;
constexpr int H = 32;

// Repeatable test bytes that differ by seed. With seed 99 the first byte is 1089 & 0xFF = 65.
Bytes Pattern(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 37 + seed * 11 + (i / 7) * 5) & 0xFF);
  return b;
}

Bytes BytesOf(const image::Frame& frame) {
  image::Frame::ReadOnlyDataView view(frame);
  return Bytes(view.buffer().begin(), view.buffer().end());
}

Bytes BytesOf(const cv::Mat& m) {
  // A Mat with padded rows is cloned first, since a clone is stored without gaps and can be read
  // as one run of bytes.
  cv::Mat c = m.isContinuous() ? m : m.clone();
  return Bytes(c.data, c.data + c.total() * c.elemSize());
}

image::MemoryFrame FrameOf(ColorFormat format, const Bytes& bytes, std::uint32_t bytes_per_line, int width = W,
                           int height = H) {
  image::MemoryFrame frame;
  frame.AssignFromBytes(format, {width, height}, bytes_per_line, bytes.data(), bytes.size(), {}, {});
  return frame;
}

// A temporary folder for the length of one test. The destructor removes it even when an ASSERT
// leaves the test early.
struct Folder {
  // The process id keeps test processes running side by side out of each other's folders. Within
  // one process every Folder has the same path, so two must not be alive at once.
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("kf4-ocv-" + std::to_string(::getpid()));
  Folder() { std::filesystem::create_directories(path); }
  ~Folder() { std::filesystem::remove_all(path); }
  void Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(path / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  Bytes Read(const std::string& name) const {
    // A file that cannot be opened reads as no bytes, so a missing reference output shows up as a
    // failed comparison.
    std::ifstream in(path / name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
  }
};

// Writes raw input images and a list of cases, lets a Python script run them all in one go, then
// does the same conversions here and compares the results byte for byte.
TEST(Conversions, MatchPythonOpenCvForEveryCvtColorCode) {
  // rows and channels describe the raw image given to Python, which for 4:2:0 formats is taller
  // than the frame. The code is a plain number so that the reference does not depend on the
  // constants chosen in the conversion functions.
  struct to_bgr {
    ColorFormat format;
    int rows, channels, code;
    std::uint32_t bytes_per_line;
  };
  // BGR24 is left out because it is copied without cvtColor, and the float formats have a test of
  // their own.
  const to_bgr frames_to_bgr[] = {
      {ColorFormat::Grey, H, 1, 8, W},           {ColorFormat::RGB24, H, 3, 4, W * 3},
      {ColorFormat::RGB32, H, 4, 3, W * 4},      {ColorFormat::RGBA32, H, 4, 3, W * 4},
      {ColorFormat::BGR32, H, 4, 1, W * 4},      {ColorFormat::BGRA32, H, 4, 1, W * 4},
      {ColorFormat::YUYV, H, 2, 116, W * 2},     {ColorFormat::UYVY, H, 2, 108, W * 2},
      {ColorFormat::NV12, H * 3 / 2, 1, 91, W},  {ColorFormat::NV21, H * 3 / 2, 1, 93, W},
      {ColorFormat::YUV420, H * 3 / 2, 1, 101, W},
  };
  struct from_bgr {
    ColorFormat format;
    int code;
  };
  // YUV420 is the only YUV format here, as cvtColor produces it directly. The others are
  // rearranged by the packers, whose byte order is tested separately.
  const from_bgr bgr_to_frames[] = {{ColorFormat::Grey, 6},   {ColorFormat::RGB24, 4},  {ColorFormat::RGBA32, 2},
                                    {ColorFormat::RGB32, 2},  {ColorFormat::BGRA32, 0}, {ColorFormat::BGR32, 0},
                                    {ColorFormat::YUV420, 128}};
  Folder folder;
  nlohmann::json cases = nlohmann::json::array();
  for (std::size_t i = 0; i < std::size(frames_to_bgr); ++i) {
    const auto& c = frames_to_bgr[i];
    // The index ties each input to its output file and also seeds the pattern, so each format gets
    // different bytes. YUYV, for example, needs 32 * 64 * 2 = 4096 of them.
    folder.Write("in" + std::to_string(i), Pattern(static_cast<std::size_t>(c.rows) * W * c.channels, static_cast<int>(i)));
    cases.push_back({{"input", "in" + std::to_string(i)}, {"output", "out" + std::to_string(i)}, {"rows", c.rows},
                     {"cols", W}, {"channels", c.channels}, {"code", c.code}});
  }
  // All the reverse cases read this one image, so it is written once.
  const Bytes bgr = Pattern(W * H * 3, 99);
  folder.Write("bgr", bgr);
  for (std::size_t i = 0; i < std::size(bgr_to_frames); ++i) {
    cases.push_back({{"input", "bgr"}, {"output", "from" + std::to_string(i)}, {"rows", H}, {"cols", W}, {"channels", 3},
                     {"code", bgr_to_frames[i].code}});
  }
  std::ofstream(folder.path / "cases.json") << cases.dump();
  auto run = hvx::testing::run_command("/usr/bin/python3 " CADRO_SOURCE_DIR "/framing/libHvxOpenCV/tests/cvt_reference.py " +
                                       folder.path.string());
  // Fatal on purpose: without the reference files none of the comparisons below would mean
  // anything.
  ASSERT_EQ(run.status, 0);

  for (std::size_t i = 0; i < std::size(frames_to_bgr); ++i) {
    const auto& c = frames_to_bgr[i];
    image::MemoryFrame frame = FrameOf(c.format, folder.Read("in" + std::to_string(i)), c.bytes_per_line);
    cv::Mat out;
    CopyConvertFrameToBgr24(out, frame);
    EXPECT_EQ(out.type(), CV_8UC3);
    EXPECT_EQ(BytesOf(out), folder.Read("out" + std::to_string(i))) << image::ToString(c.format);
    // The conversion must have released its view of the frame by the time it returns.
    EXPECT_EQ(frame.map_count(), 0);
  }
  // Wraps the bytes of bgr without copying, so bgr has to stay alive and unchanged through the
  // loop and the BGR24 check after it.
  cv::Mat image(H, W, CV_8UC3, const_cast<std::uint8_t*>(bgr.data()));
  for (std::size_t i = 0; i < std::size(bgr_to_frames); ++i) {
    image::MemoryFrame frame;
    CopyConvertBgr24ToFrame(frame, bgr_to_frames[i].format, image);
    EXPECT_EQ(frame.color_format(), bgr_to_frames[i].format);
    EXPECT_EQ(frame.size(), (Size{W, H}));
    EXPECT_EQ(BytesOf(frame), folder.Read("from" + std::to_string(i))) << image::ToString(bgr_to_frames[i].format);
  }
  // BGR24 involves no colour code, so the input itself is the reference.
  image::MemoryFrame same;
  CopyConvertBgr24ToFrame(same, ColorFormat::BGR24, image);
  EXPECT_EQ(BytesOf(same), bgr);
}

// The I420 planes OpenCV makes of a BGR image.
Bytes I420Of(const cv::Mat& bgr) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  return BytesOf(i420);
}

TEST(Packers, LayTheI420PlanesOutAsEachFormatSays) {
  // A 4x2 picture is just large enough to show the order: two chroma columns and two rows that
  // share them.
  const Bytes pattern = Pattern(4 * 2 * 3, 5);
  cv::Mat bgr(2, 4, CV_8UC3, const_cast<std::uint8_t*>(pattern.data()));
  const Bytes p = I420Of(bgr);  // Y0..Y7, U0, U1, V0, V1
  const Bytes y(p.begin(), p.begin() + 8);
  auto frame_bytes = [&](ColorFormat f) {
    image::MemoryFrame frame;
    CopyConvertBgr24ToFrame(frame, f, bgr);
    return BytesOf(frame);
  };
  // The first argument is taken by value, so the luma bytes can be reused for each planar format.
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  EXPECT_EQ(frame_bytes(ColorFormat::NV12), join(y, {p[8], p[10], p[9], p[11]}));
  EXPECT_EQ(frame_bytes(ColorFormat::NV21), join(y, {p[10], p[8], p[11], p[9]}));
  // The single chroma row of each plane appears twice, because 4:2:2 has one chroma row per
  // picture row.
  EXPECT_EQ(frame_bytes(ColorFormat::YUV422), join(y, {p[8], p[9], p[8], p[9], p[10], p[11], p[10], p[11]}));
  // The second row has its own luma, p[4] to p[7], but repeats the chroma of the first.
  EXPECT_EQ(frame_bytes(ColorFormat::YUYV), (Bytes{p[0], p[8], p[1], p[10], p[2], p[9], p[3], p[11],
                                                   p[4], p[8], p[5], p[10], p[6], p[9], p[7], p[11]}));
  EXPECT_EQ(frame_bytes(ColorFormat::UYVY), (Bytes{p[8], p[0], p[10], p[1], p[9], p[2], p[11], p[3],
                                                   p[8], p[4], p[10], p[5], p[9], p[6], p[11], p[7]}));
}

TEST(Conversions, RefusalsNameWhatIsMissing) {
  auto bgr = [](int w, int h) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(10, 20, 30)); };
  // One frame serves all the failing conversions below, so the later check for Invalid covers
  // every one of them.
  image::MemoryFrame frame;
  EXPECT_EQ(ErrorOf([&] { CopyConvertBgr24ToFrame(frame, ColorFormat::YUYV, bgr(641, 480)); }),
            "Converting to YUV color spaces requires dividable by 2 width");
  EXPECT_EQ(ErrorOf([&] { CopyConvertBgr24ToFrame(frame, ColorFormat::NV12, bgr(640, 481)); }),
            "Converting to planar YUV color spaces requires dividable by 2 height");
  // Only planar formats have their height checked up front, so this case gets as far as the I420
  // step and raises OpenCV's own exception type.
  EXPECT_THROW(CopyConvertBgr24ToFrame(frame, ColorFormat::YUYV, bgr(640, 481)), cv::Exception)
      << "OpenCV's I420 conversion refuses the odd height";
  EXPECT_EQ(ErrorOf([&] { CopyConvertBgr24ToFrame(frame, ColorFormat::ARGB32, bgr(4, 2)); }),
            "Conversion from BGR24 to ARGB32 is not yet supported by CopyConvertBgr24ToFrame");
  EXPECT_EQ(frame.color_format(), ColorFormat::Invalid) << "a failed conversion leaves the frame as it was";

  image::MemoryFrame argb = FrameOf(ColorFormat::ARGB32, Bytes(4 * 2 * 4), 16, 4, 2);
  cv::Mat out;
  EXPECT_EQ(ErrorOf([&] { CopyConvertFrameToBgr24(out, argb); }), "Constructing cv::Mat is not supported for ARGB32");
  // The refusal is thrown while the view is open; unwinding must still unmap the frame.
  EXPECT_EQ(argb.map_count(), 0);

  image::MemoryFrame padded;
  // 656 bytes for 640 pixels leaves 16 bytes of padding per line, which a single Mat step cannot
  // express for I420.
  padded.Allocate(ColorFormat::YUV420, {640, 480}, 656);
  image::Frame::ReadOnlyDataView view(padded);
  EXPECT_EQ(ErrorOf([&] { ThinCvMatFrom(view); }),
            "ThinCvMatFrom does not support YUV420 frames with padding, got 656 BPL for (640x480)");
  image::MemoryFrame nv12;
  nv12.Allocate(ColorFormat::NV12, {640, 480});
  image::Frame::ReadOnlyDataView nv12_view(nv12);
  EXPECT_EQ(ThinCvMatFrom(nv12_view).rows, 720);
  // The odd height is rounded up for chroma: 481 + 482 / 2 = 722.
  EXPECT_EQ(CvMatSizeFor(ColorFormat::NV12, {640, 481}), cv::Size(640, 722));
}

// 0.5 * 255 = 127.5, which rounds to 128 in every channel.
TEST(Conversions, FloatSamplesAreScaledToBytes) {
  image::MemoryFrame frame;
  frame.Allocate(ColorFormat::BGRFloat32, {4, 2});
  {
    // The inner scope ends the write view before the conversion opens its read view.
    image::Frame::ReadWriteDataView view(frame);
    auto* samples = reinterpret_cast<float*>(view.buffer().data());
    std::fill(samples, samples + 4 * 2 * 3, 0.5f);
  }
  cv::Mat out;
  CopyConvertFrameToBgr24(out, frame);
  EXPECT_EQ(BytesOf(out), Bytes(4 * 2 * 3, 128));
}

TEST(Conversions, TheSupportListsAgreeWithTheConversions) {
  // Both dimensions are even, so a refusal in the loop can only come from the format.
  const cv::Mat bgr(2, 4, CV_8UC3, cv::Scalar(10, 20, 30));
  // Walks the raw enum values from 0 to Jpeg, so a format added inside that range is covered
  // without touching the test.
  for (int value = 0; value <= 30; ++value) {
    const auto format = static_cast<ColorFormat>(value);
    // Numbers that belong to no format, such as 14, print as ColorFormat(14); rfind from position
    // 0 tests for that prefix.
    if (image::ToString(format).rfind("ColorFormat(", 0) == 0) continue;
    image::MemoryFrame frame;
    bool converted = true;
    try {
      CopyConvertBgr24ToFrame(frame, format, bgr);
    } catch (const std::exception&) {
      converted = false;
    }
    EXPECT_EQ(converted, IsBgr24ToFrameConversionSupported(format)) << image::ToString(format);
    if (format == ColorFormat::Invalid || format == ColorFormat::Jpeg || !IsFrameToBgr24ConversionSupported(format)) {
      continue;
    }
    // Every format the reverse list holds converts back.
    image::MemoryFrame source;
    // The pixel contents do not matter here, only that the conversion does not throw.
    source.Allocate(format, {4, 2});
    cv::Mat out;
    EXPECT_NO_THROW(CopyConvertFrameToBgr24(out, source)) << image::ToString(format);
  }
  // The fixed counts make any change to either list show up here, even if the list and the
  // conversion were changed together.
  EXPECT_EQ(SupportedBgr24ToFrameFormats().size(), 13u);
  EXPECT_EQ(SupportedFrameToBgr24Formats().size(), 15u);
  EXPECT_FALSE(IsFrameToBgr24ConversionSupported(ColorFormat::YUV422));
}

TEST(PlaneViews, PlanarPlanesKeepTheirRowStepAndInterleavedOnesAreRefused) {
  image::MemoryFrame frame;
  // 8x4 with 12 bytes per line puts 4 bytes of padding after each luma row, 48 luma bytes in all,
  // and gives chroma rows of 6 bytes.
  frame.Allocate(ColorFormat::YUV420, {8, 4}, 12);
  {
    image::Frame::ReadWriteDataView view(frame);
    // Every byte holds its own offset, so a value read through a plane view tells exactly where
    // that view points.
    for (std::size_t i = 0; i < view.buffer().size(); ++i) view.buffer()[i] = static_cast<std::uint8_t>(i);
  }
  ReadOnlyYUVFrameView view(frame);
  cv::Mat y = view.GetYMatView();
  EXPECT_EQ(y.rows, 4);
  EXPECT_EQ(y.cols, 8);
  EXPECT_EQ(y.step[0], 12u);
  EXPECT_EQ(y.at<std::uint8_t>(1, 0), 12) << "row 1 starts after the padding";
  cv::Mat u = view.GetUMatView();
  EXPECT_EQ(u.rows, 2);
  EXPECT_EQ(u.cols, 4);
  EXPECT_EQ(u.step[0], 6u);
  // U starts after the 48 luma bytes, and its second row is 6 bytes further on.
  EXPECT_EQ(u.at<std::uint8_t>(1, 0), 48 + 6);

  image::MemoryFrame nv12;
  nv12.Allocate(ColorFormat::NV12, {8, 4});
  ReadOnlyYUVFrameView nv12_view(nv12);
  // The luma plane of NV12 is not interleaved and is still available; only its chroma is refused.
  EXPECT_EQ(nv12_view.GetYMatView().rows, 4);
  EXPECT_EQ(ErrorOf([&] { nv12_view.GetUMatView(); }), "ReadOnlyYUVFrameView does not support interleaved planes, got NV12");
}

TEST(ImageFiles, LetterboxKeepsTheAspectOnGrey) {
  struct row {
    Size source, target;
    cv::Rect picture;
  };
  // The rows cover bars above and below, a height that is cut off (1080 * 273 / 1920 = 153.56
  // becomes 153), bars at the sides, and an equal ratio without bars.
  const row rows[] = {{{1920, 1080}, {640, 640}, {0, 140, 640, 360}},
                      {{1920, 1080}, {273, 161}, {0, 4, 273, 153}},
                      {{1080, 1920}, {640, 480}, {185, 0, 270, 480}},
                      {{1280, 720}, {640, 360}, {0, 0, 640, 360}}};
  for (const row& r : rows) {
    cv::Mat source(r.source.height, r.source.width, CV_8UC3, cv::Scalar(0, 0, 255));
    cv::Mat out = PadImageToTargetResolution(source, r.target, true, {128, 128, 128});
    ASSERT_EQ(out.size(), cv::Size(r.target.width, r.target.height));
    cv::Mat red;
    // Marks the nearly pure red pixels. The small tolerance allows for rounding in the resize, and
    // the grey fill lies far outside it.
    cv::inRange(out, cv::Scalar(0, 0, 250), cv::Scalar(5, 5, 255), red);
    EXPECT_EQ(cv::boundingRect(red), r.picture) << ToString(r.source) << " into " << ToString(r.target);
    // The bounding box alone would miss holes; with a count equal to its area, every pixel inside
    // is picture and none outside is.
    EXPECT_EQ(cv::countNonZero(red), r.picture.area()) << "nothing but the picture";
    // The corner is fill only when there are bars above, so the check is skipped for the other
    // rows.
    if (r.picture.y > 0) {
      EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(128, 128, 128));
    }
  }
}

TEST(ImageFiles, FilesAreDecodedAsBgrAndConverted) {
  Folder folder;
  const std::string colour = (folder.path / "c.png").string();
  const std::string odd = (folder.path / "odd.png").string();
  const std::string grey = (folder.path / "g.png").string();
  const std::string text = (folder.path / "t.txt").string();
  // PNG is lossless, so the pixels read back are the ones written.
  cv::imwrite(colour, cv::Mat(300, 400, CV_8UC3, cv::Scalar(200, 100, 50)));
  cv::imwrite(odd, cv::Mat(10, 641, CV_8UC3, cv::Scalar(1, 2, 3)));
  cv::imwrite(grey, cv::Mat(10, 20, CV_8UC1, cv::Scalar(77)));
  std::ofstream(text) << "not an image";

  image::MemoryFrame frame;
  ReadFrameFromFileScaleTo(frame, ColorFormat::BGR24, {640, 480}, colour);
  EXPECT_EQ(frame.size(), (Size{640, 480}));
  // An empty transform leaves the picture at the size it has in the file, 400x300.
  ReadYuvFrameFromFile(frame, colour, {}, true);
  EXPECT_EQ(frame.color_format(), ColorFormat::UYVY);
  EXPECT_EQ(frame.size(), (Size{400, 300}));
  // 400x300 into 400x400 keeps its size and is moved down by 50 rows, so the first byte belongs to
  // the fill.
  ReadFrameFromFileScalePadTo(frame, ColorFormat::BGR24, {400, 400}, colour);
  EXPECT_EQ(BytesOf(frame)[0], 128) << "a letterbox row";
  EXPECT_EQ(ErrorOf([&] { ReadYuvFrameFromFile(frame, odd); }), "Converting to YUV color spaces requires dividable by 2 width");
  ReadFrameFromFile(frame, ColorFormat::Grey, grey);
  // Decoding makes three equal channels of 77, and the grey weights add up to one, so the value
  // survives.
  EXPECT_EQ(BytesOf(frame), Bytes(200, 77)) << "grey goes through BGR and back";
  EXPECT_EQ(ErrorOf([&] { ReadFrameFromFile(frame, ColorFormat::Grey, text); }), "Failed to read image from file: " + text);
}

}  // namespace
}  // namespace hvx::ocv
