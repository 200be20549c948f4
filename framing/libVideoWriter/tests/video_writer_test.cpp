// The video writers' files, read back byte by byte: the AVI layout, its size limit, the MJPEG
// data and metadata files, and the writers' refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "hvx/image/memory_frame.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"
#include "hvx/video_writer/video_writer.hpp"

namespace hvx {
namespace {

using hvx::testing::ErrorOf;
using image::ColorFormat;
using Bytes = std::vector<std::uint8_t>;

// Reads four bytes with the lowest first, as AVI stores numbers. The cast on the last one keeps a
// byte of 0x80 or more from being shifted into the sign bit of an int. Nothing checks that `at +
// 3` lies inside the bytes.
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// The four characters of a chunk or list code; they need not be followed by a zero.
std::string Code(const Bytes& b, std::size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// A Jpeg frame of these bytes (stored as they stand by both writers).
image::MemoryFrame Jpeg(std::size_t n, std::uint8_t fill, std::int64_t time_code_ns = 0) {
  // The bytes are one repeated value and no real image. That is enough because the writers pass
  // Jpeg frames on without decoding them, and the fill value shows which frame a stored byte came
  // from.
  Bytes bytes(n, fill);
  image::MemoryFrame frame;
  frame.AssignFromBytes(ColorFormat::Jpeg, {640, 360}, 0, bytes.data(), bytes.size(), {}, Timecode{time_code_ns});
  return frame;
}

image::MemoryFrame Yuyv(std::uint8_t luma) {
  image::MemoryFrame frame;
  frame.Allocate(ColorFormat::YUYV, {64, 32});
  image::Frame::ReadWriteDataView view(frame);
  // In YUYV the even bytes are luma and the odd ones chroma, so 128 makes the picture grey. The `i
  // % 7` adds 0 to 6 for some texture. Equal arguments give equal frames, which the quality test
  // depends on.
  for (std::size_t i = 0; i < view.buffer().size(); ++i) view.buffer()[i] = i % 2 ? 128 : static_cast<std::uint8_t>(luma + i % 7);
  return frame;
}

struct Writers : ::testing::Test {
  // The process id keeps test processes running side by side out of each other's files.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kf4-writer-" + std::to_string(::getpid()));
  Writers() { std::filesystem::create_directories(folder); }
  // The folder goes with everything in it after each test, so no test sees another's files.
  ~Writers() override { std::filesystem::remove_all(folder); }
  std::string At(const std::string& name) const { return (folder / name).string(); }
  // A file that is missing gives an empty vector, not an error.
  Bytes Read(const std::string& name) const {
    std::ifstream in(folder / name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
  }
  // The chunk sizes of an AVI's index.
  std::vector<std::uint32_t> Index(const Bytes& b) const {
    // The list size at 216 counts from the "movi" code at 220, so the four bytes of that code are
    // taken off to count from 224, where the chunks start. The result is where the index begins.
    // For an empty file the size is 4 and the index is at 224.
    std::size_t at = 224 + (U32(b, 216) - 4);
    std::vector<std::uint32_t> sizes;
    // Skips the index's own code and size, then takes entries of 16 bytes whose last field, at 12,
    // is the chunk size.
    for (std::size_t e = at + 8; e + 16 <= b.size(); e += 16) sizes.push_back(U32(b, e + 12));
    return sizes;
  }
};

TEST_F(Writers, AnAviHoldsItsHeadersChunksAndIndexWhereTheLayoutPutsThem) {
  AviVideoWriter writer(30, 90);
  // Replaces the constructor's 30 before the session starts, so the file must be opened with 25.
  writer.SetFps(25);
  writer.Start(At("clip"), 0);
  EXPECT_EQ(writer.file_name(), At("clip.avi"));
  writer.WriteFrame(Jpeg(1001, 0xAB));
  writer.WriteFrame(Jpeg(3000, 0xCD));
  writer.Stop();
  const Bytes b = Read("clip.avi");
  EXPECT_EQ(Code(b, 0), "RIFF");
  // A RIFF size leaves out its own eight bytes, the code and the size field.
  EXPECT_EQ(U32(b, 4), b.size() - 8);
  EXPECT_EQ(Code(b, 8), "AVI ");
  EXPECT_EQ(Code(b, 12), "LIST");
  // The header list runs from 20 to 212, where the "movi" list follows.
  EXPECT_EQ(U32(b, 16), 192u);
  EXPECT_EQ(Code(b, 20), "hdrl");
  EXPECT_EQ(Code(b, 24), "avih");
  EXPECT_EQ(U32(b, 28), 56u);
  // 1000000 / 25 = 40000.
  EXPECT_EQ(U32(b, 32), 40000u) << "microseconds per frame at 25";
  EXPECT_EQ(U32(b, 44), 0x10u);
  EXPECT_EQ(U32(b, 48), 2u);
  EXPECT_EQ(U32(b, 56), 1u);
  EXPECT_EQ(U32(b, 64), 640u) << "the first frame's size";
  EXPECT_EQ(U32(b, 68), 360u);
  EXPECT_EQ(Code(b, 88), "LIST");
  // The stream list runs from 96 and ends at the same 212 as the header list around it.
  EXPECT_EQ(U32(b, 92), 116u);
  EXPECT_EQ(Code(b, 100), "strh");
  EXPECT_EQ(Code(b, 108), "vids");
  EXPECT_EQ(Code(b, 112), "MJPG");
  EXPECT_EQ(U32(b, 132), 25u) << "the stream's rate";
  EXPECT_EQ(U32(b, 140), 2u) << "the stream's length";
  EXPECT_EQ(Code(b, 164), "strf");
  EXPECT_EQ(U32(b, 168), 40u);
  EXPECT_EQ(U32(b, 176), 640u);
  EXPECT_EQ(Code(b, 188), "MJPG");
  // Three bytes a pixel, the size of the uncompressed picture: 640 * 360 * 3 = 691200.
  EXPECT_EQ(U32(b, 192), 640u * 360 * 3);
  EXPECT_EQ(Code(b, 212), "LIST");
  EXPECT_EQ(Code(b, 220), "movi");
  EXPECT_EQ(Code(b, 224), "00dc");
  // The size field includes the padding, so a reader gets the three zero bytes along with the
  // image.
  EXPECT_EQ(U32(b, 228), 1004u) << "1001 bytes padded to 1004";
  EXPECT_EQ(b[232], 0xAB);
  EXPECT_EQ(Bytes(b.begin() + 232 + 1001, b.begin() + 232 + 1004), Bytes(3, 0));
  // 232 + 1004 = 1236: the second chunk follows the first one's padding directly.
  EXPECT_EQ(Code(b, 1236), "00dc");
  // 3000 is already a multiple of four and gets no padding. The end of the chunks less 220 gives
  // 4024.
  EXPECT_EQ(U32(b, 216), 1236u + 8 + 3000 - 220);
  const std::size_t index = 1236 + 8 + 3000;
  EXPECT_EQ(Code(b, index), "idx1");
  EXPECT_EQ(U32(b, index + 4), 32u);
  EXPECT_EQ(U32(b, index + 12), 0x10u);
  // Offsets in the index count from the "movi" code at 220, so the first chunk, at 224, has 4.
  EXPECT_EQ(U32(b, index + 16), 4u);
  EXPECT_EQ(U32(b, index + 20), 1004u);
  // The second chunk's offset is the first one's plus its header and data: 4 + 8 + 1004 = 1016,
  // which is 1236 - 220.
  EXPECT_EQ(U32(b, index + 32), 4u + 1004 + 8);
  // Eight bytes of index header and two entries of 16 make 40, and nothing follows them.
  EXPECT_EQ(index + 40, b.size());
}

TEST_F(Writers, AnAviWithoutFramesIsComplete) {
  AviVideoWriter writer(30, 90);
  // The extension is matched with its case, so ".AVI" gets ".avi" added.
  writer.Start(At("clip.AVI"), 0);
  EXPECT_EQ(writer.file_name(), At("clip.AVI.avi"));
  writer.Stop();
  const Bytes b = Read("clip.AVI.avi");
  EXPECT_EQ(U32(b, 4), b.size() - 8);
  EXPECT_EQ(U32(b, 48), 0u);
  // Without a frame to set the size, the one given at opening remains.
  EXPECT_EQ(U32(b, 64), 1920u);
  EXPECT_EQ(U32(b, 68), 1080u);
  // Only the "movi" code itself is counted, so the index follows at once.
  EXPECT_EQ(U32(b, 216), 4u);
  EXPECT_EQ(Code(b, 224), "idx1");
  EXPECT_EQ(U32(b, 228), 0u);
  writer.Start(At("again.avi"), 0);
  EXPECT_EQ(writer.file_name(), At("again.avi")) << "sessions follow one another";
  writer.Stop();
}

TEST_F(Writers, AnAviRefusesAChunkThatWouldTakeItPastItsLimitAndStaysValid) {
  AviVideoWriter writer(30, 90);
  // Headers, two chunks of 1004 bytes and an index of two entries.
  const std::uint64_t limit = 224 + 2 * (8 + 1004) + 8 + 2 * 16;
  // Set before Start, because the limit is handed to the file when it is opened.
  writer.SetFileSizeLimit(limit);
  writer.Start(At("limited"), 0);
  writer.WriteFrame(Jpeg(1001, 1));
  writer.WriteFrame(Jpeg(1001, 2));
  // The index must be counted in for this refusal. After two frames 2248 bytes are written, and
  // this chunk would take them to 2260, still below 2288. With an index of three entries, 56
  // bytes, the file would reach 2316.
  EXPECT_EQ(ErrorOf([&] { writer.WriteFrame(Jpeg(4, 3)); }), "IO error: Failed to write frame into AVI file");
  EXPECT_TRUE(writer.started()) << "the session goes on";
  writer.Stop();
  const Bytes b = Read("limited.avi");
  // The two accepted frames fill the file to exactly the limit, so reaching it is allowed and only
  // passing it is refused.
  EXPECT_EQ(b.size(), limit);
  EXPECT_EQ(U32(b, 4), b.size() - 8);
  EXPECT_EQ(U32(b, 48), 2u);
  EXPECT_EQ(Index(b), (std::vector<std::uint32_t>{1004, 1004}));
}

TEST_F(Writers, EncodedFramesKeepTheQualityTheSessionStartedWithInAnAvi) {
  AviVideoWriter writer(30, 95);
  writer.Start(At("q"), 0);
  writer.WriteFrame(Yuyv(40));
  // The first frame has already created the compressor, so this value does not reach the running
  // session.
  writer.SetCompressionQuality(5);
  writer.WriteFrame(Yuyv(40));
  writer.Stop();
  const Bytes b = Read("q.avi");
  EXPECT_EQ(b[232], 0xFF);
  EXPECT_EQ(b[233], 0xD8) << "a JPEG image";
  auto sizes = Index(b);
  ASSERT_EQ(sizes.size(), 2u);
  // Two equal frames at one quality encode to the same size; at quality 5 the second would have
  // come out smaller.
  EXPECT_EQ(sizes[0], sizes[1]);

  MJpegVideoWriter mjpeg(95);
  mjpeg.Start(At("same"), 0);
  mjpeg.WriteFrame(Yuyv(40));
  mjpeg.WriteFrame(Yuyv(40));
  mjpeg.Stop();
  mjpeg.Start(At("changed"), 0);
  mjpeg.WriteFrame(Yuyv(40));
  mjpeg.SetCompressionQuality(5);
  mjpeg.WriteFrame(Yuyv(40));
  mjpeg.Stop();
  // Both recordings start with the same frame at 95, so the difference in size comes from the
  // second frame alone.
  EXPECT_LT(Read("changed.mjpeg").size(), Read("same.mjpeg").size()) << "the next frame has the new quality";
}

TEST_F(Writers, AnMjpegRecordingHoldsTheImagesAndOneMetadataLineAFrame) {
  MJpegVideoWriter writer(90);
  writer.Start(At("rec"), 0);
  EXPECT_EQ(writer.file_name(), At("rec.mjpeg"));
  const VideoWriter::MetadataEntry entries[] = {
      {"gain", 0.12345}, {"n", std::int64_t{-3}}, {"u", std::uint64_t{7}}, {"on", true}, {"none", std::monostate{}},
      {"text", std::string_view("a \"b\"")}};
  // 1500000 ns is 1.5 ms and is written as 1.
  writer.WriteFrame(Jpeg(300, 0x11, 1500000));
  writer.WriteFrame(Jpeg(200, 0x22, 34999999), entries);
  // Passes on the first entry only, so the record holds just "gain" after its name.
  writer.WriteMetadata("marker", std::span(entries, 1));
  // Starts just before the one call that is expected to warn, so the comparison covers no earlier
  // messages.
  hvx::testing::LogCapture log;
  writer.WriteMetadata("empty", {});
  EXPECT_EQ(log.texts(logger::LogLevel::Warning), std::vector<std::string>{"Skip writing empty metadata into MJpeg metadata file"});
  writer.Stop();
  Bytes expected(300, 0x11);
  expected.insert(expected.end(), 200, 0x22);
  // The images follow each other with no header, padding or separator between them.
  EXPECT_EQ(Read("rec.mjpeg"), expected);
  const Bytes meta = Read("rec.meta.json");
  // Shows the line feed before each comma, the values in the order given, the double cut to three
  // decimals and the quotes in the text escaped.
  EXPECT_EQ(std::string(meta.begin(), meta.end()),
            "[\n{\"ms\":1}\n,{\"ms\":34,\"gain\":0.123,\"n\":-3,\"u\":7,\"on\":true,\"none\":null,\"text\":\"a \\\"b\\\"\"}\n"
            ",{\"noframe\":\"marker\",\"gain\":0.123}\n]");

  // The same names as before: both files are emptied on opening, so nothing of the first recording
  // may remain.
  writer.Start(At("rec.mjpeg"), 0);
  EXPECT_EQ(writer.file_name(), At("rec.mjpeg"));
  writer.Stop();
  const Bytes empty = Read("rec.meta.json");
  EXPECT_EQ(std::string(empty.begin(), empty.end()), "[\n]");
}

TEST_F(Writers, ANonFiniteValueIsRefusedBeforeItsFrameOrRecordAndTheMetadataStaysJson) {
  MJpegVideoWriter writer(90);
  writer.Start(At("odd"), 0);
  writer.WriteFrame(Jpeg(100, 0x11, 2000000));
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    // The good entry comes first on purpose. Were the values checked while being written, "fine"
    // would already be in the file when the bad one is met.
    const VideoWriter::MetadataEntry entries[] = {{"fine", 1.5}, {"value", bad}};
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { writer.WriteFrame(Jpeg(50, 0x22, 3000000), entries); }),
              "Can't write non-finite float to JSON: value");
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { writer.WriteMetadata("marker", entries); }),
              "Can't write non-finite float to JSON: value");
  }
  EXPECT_TRUE(writer.started()) << "the session goes on";
  writer.WriteFrame(Jpeg(30, 0x33, 5000000));
  writer.Stop();
  Bytes expected(100, 0x11);
  expected.insert(expected.end(), 30, 0x33);
  // 100 bytes of the first frame and 30 of the last; the three refused frames of 50 left none.
  EXPECT_EQ(Read("odd.mjpeg"), expected) << "nothing of the refused frames";
  const Bytes meta = Read("odd.meta.json");
  EXPECT_EQ(std::string(meta.begin(), meta.end()), "[\n{\"ms\":2}\n,{\"ms\":5}\n]");
}

TEST_F(Writers, RefusalsAndTheirTexts) {
  AviVideoWriter writer(30, 90);
  EXPECT_EQ(ErrorOf([&] { writer.WriteFrame(Jpeg(10, 0)); }), "Cannot write frame, Start() frame VideoWriter first");
  // The AVI writer ignores metadata, yet the call is refused, because the base checks for a
  // session first.
  EXPECT_EQ(ErrorOf([&] { writer.WriteMetadata("x", {}); }), "Cannot write metadata, Start() frame VideoWriter first");
  EXPECT_EQ(ErrorOf([&] { writer.Start("", 0); }), "No filename provided for VideoWriter");
  EXPECT_EQ(ErrorOf([&] { writer.SetFps(0); }), "AVI fps has to be a number > 0, got: 0");
  EXPECT_EQ(ErrorOf([&] { writer.SetCompressionQuality(101); }),
            "M-Jpeg compression has to be a number in range [1..100], got: 101");
  EXPECT_EQ(writer.Fps(), 30u) << "a refused value changes nothing";
  EXPECT_EQ(ErrorOf([] { MJpegVideoWriter(0); }), "M-Jpeg compression has to be a number in range [1..100], got: 0");
  // The folder does not exist and the writer does not create it, so the file cannot be opened.
  EXPECT_EQ(ErrorOf([&] { writer.Start(At("missing/folder/x"), 0); }), "Failed to start AVI writing session");
  EXPECT_FALSE(writer.started());
  writer.Start(At("a"), 0);
  EXPECT_EQ(ErrorOf([&] { writer.Start(At("b"), 0); }), "Cannot start VideoWriter (" + At("b") + "), when already started");
  image::MemoryFrame rgb;
  rgb.Allocate(ColorFormat::RGB24, {4, 2});
  // RGB24 is neither Jpeg nor a format the compressor takes. The session stays open, so the Stop
  // below still has a file to close.
  EXPECT_EQ(ErrorOf([&] { writer.WriteFrame(rgb); }), "Failed to write frame into M-Jpeg, Color Format RGB24 is not supported");
  writer.Stop();
  // A second Stop finds no session and does nothing.
  writer.Stop();

  MJpegVideoWriter mjpeg(50);
  // The data file is opened before the metadata file, so its full name is the one in the message.
  EXPECT_EQ(ErrorOf([&] { mjpeg.Start(At("missing/rec"), 0); }), "Failed to open file '" + At("missing/rec.mjpeg") + "' for write");
}

}  // namespace
}  // namespace hvx
