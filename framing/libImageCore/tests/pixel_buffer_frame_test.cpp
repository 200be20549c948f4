// Frames over picture buffers: properties, locking, references and what a mapped end does.
#include <gtest/gtest.h>

#include <vector>

#include "hvx/testing/test_helpers.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/image/pixel_buffer_frame.hpp"
#include "hvx/testing/log_capture.hpp"

namespace hvx::image {
namespace {

using hvx::testing::ErrorOf;

using hvx::testing::LogCapture;

// A picture buffer that records its locks and unlocks with their flags.
class FakePixelBuffer : public platform::pixel_buffer {
 public:
  // Storage is whole rows of bytes_per_row; with planes it adds half as many chroma rows, rounded
  // up. 640x480 at 704 bytes with two planes gives 704 * 720 = 506880 bytes, a little more than
  // the 506816 a frame asks for, because the last row's padding counts here.
  FakePixelBuffer(std::uint32_t code, std::size_t width, std::size_t height, std::size_t bytes_per_row,
                  std::size_t planes = 0)
      : code_(code), width_(width), height_(height), row_(bytes_per_row), planes_(planes),
        bytes_(bytes_per_row * (planes ? height + (height + 1) / 2 : height)) {}

  std::uint32_t pixel_format_type() const override { return code_; }
  std::size_t width() const override { return width_; }
  std::size_t height() const override { return height_; }
  std::size_t plane_count() const override { return planes_; }
  // A planar buffer answers 0 here, so a frame that took its line from this call instead of from
  // the plane would fail the 704 expected below.
  std::size_t bytes_per_row() const override { return planes_ ? 0 : row_; }
  std::size_t bytes_per_row_of_plane(std::size_t) const override { return row_; }
  int lock_base_address(std::uint32_t flags) override {
    locks.push_back(flags);
    return lock_result;
  }
  int unlock_base_address(std::uint32_t flags) override {
    unlocks.push_back(flags);
    return unlock_result;
  }
  void* base_address() const override { return const_cast<std::uint8_t*>(bytes_.data()); }
  std::size_t data_size() const override { return bytes_.size(); }

  // A picture that holds fewer bytes than its layout.
  void CutTo(std::size_t bytes) { bytes_.resize(bytes); }

  std::vector<std::uint32_t> locks, unlocks;
  // Codes handed back to the frame: 0 stands for success, other values make it throw on lock and
  // log a warning on unlock.
  int lock_result = 0, unlock_result = 0;

 private:
  std::uint32_t code_;
  std::size_t width_, height_, row_, planes_;
  std::vector<std::uint8_t> bytes_;
};

// Keeps one reference of the test, so the buffer outlives the frames and can be inspected.
struct Held {
  // Takes over the reference the buffer is created with, count 1, and drops it in the destructor.
  // Declared ahead of a frame, it is destroyed after it, so the buffer is still readable when the
  // frame has let go.
  explicit Held(FakePixelBuffer* b) : buffer(b) {}
  ~Held() { buffer->release(); }
  FakePixelBuffer* buffer;
};

TEST(PixelBufferFrameTest, construction_reads_format_size_and_line_and_refuses_what_it_cannot_map) {
  EXPECT_EQ(ErrorOf([] { CVPixelBufferFrame frame(nullptr); }), "Got NULL CVPixelBufferRef");
  Held y420(new FakePixelBuffer(FourCharCode("y420"), 4, 4, 4));
  EXPECT_EQ(ErrorOf([&] { CVPixelBufferFrame frame(y420.buffer); }),
            "Unsupported PixelBuffer PixelFormatType: " + std::to_string(FourCharCode("y420")));
  EXPECT_EQ(y420.buffer->retain_count(), 1) << "a refused buffer is not retained";
  // Width 0 with 8-byte rows still owns 32 bytes, so the refusal comes from the size and not from
  // a lack of data.
  Held empty(new FakePixelBuffer(FourCharCode("2vuy"), 0, 4, 8));
  EXPECT_EQ(ErrorOf([&] { CVPixelBufferFrame frame(empty.buffer); }), "PixelBuffer of invalid resolution: (0x4)");

  // 640 UYVY pixels take 1280 bytes, so a line of 1344 carries 64 bytes of padding. The frame has
  // to report the buffer's line; a line computed from the width would show as 1280.
  Held uyvy(new FakePixelBuffer(FourCharCode("2vuy"), 640, 480, 1344));
  auto when = std::chrono::steady_clock::now();
  {
    CVPixelBufferFrame frame(uyvy.buffer, when);
    EXPECT_EQ(uyvy.buffer->retain_count(), 2);
    EXPECT_EQ(frame.color_format(), ColorFormat::UYVY);
    EXPECT_EQ(frame.size(), (Size{640, 480}));
    EXPECT_EQ(frame.bytes_per_line(), 1344u);
    EXPECT_EQ(frame.time_code(), Timecode::FromSteadyClock(when));
    EXPECT_FALSE(frame.IsPixelBufferPlanar());
  }
  EXPECT_EQ(uyvy.buffer->retain_count(), 1);

  Held nv12(new FakePixelBuffer(FourCharCode("420v"), 640, 480, 704, 2));
  CVPixelBufferFrame planar(nv12.buffer, when, Timecode{3});
  EXPECT_EQ(planar.color_format(), ColorFormat::NV12);
  EXPECT_EQ(planar.bytes_per_line(), 704u);
  EXPECT_TRUE(planar.IsPixelBufferPlanar());
  EXPECT_EQ(ErrorOf([&] { planar.MapToMemory(Frame::MapMode::ReadOnly); }), "Planar CVPixelBuffers are not yet supported");
  EXPECT_EQ(planar.map_count(), 0);
  // The refusal comes before the base address is locked; a lock taken here would have no unmap to
  // release it.
  EXPECT_TRUE(nv12.buffer->locks.empty());
}

TEST(PixelBufferFrameTest, a_picture_shorter_than_its_layout_is_refused_and_a_jpeg_of_any_size_is_taken) {
  struct Case {
    std::uint32_t code;
    std::size_t width, height, row, planes;
    std::size_t bytes;   // what the picture holds
    const char* error;   // "no error": the frame is made
  };
  // The least a picture may hold is line * (rows - 1) plus the pixel bytes of the last row: 1344 *
  // 479 + 1280 = 645056 for UYVY. Cases sit on that limit and one byte under it. NV12 counts 480 +
  // 240 rows, giving 704 * 719 + 640 = 506816. JPEG has no such layout, so 16 bytes pass.
  const Case cases[] = {
      {FourCharCode("yuvs"), 640, 360, 1280, 0, 16, "PixelBuffer of 16 bytes is shorter than its YUYV (640x360) layout of 460800 bytes"},
      {FourCharCode("yuvs"), 640, 360, 1280, 0, 460799, "PixelBuffer of 460799 bytes is shorter than its YUYV (640x360) layout of 460800 bytes"},
      {FourCharCode("yuvs"), 640, 360, 1280, 0, 460800, "no error"},
      // Padded rows: the last one needs only its pixels.
      {FourCharCode("2vuy"), 640, 480, 1344, 0, 1344 * 479 + 1280, "no error"},
      {FourCharCode("2vuy"), 640, 480, 1344, 0, 1344 * 479 + 1279, "PixelBuffer of 645055 bytes is shorter than its UYVY (640x480) layout of 645056 bytes"},
      // Luma and half as many rows of chroma.
      {FourCharCode("420v"), 640, 480, 704, 2, 704 * 719 + 640, "no error"},
      {FourCharCode("420v"), 640, 480, 704, 2, 704 * 480, "PixelBuffer of 337920 bytes is shorter than its NV12 (640x480) layout of 506816 bytes"},
      {FourCharCode("dmb1"), 640, 360, 0, 0, 16, "no error"},
  };
  for (const Case& c : cases) {
    Held held(new FakePixelBuffer(c.code, c.width, c.height, c.row, c.planes));
    // Resizes in either direction: the JPEG case has a line of 0 and starts with no storage, so
    // this grows it to 16 bytes.
    held.buffer->CutTo(c.bytes);
    EXPECT_EQ(ErrorOf([&] { CVPixelBufferFrame frame(held.buffer); }), c.error) << c.width << "x" << c.height << " of " << c.bytes << " bytes";
    EXPECT_EQ(held.buffer->retain_count(), 1) << "nothing keeps the buffer";
  }
}

TEST(PixelBufferFrameTest, the_base_address_is_locked_once_for_all_read_mappings) {
  Held held(new FakePixelBuffer(FourCharCode("yuvs"), 4, 2, 8));
  CVPixelBufferFrame frame(held.buffer);
  EXPECT_EQ(frame.GetPixelBuffer(), held.buffer);
  {
    Frame::ReadOnlyDataView first(frame);
    Frame::ReadOnlyDataView second(frame);
    // One entry for two views: the second mapping reuses the lock of the first.
    EXPECT_EQ(held.buffer->locks, std::vector<std::uint32_t>{platform::pixel_buffer_lock_read_only});
    EXPECT_EQ(first.buffer().data(), held.buffer->base_address());
    EXPECT_EQ(first.buffer().size(), 16u);
    EXPECT_EQ(ErrorOf([&] { frame.GetPixelBuffer(); }), "CVPixelBufferFrame: Cannot get buffer while Frame is mapped");
  }
  // The single unlock comes when the last view ends and repeats the flags of the lock.
  EXPECT_EQ(held.buffer->unlocks, std::vector<std::uint32_t>{platform::pixel_buffer_lock_read_only});
  EXPECT_EQ(frame.GetPixelBuffer(), held.buffer);
  { Frame::ReadWriteDataView writing(frame); }
  EXPECT_EQ(held.buffer->locks.back(), 0u);
  EXPECT_EQ(held.buffer->unlocks.back(), 0u);
}

TEST(PixelBufferFrameTest, lock_failures_throw_and_unlock_failures_only_warn) {
  LogCapture capture;
  Held held(new FakePixelBuffer(FourCharCode("BGRA"), 2, 2, 8));
  CVPixelBufferFrame frame(held.buffer);
  held.buffer->lock_result = -6661;
  EXPECT_EQ(ErrorOf([&] { frame.MapToMemory(Frame::MapMode::ReadOnly); }), "Failed to CVPixelBufferLockBaseAddress -6661");
  // A failed lock must not count as a mapping, or a later unmap would unlock what was never
  // locked.
  EXPECT_EQ(frame.map_count(), 0);
  held.buffer->lock_result = 0;
  // The view unmaps in its destructor, where a thrown exception would end the program, so the
  // failure can only be logged.
  held.buffer->unlock_result = 5;
  { Frame::ReadOnlyDataView view(frame); }
  EXPECT_EQ(capture.texts(logger::LogLevel::Warning), std::vector<std::string>{"Failed to CVPixelBufferUnlockBaseAddress 5"});
}

TEST(PixelBufferFrameTest, a_frame_ended_while_mapped_unlocks_releases_and_warns) {
  LogCapture capture;
  Held held(new FakePixelBuffer(FourCharCode("yuvs"), 4, 2, 8));
  auto* frame = new CVPixelBufferFrame(held.buffer);
  // Mapped by a direct call, since a view would unmap itself before the frame could be deleted.
  frame->MapToMemory(Frame::MapMode::ReadOnly);
  EXPECT_EQ(held.buffer->retain_count(), 2);
  delete frame;
  EXPECT_EQ(held.buffer->unlocks, std::vector<std::uint32_t>{platform::pixel_buffer_lock_read_only});
  EXPECT_EQ(held.buffer->retain_count(), 1);
  auto warnings = capture.texts(logger::LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "Destroying Frame mapped in ReadOnly mode");
  EXPECT_EQ(warnings[1], "Destroying Frame mapped in ReadOnly mode");
  EXPECT_NE(warnings[2].find("# "), std::string::npos);
}

TEST(PixelBufferFrameTest, moving_hands_over_the_buffer) {
  Held a(new FakePixelBuffer(FourCharCode("yuvs"), 4, 2, 8));
  Held b(new FakePixelBuffer(FourCharCode("2vuy"), 6, 2, 12));
  {
    CVPixelBufferFrame first(a.buffer, {}, Timecode{1});
    CVPixelBufferFrame moved(std::move(first));
    EXPECT_EQ(moved.GetPixelBuffer(), a.buffer);
    // Reading the moved-from frame is intended: it gives null and holds no reference, which is why
    // the count stays at 2.
    EXPECT_EQ(first.GetPixelBuffer(), nullptr);
    EXPECT_EQ(moved.time_code().count, 1);
    EXPECT_EQ(a.buffer->retain_count(), 2);
    {
      CVPixelBufferFrame other(b.buffer);
      // Move assignment exchanges the buffers: other gets a with its YUYV format, and b passes to
      // moved, where it stays referenced until the outer block ends.
      other = std::move(moved);
      EXPECT_EQ(other.GetPixelBuffer(), a.buffer);
      EXPECT_EQ(other.color_format(), ColorFormat::YUYV);
      EXPECT_EQ(b.buffer->retain_count(), 2) << "held by the moved-from frame until it ends";
    }
    EXPECT_EQ(a.buffer->retain_count(), 1);
  }
  EXPECT_EQ(b.buffer->retain_count(), 1);
}

}  // namespace
}  // namespace hvx::image
