// The JPEG compressor and decompressor against outside tools: ffprobe reads what we write,
// python3-opencv decodes it close to the original, and cjpeg writes what we read.
#include <gtest/gtest.h>

#include <cmath>

#include "hvx/testing/test_helpers.hpp"
#include "common/testing/cadro_root_test.h"
#include "hvx/core/errors.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/image/plane_views.hpp"
#include "hvx/jpeg/jpeg.hpp"
#include "hvx/testing/log_capture.hpp"

namespace hvx::jpeg {
namespace {

using hvx::testing::ErrorOf;

using hvx::testing::run_command;
using image::ColorFormat;
using image::Frame;
using image::MemoryFrame;

// A smooth picture with some edges: luma and chroma as functions of the position.
std::uint8_t LumaAt(int x, int y) { return static_cast<std::uint8_t>(40 + (x * 150) / 640 + ((x / 80 + y / 60) % 2) * 40); }
// The range is 90 to 159 for rows 0 to 479, so the cast to a byte loses nothing; row 240 gives 90
// + 35 = 125.
std::uint8_t UAt(int x, int y) { return static_cast<std::uint8_t>(90 + (y * 70) / 480); }
// Falls from 160 at the left edge to 101 at column 639. Chroma U varies only by row and V only by
// column, so swapped planes or swapped axes give visibly different values.
std::uint8_t VAt(int x, int y) { return static_cast<std::uint8_t>(160 - (x * 60) / 640); }

// A frame of the format filled with the picture through its plane views.
MemoryFrame Picture(ColorFormat format, Size size, std::uint32_t line = 0) {
  MemoryFrame frame;
  frame.Allocate(format, size, line);
  // The loops below write pixels only, so this gives any padding after each row a known value.
  frame.Fill(0);
  Frame::ReadWriteDataView view(frame);
  auto y = image::YMatrixViewFromFrameView(view);
  for (int r = 0; r < y.height; ++r) {
    for (int c = 0; c < y.width; ++c) y.at(r, c) = LumaAt(c, r);
  }
  if (format != ColorFormat::Grey) {
    auto u = image::UMatrixViewFromFrameView(view), v = image::VMatrixViewFromFrameView(view);
    // Steps from a chroma sample to the luma position it covers, rounded up for odd sizes. At
    // 640x480 with 320x240 chroma both steps are 2; with 320x480 chroma sy is (480 + 479) / 480 =
    // 1. For 5x3 with 3x2 chroma they are 6 / 3 = 2 and 4 / 2 = 2.
    int sx = (size.width + 1) / u.width, sy = (size.height + u.height - 1) / u.height;
    for (int r = 0; r < u.height; ++r) {
      for (int c = 0; c < u.width; ++c) {
        u.at(r, c) = UAt(c * sx, r * sy);
        v.at(r, c) = VAt(c * sx, r * sy);
      }
    }
  }
  return frame;
}

// Copies used_size() bytes out of the frame, so the result stays valid when the frame is reused.
std::vector<std::uint8_t> Bytes(const MemoryFrame& frame) { return {frame.data(), frame.data() + frame.used_size()}; }

// The helpers exchange data with the command line tools through files under root(). Their file
// names are fixed, so a second call of the same helper overwrites the first one's files.
class JpegTest : public hvx::testing::cadro_root_test {
 protected:
  std::string Save(const MemoryFrame& jpeg, const std::string& name) {
    std::string path = (root() / name).string();
    hvx::testing::write_file(path, std::string(jpeg.data(), jpeg.data() + jpeg.used_size()));
    return path;
  }
  // Returns ffprobe's CSV line with its newline, which is why the expected texts end in \n.
  std::string Probe(const std::string& path) {
    return run_command("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,pix_fmt -of "
                       "csv=p=0 " + path).output;
  }
  // The luma PSNR of OpenCV's decoding against the picture's luma.
  double LumaPsnr(const std::string& path, Size size) {
    // Raw bytes without a header: the script takes the shape from the decoded image, so the two
    // sizes must agree.
    std::string expected = (root() / "luma.raw").string();
    std::string luma;
    for (int r = 0; r < size.height; ++r) {
      for (int c = 0; c < size.width; ++c) luma += static_cast<char>(LumaAt(c, r));
    }
    hvx::testing::write_file(expected, luma);
    // An unreadable JPEG makes imread return None and a different size makes reshape raise; either
    // way Python exits with a failure and the result is -1, below any threshold used here.
    // Identical images would divide by zero, so they score 99.
    auto result = run_command("/usr/bin/python3 -c \"import cv2, numpy as np, math; d = cv2.imread('" + path +
                              "', cv2.IMREAD_GRAYSCALE).astype(float); o = np.fromfile('" + expected +
                              "', np.uint8).reshape(d.shape).astype(float); m = ((d - o) ** 2).mean(); "
                              "print(99 if m == 0 else 10 * math.log10(255 * 255 / m))\"");
    return result.status == 0 ? std::stod(result.output) : -1;
  }
  // A JPEG made by cjpeg from the picture in RGB with the given options.
  std::vector<std::uint8_t> Cjpeg(const std::string& options) {
    // A binary PPM of 64x48 with one byte per channel. Red reaches 63 * 4 = 252 and green 47 * 5 =
    // 235, so neither wraps, and blue stays constant.
    std::string ppm = "P6\n64 48\n255\n";
    for (int r = 0; r < 48; ++r) {
      for (int c = 0; c < 64; ++c) ppm += std::string{static_cast<char>(c * 4), static_cast<char>(r * 5), '\x80'};
    }
    std::string in = (root() / "in.ppm").string(), out = (root() / "out.jpg").string();
    hvx::testing::write_file(in, ppm);
    // EXPECT_EQ records a failure and goes on, so the file is still read after cjpeg has failed.
    EXPECT_EQ(run_command("cjpeg " + options + " -outfile " + out + " " + in).status, 0);
    std::string bytes = hvx::testing::read_file(out);
    return {bytes.begin(), bytes.end()};
  }
};

TEST_F(JpegTest, qualities_and_input_formats) {
  EXPECT_THROW(Compressor(0), std::invalid_argument);
  EXPECT_EQ(ErrorOf([] { Compressor(101); }), "Jpeg compression has to be a number in range [1..100], got: 101");
  Compressor compressor(1);
  compressor.SetCompressionQuality(100);
  EXPECT_EQ(compressor.compression_quality(), 100);
  // A refused value must leave the earlier quality in force, hence the second check for 100.
  EXPECT_THROW(compressor.SetCompressionQuality(-5), std::invalid_argument);
  EXPECT_EQ(compressor.compression_quality(), 100);
  EXPECT_EQ(Compressor::SupportedInputFormats().size(), 8u);
  // Walks raw numbers instead of named formats, so a value that is accepted without being listed
  // here fails the test, as does a number that names no format.
  for (int value = -1; value <= 40; ++value) {
    auto format = static_cast<ColorFormat>(value);
    bool expected = format == ColorFormat::Grey || format == ColorFormat::YUYV || format == ColorFormat::UYVY ||
                    format == ColorFormat::NV12 || format == ColorFormat::NV21 || format == ColorFormat::YUV420 ||
                    format == ColorFormat::YUV422 || format == ColorFormat::Jpeg;
    EXPECT_EQ(Compressor::SupportsInputFormat(format), expected) << value;
  }
  MemoryFrame rgb;
  // The frame is properly allocated, which leaves its format as the reason for the refusal.
  rgb.Allocate(ColorFormat::RGB24, {4, 4});
  MemoryFrame out;
  EXPECT_EQ(ErrorOf([&] { compressor.CompressYUV(out, Frame::ReadOnlyDataView(rgb)); }),
            "Jpeg compression of RGB24 frames is not supported");
}

TEST_F(JpegTest, outside_tools_read_what_we_write) {
  // `line` is the row length in bytes asked of the frame, with 0 leaving the choice to Allocate;
  // `probe` is the exact ffprobe output expected.
  struct Case {
    ColorFormat format;
    std::uint32_t line;
    const char* probe;
  };
  // Packed rows need 640 * 2 = 1280 bytes. The planar rows of 704 carry 64 bytes of padding and
  // the grey ones 60, so a compressor that took the width for the stride would produce a skewed
  // picture. The 4:2:0 inputs must stay 4:2:0 and the 4:2:2 ones 4:2:2.
  const Case cases[] = {
      {ColorFormat::YUYV, 1280, "mjpeg,640,480,yuvj422p\n"},
      {ColorFormat::UYVY, 0, "mjpeg,640,480,yuvj422p\n"},
      {ColorFormat::NV12, 704, "mjpeg,640,480,yuvj420p\n"},
      {ColorFormat::NV21, 0, "mjpeg,640,480,yuvj420p\n"},
      {ColorFormat::YUV420, 704, "mjpeg,640,480,yuvj420p\n"},
      {ColorFormat::YUV422, 704, "mjpeg,640,480,yuvj422p\n"},
      {ColorFormat::Grey, 700, "mjpeg,640,480,gray\n"},
  };
  Compressor compressor(90);
  for (const Case& c : cases) {
    MemoryFrame frame = Picture(c.format, {640, 480}, c.line);
    frame.SetTimeCode(Timecode{1234});
    MemoryFrame jpeg;
    // Taken after the source frame is complete, so the later check shows that the compressor
    // stamps its own capture time, while the time code is carried over from the source.
    auto before = std::chrono::steady_clock::now();
    compressor.CompressYUV(jpeg, Frame::ReadOnlyDataView(frame));
    std::string name = image::ToString(c.format);
    EXPECT_EQ(jpeg.color_format(), ColorFormat::Jpeg) << name;
    EXPECT_EQ(jpeg.size(), (Size{640, 480})) << name;
    EXPECT_EQ(jpeg.time_code().count, 1234) << name;
    EXPECT_GE(jpeg.capture_time(), before) << name;
    std::string path = Save(jpeg, name + ".jpg");
    EXPECT_EQ(Probe(path), c.probe) << name;
    // 30 dB corresponds to a mean squared error of about 65, or roughly 8 grey levels per pixel. A
    // wrong stride or a wrong byte order in packed data would fall far below it.
    EXPECT_GE(LumaPsnr(path, {640, 480}), 30.0) << name;
  }
}

TEST_F(JpegTest, a_yuyv_frame_comes_back_as_yuv422_of_its_size) {
  Compressor compressor(95);
  MemoryFrame frame = Picture(ColorFormat::YUYV, {640, 480}, 1280);
  MemoryFrame jpeg, back;
  compressor.CompressYUV(jpeg, Frame::ReadOnlyDataView(frame));
  Decompressor decompressor;
  // The packed 4:2:2 input comes back planar: the stream records the subsampling, not the byte
  // order of the source.
  EXPECT_EQ(decompressor.ReadJpegHeader(Bytes(jpeg)).format, ColorFormat::YUV422);
  decompressor.DecompressToYUV422(back, Bytes(jpeg));
  EXPECT_EQ(back.color_format(), ColorFormat::YUV422);
  EXPECT_EQ(back.size(), (Size{640, 480}));
  Frame::ReadOnlyDataView view(back);
  auto y = image::YMatrixViewFromFrameView(view);
  auto u = image::UMatrixViewFromFrameView(view);
  // Views are indexed by row and column, LumaAt by x and y. The expected value is 40 + 78 + 40 =
  // 158, at a point inside a checker tile and away from its edges, where compression errors are
  // larger.
  EXPECT_NEAR(y.at(100, 333), LumaAt(333, 100), 8);
  // Chroma column 100 covers luma columns 200 and 201, while rows are not halved in 4:2:2, so the
  // expected value is UAt(200, 240) = 125.
  EXPECT_NEAR(u.at(240, 100), UAt(200, 240), 8);
}

TEST_F(JpegTest, a_jpeg_frame_is_copied_as_it_is) {
  std::vector<std::uint8_t> stream(777);
  // The bytes run 0, 13, 26 and wrap at 256, so they do not form a JPEG. Only a plain copy can
  // return them; parsing or encoding them again could not.
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>(i * 13);
  MemoryFrame jpeg;
  // A time in the past tells a preserved capture time from one stamped during the call. This is
  // the opposite of what raw input gets, where the compressor sets a new time.
  auto when = std::chrono::steady_clock::now() - std::chrono::seconds(3);
  jpeg.AssignFromBytes(ColorFormat::Jpeg, {320, 240}, 0, stream.data(), stream.size(), when, Timecode{55});
  MemoryFrame copy;
  Compressor(50).CompressYUV(copy, Frame::ReadOnlyDataView(jpeg));
  EXPECT_EQ(Bytes(copy), stream);
  EXPECT_EQ(copy.capture_time(), when);
  EXPECT_EQ(copy.time_code().count, 55);
  EXPECT_EQ(copy.size(), (Size{320, 240}));
}

TEST_F(JpegTest, images_from_cjpeg) {
  Decompressor decompressor;
  std::vector<std::uint8_t> full = Cjpeg("-sample 1x1");
  // Without chroma subsampling the header can still be read and yields Invalid instead of an
  // exception; the refusal comes only from DecompressTo.
  EXPECT_EQ(decompressor.ReadJpegHeader(full).format, ColorFormat::Invalid);
  MemoryFrame out;
  EXPECT_EQ(ErrorOf([&] { decompressor.DecompressTo(out, full); }),
            "Trying to decompress Jpeg image of unsupported format: 1 0");
  std::vector<std::uint8_t> grey = Cjpeg("-grayscale");
  JpegHeader header = decompressor.ReadJpegHeader(grey);
  EXPECT_EQ(header.format, ColorFormat::Grey);
  EXPECT_EQ(header.size, (Size{64, 48}));
  // The same output frame is reused through the test, so each successful call must replace the
  // format left by the one before.
  decompressor.DecompressTo(out, grey);
  EXPECT_EQ(out.color_format(), ColorFormat::Grey);
  std::vector<std::uint8_t> quarter = Cjpeg("-sample 2x2");
  EXPECT_EQ(decompressor.ReadJpegHeader(quarter).format, ColorFormat::YUV420);
  // Asking for YUV422 is a demand on the stream, not a conversion: 4:2:0 data is refused, while
  // the 2x1 stream below is accepted.
  EXPECT_EQ(ErrorOf([&] { decompressor.DecompressToYUV422(out, quarter); }),
            "Jpeg decompressor is explicitly requested a YUV422 image but only have YUV420 Jpeg data");
  std::vector<std::uint8_t> half = Cjpeg("-sample 2x1");
  decompressor.DecompressToYUV422(out, half);
  EXPECT_EQ(out.color_format(), ColorFormat::YUV422);
  std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'};
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(ErrorOf([&] { decompressor.ReadJpegHeader(junk); }).rfind("Failed to read Jpeg header: ", 0), 0u);
  // Keeps the first 200 bytes of a stream that was readable above, so the cut is the only
  // difference.
  std::vector<std::uint8_t> cut(quarter.begin(), quarter.begin() + 200);
  EXPECT_NE(ErrorOf([&] { decompressor.DecompressTo(out, cut); }), "no error") << "a cut stream is refused";
}

TEST_F(JpegTest, row_alignment_of_decompressed_frames) {
  Decompressor decompressor;
  EXPECT_EQ(decompressor.allocate_align_by(), 1u);
  EXPECT_EQ(ErrorOf([&] { decompressor.SetAllocateAlignBy(0); }), "jpeg::Decompressor: data cannot be aligned by 0");
  decompressor.SetAllocateAlignBy(64);
  // Neither 630 nor its half, 315, is a multiple of 64, so both the luma and the chroma rows need
  // padding.
  MemoryFrame frame = Picture(ColorFormat::NV12, {630, 470});
  MemoryFrame jpeg, out;
  Compressor(80).CompressYUV(jpeg, Frame::ReadOnlyDataView(frame));
  decompressor.DecompressTo(out, Bytes(jpeg));
  EXPECT_EQ(out.color_format(), ColorFormat::YUV420);
  // Chroma rows are half as long as luma rows, so luma must be aligned to 2 * 64 = 128 for chroma
  // to be aligned to 64. Here 630 rounds up to 640 = 5 * 128, and half of it is 320 = 5 * 64.
  EXPECT_EQ(out.bytes_per_line() % 128, 0u);
  EXPECT_EQ(out.bytes_per_line(), 640u);
  {
    // The braces end this view before `out` is decompressed into again.
    Frame::ReadOnlyDataView view(out);
    EXPECT_EQ(image::UMatrixViewFromFrameView(view).stride % 64, 0);
  }
  std::vector<std::uint8_t> grey = Cjpeg("-grayscale");
  decompressor.DecompressTo(out, grey);
  // Grey has no chroma rows to keep aligned, so 64 is enough and the row is not widened to 128.
  EXPECT_EQ(out.bytes_per_line(), 64u);
}

TEST_F(JpegTest, a_jpeg_frame_whose_size_disagrees_with_its_data) {
  // Must exist before the decompression that logs the warning.
  hvx::testing::LogCapture capture;
  MemoryFrame frame = Picture(ColorFormat::NV12, {640, 480});
  MemoryFrame jpeg;
  Compressor(70).CompressYUV(jpeg, Frame::ReadOnlyDataView(frame));
  MemoryFrame mislabelled;
  std::vector<std::uint8_t> bytes = Bytes(jpeg);
  // The label says 1280x720 while the stream holds 640x480; the time code 9 serves to show that
  // the rest of the metadata still reaches the output.
  mislabelled.AssignFromBytes(ColorFormat::Jpeg, {1280, 720}, 0, bytes.data(), bytes.size(), {}, Timecode{9});
  Decompressor decompressor;
  MemoryFrame out;
  // By default the size in the stream wins over the label and the mismatch is only logged.
  decompressor.DecompressTo(out, Frame::ReadOnlyDataView(mislabelled));
  EXPECT_EQ(out.size(), (Size{640, 480}));
  EXPECT_EQ(out.time_code().count, 9);
  // Comparing the whole list also proves that the warning is logged exactly once.
  EXPECT_EQ(capture.texts(logger::LogLevel::Warning),
            std::vector<std::string>{"Inconsistent Jpeg metadata (broken file?): expecting: (1280x720) but got: (640x480)"});
  // With RequireConsistentMetadata the same mismatch is thrown with the same text. The correctly
  // labelled frame below passes under the same flag.
  EXPECT_EQ(ErrorOf([&] { decompressor.DecompressTo(out, Frame::ReadOnlyDataView(mislabelled), RequireConsistentMetadata); }),
            "Inconsistent Jpeg metadata (broken file?): expecting: (1280x720) but got: (640x480)");
  decompressor.DecompressTo(out, Frame::ReadOnlyDataView(jpeg), RequireConsistentMetadata);
  EXPECT_EQ(out.size(), (Size{640, 480}));
}

TEST_F(JpegTest, odd_and_padded_frames_compress_from_inside_their_planes) {
  Compressor compressor(90);
  Decompressor decompressor;
  for (ColorFormat format : {ColorFormat::YUYV, ColorFormat::UYVY, ColorFormat::NV12, ColorFormat::NV21,
                             ColorFormat::YUV420, ColorFormat::YUV422, ColorFormat::Grey}) {
    // 5x3 has odd sides, 17x9 goes one pixel past a 16-pixel and an 8-pixel block boundary, and
    // 1x1 is the smallest picture. In each the encoder must fill up blocks beyond the picture's
    // edge.
    for (Size size : {Size{5, 3}, Size{17, 9}, Size{1, 1}}) {
      MemoryFrame frame = Picture(format, size);
      MemoryFrame jpeg, back;
      compressor.CompressYUV(jpeg, Frame::ReadOnlyDataView(frame));
      decompressor.DecompressTo(back, Bytes(jpeg));
      EXPECT_EQ(back.size(), size) << image::ToString(format);
      Frame::ReadOnlyDataView view(back);
      auto y = image::YMatrixViewFromFrameView(view);
      // The bottom right pixel lies in a partly filled block, so wrong data used to fill that
      // block would show up here. For 17x9 the expected value is 40 + 3 = 43.
      EXPECT_NEAR(y.at(size.height - 1, size.width - 1), LumaAt(size.width - 1, size.height - 1), 12)
          << image::ToString(format) << " " << ToString(size);
    }
  }
}

TEST_F(JpegTest, moved_objects_keep_working) {
  Compressor first(60);
  Compressor second(std::move(first));
  Compressor third(10);
  // Assigns over an object that already has its own state: the quality 60 must replace 10 after
  // passing through two moves.
  third = std::move(second);
  EXPECT_EQ(third.compression_quality(), 60);
  MemoryFrame frame = Picture(ColorFormat::Grey, {16, 16}), jpeg;
  // Compressing shows that the moved-to object can still encode, not merely report its quality.
  third.CompressYUV(jpeg, Frame::ReadOnlyDataView(frame));
  Decompressor d1;
  d1.SetPrintDecompressionTime(true);
  Decompressor d2(std::move(d1));
  // The option has to travel with the move, and the call below shows that the moved-to
  // decompressor still decodes.
  EXPECT_TRUE(d2.print_decompression_time());
  MemoryFrame out;
  d2.DecompressTo(out, Bytes(jpeg));
  EXPECT_EQ(out.size(), (Size{16, 16}));
}

}  // namespace
}  // namespace hvx::jpeg
