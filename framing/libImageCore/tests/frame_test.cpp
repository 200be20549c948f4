// Frames: the mapping discipline, allocation and assignment checks, memory and thin frames.
#include <gtest/gtest.h>

#include "hvx/testing/test_helpers.hpp"
#include "hvx/core/errors.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/testing/log_capture.hpp"

namespace hvx::image {
namespace {

using hvx::testing::ErrorOf;

using CF = ColorFormat;
using hvx::testing::LogCapture;
using Clock = std::chrono::steady_clock;

// A frame that counts how often its mapping hooks run.
class CountingFrame : public Frame {
 public:
  // Mapping refuses a frame whose format is invalid, so the properties are set at once. Two grey
  // rows of 2 bytes match the 4 bytes held below.
  CountingFrame() { SetProperties(CF::Grey, {2, 2}, 2); }
  // The hooks are const, so what they record has to be mutable.
  mutable int maps = 0, unmaps = 0;
  mutable MapMode last_mode = MapMode::ReadOnly;
  std::uint8_t bytes[4] = {1, 2, 3, 4};

 protected:
  void DoMapToMemory(MapMode mode) const override {
    ++maps;
    last_mode = mode;
  }
  // Inside a const method the array is const, yet the span hands out writable bytes. The cast is
  // well defined as long as the frame object itself was not created const.
  std::span<std::uint8_t> DoMappedBuffer() const override { return {const_cast<std::uint8_t*>(bytes), 4}; }
  void DoUnmap() const override { ++unmaps; }
};

// Three mappings reach the DoMapToMemory hook once, since later ones just raise the count. DoUnmap
// runs when the count falls from 1 to 0, not before.
TEST(FrameMappingTest, read_only_mappings_count_and_the_last_unmap_releases_once) {
  LogCapture capture;
  CountingFrame frame;
  frame.MapToMemory(Frame::MapMode::ReadOnly);
  frame.MapToMemory(Frame::MapMode::ReadOnly);
  // Joins whatever mode is in force, without naming it. It needs an existing mapping and fails on
  // an unmapped frame, as the last check shows.
  frame.MapCurrentMode();
  EXPECT_EQ(frame.map_count(), 3);
  EXPECT_EQ(frame.maps, 1);
  // The refused call must leave the count at 3, or the three Unmap calls below would not end at 0.
  EXPECT_EQ(ErrorOf([&] { frame.MapToMemory(Frame::MapMode::ReadWrite); }),
            "Cannot map the Frame already mapped in ReadOnly mode to another mode");
  EXPECT_EQ(frame.MappedBuffer().size(), 4u);
  frame.Unmap();
  frame.Unmap();
  EXPECT_EQ(frame.unmaps, 0);
  frame.Unmap();
  EXPECT_EQ(frame.unmaps, 1);
  EXPECT_EQ(frame.map_count(), 0);
  // One Unmap too many is logged and ignored: the hook does not run and the count does not go
  // negative.
  frame.Unmap();
  EXPECT_EQ(frame.unmaps, 1);
  EXPECT_EQ(capture.texts(logger::LogLevel::Warning), std::vector<std::string>{"trying to Unmap not mapped Frame"});
  EXPECT_EQ(ErrorOf([&] { frame.MappedBuffer(); }), "Frame is not mapped to get its buffer");
  EXPECT_EQ(ErrorOf([&] { frame.MapCurrentMode(); }), "Cannot map current mode - Frame is not mapped");
}

// A second direct mapping is refused in either mode while one writer holds the frame, but a view
// may be copied because the copy shares the mapping already held.
TEST(FrameMappingTest, a_read_write_mapping_is_exclusive_but_its_views_copy) {
  CountingFrame frame;
  {
    Frame::ReadWriteDataView view(frame);
    EXPECT_EQ(frame.last_mode, Frame::MapMode::ReadWrite);
    EXPECT_EQ(ErrorOf([&] { frame.MapToMemory(Frame::MapMode::ReadWrite); }),
              "Cannot map the Frame already mapped in ReadWrite mode");
    EXPECT_EQ(ErrorOf([&] { Frame::ReadOnlyDataView reader(frame); }),
              "Cannot map the Frame already mapped in ReadWrite mode");
    Frame::ReadWriteDataView copy = view;
    EXPECT_EQ(frame.map_count(), 2);
    // Moving hands the mapping over, so the count stays at 2. At the end of the block view and
    // moved release one each, and the emptied copy releases nothing.
    Frame::ReadWriteDataView moved = std::move(copy);
    EXPECT_EQ(frame.map_count(), 2);
    EXPECT_EQ(moved.buffer()[3], 4);
  }
  EXPECT_EQ(frame.map_count(), 0);
  EXPECT_EQ(frame.unmaps, 1);
  EXPECT_EQ(ToString(Frame::MapMode::ReadWrite), "ReadWrite");
  EXPECT_EQ(ToString(static_cast<Frame::MapMode>(7)), "Frame::MapMode(7)");
}

TEST(MemoryFrameTest, invalid_and_empty_frames_cannot_be_mapped) {
  MemoryFrame frame;
  EXPECT_EQ(frame.color_format(), CF::Invalid);
  EXPECT_EQ(ErrorOf([&] { frame.MapToMemory(Frame::MapMode::ReadOnly); }), "Cannot map invalid frame");
  frame.Allocate(CF::Grey, {4, 4});
  // Emptying the buffer keeps the format and size, so the frame still counts as valid and the
  // mapping fails on the missing bytes instead.
  frame.ResizeBuffer(0);
  EXPECT_EQ(ErrorOf<LogicErrorWithStackTrace>([&] { frame.MapToMemory(Frame::MapMode::ReadOnly); }),
            "MemoryFrame: Cannot map empty buffer");
  // A mapping that fails must not leave a count behind, as no view exists to release it.
  EXPECT_EQ(frame.map_count(), 0);
  frame.Clear();
  EXPECT_EQ(frame.color_format(), CF::Invalid);
  EXPECT_EQ(frame.size(), (Size{0, 0}));
  // Clear drops the properties but keeps the storage of 4 * 4 bytes for the next allocation.
  EXPECT_EQ(frame.capacity(), 16u);
}

TEST(MemoryFrameTest, allocation_sizes_and_keeps_unchanged_frames) {
  MemoryFrame frame;
  frame.Allocate(CF::NV12, {640, 480});
  EXPECT_EQ(frame.bytes_per_line(), 640u);
  EXPECT_EQ(frame.used_size(), 460800u);
  EXPECT_EQ(frame.capture_time(), Frame::TimePoint{});
  auto when = Clock::now();
  frame.SetCaptureTime(when);
  frame.SetTimeCode(Timecode{7});
  // Asking for the layout the frame already has leaves it untouched, including its capture time
  // and time code. Callers that reuse a frame must set these themselves for new content.
  frame.Allocate(CF::NV12, {640, 480});
  EXPECT_EQ(frame.capture_time(), when);
  EXPECT_EQ(frame.time_code().count, 7);
  // A different line length is a new layout, so the time code falls back to 0. The size is 700 *
  // (480 + 240).
  frame.Allocate(CF::NV12, {640, 480}, 700);
  EXPECT_EQ(frame.used_size(), 700u * 720u);
  EXPECT_EQ(frame.time_code().count, 0);
  EXPECT_EQ(ErrorOf([&] { frame.Allocate(CF::Grey, {0, 480}); }), "Invalid Frame size: (0x480)");
  EXPECT_EQ(ErrorOf([&] { frame.Allocate(CF::Grey, {65501, 2}); }),
            "Frame size: (65501x2) is not supported, only up to (65500x65500)");
  // Format and size are both wrong here; the message shows that the format is checked first.
  EXPECT_EQ(ErrorOf([&] { frame.Allocate(CF::Invalid, {0, 0}); }), "Invalid Frame Color Format");
  EXPECT_EQ(ErrorOf([&] { frame.Allocate(CF::RGB24, {4, 2}, 11); }),
            "Invalid frame with 11 bytes per line for RGB24 (4x2) frame; Need at least: 12 bytes");
  // An odd line of a planar format cannot be laid out: refused instead of a frame without bytes.
  EXPECT_EQ(ErrorOf([&] { frame.Allocate(CF::YUV420, {640, 480}, 641); }),
            "Unable to verify data size for YUV420 (640x480) frame with 641 BPL; Frame doesn't support this "
            "combination of properties");
}

// The minimum line is rounded up to a multiple of the alignment: 641 pixels of YUV420 need 642
// bytes, and the next multiple of 16 is 656. A line that already fits, such as 64 at 64, gains
// nothing.
TEST(MemoryFrameTest, aligned_allocation) {
  struct Case {
    CF format;
    Size size;
    std::uint32_t alignment;
    std::uint32_t line;
  };
  const Case cases[] = {
      {CF::YUV420, {641, 480}, 16, 656}, {CF::YUV420, {640, 480}, 3, 642}, {CF::YUV422, {638, 480}, 5, 640},
      {CF::Grey, {5, 5}, 64, 64},        {CF::Grey, {64, 1}, 64, 64},
  };
  for (const Case& c : cases) {
    MemoryFrame frame;
    frame.AllocateAligned(c.format, c.size, c.alignment);
    EXPECT_EQ(frame.bytes_per_line(), c.line) << ToString(c.format) << " " << c.alignment;
    EXPECT_EQ(frame.used_size(), Frame::BytesPerFrame(c.format, c.size, c.line));
  }
  MemoryFrame frame;
  // 636 rounded up to a multiple of 7 is 637. That is odd and cannot be halved for the chroma
  // planes, so the call fails rather than trying the next multiple.
  EXPECT_EQ(ErrorOf<LogicErrorWithStackTrace>([&] { frame.AllocateAligned(CF::YUV420, {636, 2}, 7); }),
            "YUV420 frame row has to be aligned by even number of bytes, requested alignment by 7 bytes for (636x2), "
            "got: 637 BPL");
  EXPECT_EQ(ErrorOf<LogicErrorWithStackTrace>([&] { frame.AllocateAligned(CF::YUV420, {636, 2}, 0); }),
            "Impossible to allocate a Frame with 0 bytes row alignment");
  // The invalid format is reported ahead of the zero alignment.
  EXPECT_EQ(ErrorOf([&] { frame.AllocateAligned(CF::Invalid, {636, 2}, 0); }), "Invalid Frame Color Format");
  frame.AllocateAligned(CF::Grey, {10, 2}, 4);
  EXPECT_EQ(frame.bytes_per_line(), 12u);
  // The time code serves as a marker: it survives if the frame is kept and is reset if the frame
  // is laid out anew.
  frame.SetTimeCode(Timecode{3});
  frame.AllocateAligned(CF::Grey, {10, 2}, 6);
  EXPECT_EQ(frame.bytes_per_line(), 12u) << "kept: 12 is a multiple of 6";
  EXPECT_EQ(frame.time_code().count, 3);
  // 12 is not a multiple of 8, so the line grows to 16.
  frame.AllocateAligned(CF::Grey, {10, 2}, 8);
  EXPECT_EQ(frame.bytes_per_line(), 16u);
}

TEST(MemoryFrameTest, assigning_bytes_checks_the_length_the_layout_needs) {
  MemoryFrame frame;
  std::vector<std::uint8_t> bytes(50000, 9);
  auto now = Clock::now();
  // The padding after the last row is not required: one full line of 16 plus 4 pixels of 3 bytes
  // gives 28.
  EXPECT_EQ(ErrorOf([&] { frame.AssignFromBytes(CF::RGB24, {4, 2}, 16, bytes.data(), 20, now, {}); }),
            "Invalid frame data size of 20 bytes, for RGB24 (4x2) frame with 16 BPL; Expected at least: 28 bytes");
  frame.AssignFromBytes(CF::RGB24, {4, 2}, 16, bytes.data(), 28, now, Timecode{5});
  // The frame still holds whole lines, 2 * 16 bytes, although 28 were supplied.
  EXPECT_EQ(frame.used_size(), 32u);
  EXPECT_EQ(frame.capture_time(), now);
  EXPECT_EQ(frame.time_code().count, 5);
  EXPECT_EQ(ErrorOf([&] { frame.AssignFromBytes(CF::Jpeg, {1920, 1080}, 0, bytes.data(), 3, now, {}); }),
            "Invalid frame data size of 3 bytes, for Jpeg (1920x1080) frame with 0 BPL; Expected at least: 4 bytes");
  // For Jpeg the length passed in becomes the used size, since the dimensions say nothing about it
  // beyond the 4-byte minimum.
  frame.AssignFromBytes(CF::Jpeg, {1920, 1080}, 0, bytes.data(), 50000, now, {});
  EXPECT_EQ(frame.used_size(), 50000u);
  EXPECT_EQ(ErrorOf([&] { frame.AssignFromBytes(CF::YUV422, {4, 2}, 5, bytes.data(), 100, now, {}); }),
            "Unable to verify data size for YUV422 (4x2) frame with 5 BPL; Frame doesn't support this combination of "
            "properties");
  // A null pointer means that there is nothing to copy; the frame is laid out all the same, with 4
  // * 4 bytes.
  frame.AssignFromBytes(CF::Grey, {4, 4}, 0, nullptr, 16, now, {});
  EXPECT_EQ(frame.used_size(), 16u) << "storage without data";
}

TEST(MemoryFrameTest, jpeg_buffers_and_storage_reuse) {
  MemoryFrame frame;
  frame.Allocate(CF::NV12, {4, 4});
  // In other formats the size follows from the layout, so a free resize would make the two
  // disagree.
  EXPECT_EQ(ErrorOf<LogicErrorWithStackTrace>([&] { frame.ResizeJpegBuffer(10); }),
            "Manual resizing of an AllocatableFrame buffer is only allowed for Jpeg frames");
  frame.Allocate(CF::Jpeg, {1920, 1080});
  EXPECT_EQ(frame.used_size(), 4u);
  frame.ResizeJpegBuffer(1000);
  EXPECT_EQ(frame.used_size(), 1000u);

  MemoryFrame storage;
  storage.ResizeBuffer(1000);
  storage.data()[999] = 0x42;
  const std::uint8_t* before = storage.data();
  // Shrinking changes the used size and not the storage. Growing back within the capacity keeps
  // the address and the old bytes, so byte 999 is still 0x42.
  storage.ResizeBuffer(10);
  storage.ResizeBuffer(1000);
  EXPECT_EQ(storage.data(), before);
  EXPECT_EQ(storage.data()[999], 0x42);
  // One byte beyond the capacity makes the storage grow, to exactly the size asked for.
  storage.ResizeBuffer(1001);
  EXPECT_EQ(storage.capacity(), 1001u);

  MemoryFrame planar;
  planar.Allocate(CF::YUV420, {4, 4});
  // Fill has to reach the chroma planes as well: 16 luma bytes and two planes of 4 make 24.
  planar.Fill(0x80);
  Frame::ReadOnlyDataView view(planar);
  for (std::uint8_t b : view.buffer()) EXPECT_EQ(b, 0x80);
  EXPECT_EQ(view.buffer().size(), 24u);
}

TEST(MemoryFrameTest, copies_carry_bytes_and_properties) {
  MemoryFrame source;
  auto now = Clock::now();
  std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6};
  source.AssignFromBytes(CF::Grey, {3, 2}, 0, bytes.data(), bytes.size(), now, Timecode{11});
  MemoryFrame copy(source);
  // The cast selects the constructor that takes any Frame instead of the copy constructor.
  MemoryFrame from_frame(static_cast<const Frame&>(source));
  MemoryFrame assigned;
  // The qualified name calls the base class version, which accepts a source through the Frame
  // interface.
  assigned.AllocatableFrame::AssignFrom(source);
  for (const MemoryFrame* f : {&copy, &from_frame, &assigned}) {
    EXPECT_EQ(f->color_format(), CF::Grey);
    EXPECT_EQ(f->size(), (Size{3, 2}));
    EXPECT_EQ(f->capture_time(), now);
    EXPECT_EQ(f->time_code().count, 11);
    EXPECT_EQ(std::vector<std::uint8_t>(f->data(), f->data() + 6), bytes);
    EXPECT_EQ(f->map_count(), 0);
  }
  // Copying may map the source for reading, but it must release that mapping again.
  EXPECT_EQ(source.map_count(), 0);
  {
    // A source held for writing cannot be read at the same time, so the copy is refused with the
    // mapping error.
    Frame::ReadWriteDataView writing(source);
    EXPECT_EQ(ErrorOf([&] { assigned.AllocatableFrame::AssignFrom(source); }),
              "Cannot map the Frame already mapped in ReadWrite mode");
  }
  MemoryFrame moved;
  moved = std::move(copy);
  EXPECT_EQ(moved.time_code().count, 11);
  EXPECT_EQ(moved.data()[5], 6);
  // Assigning a frame to itself must not lose its 6 bytes.
  moved.AllocatableFrame::AssignFrom(moved);
  EXPECT_EQ(moved.used_size(), 6u);
}

TEST(MemoryFrameTest, destroying_a_mapped_frame_warns_with_the_stack) {
  LogCapture capture;
  {
    auto* frame = new MemoryFrame;
    frame->Allocate(CF::Grey, {2, 2});
    frame->MapToMemory(Frame::MapMode::ReadWrite);
    // The frame is deleted while mapped on purpose. The derived destructor runs before the base
    // one, which fixes the order of the first two warnings; the third carries the stack.
    delete frame;
  }
  auto warnings = capture.texts(logger::LogLevel::Warning);
  // ASSERT stops the test here on a wrong count, so the indexing below stays in range.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "Destroying MemoryFrame mapped in ReadWrite mode");
  EXPECT_EQ(warnings[1], "Destroying Frame mapped in ReadWrite mode");
  EXPECT_NE(warnings[2].find("# "), std::string::npos) << "the stack";
}

TEST(ThinMemoryFrameTest, const_bytes_map_read_only) {
  std::vector<std::uint8_t> bytes(100);
  // A line of 0 means the minimum, 10 bytes here, so ten rows fill the 100 bytes exactly.
  ThinMemoryFrame writable(bytes.data(), bytes.size(), CF::Grey, 0, {10, 10});
  { Frame::ReadWriteDataView view(writable); }
  // The bytes themselves are writable. It is the const pointer type that selects the read-only
  // constructor.
  const std::uint8_t* constant = bytes.data();
  ThinMemoryFrame reader(constant, bytes.size(), CF::Grey, 0, {10, 10});
  { Frame::ReadOnlyDataView view(reader); }
  EXPECT_EQ(ErrorOf([&] { Frame::ReadWriteDataView view(reader); }),
            "ThinMemoryFrame: Cannot map frame constructed from ReadOnly data in Write mode");
  // The refused write mapping leaves no count behind.
  EXPECT_EQ(reader.map_count(), 0);
  auto when = Clock::now();
  ThinMemoryFrame timed(std::span<std::uint8_t>(bytes), CF::Grey, 10, {10, 10}, when, Timecode{4});
  EXPECT_FALSE(timed.read_only());
  EXPECT_EQ(timed.capture_time(), when);
  EXPECT_EQ(timed.time_code().count, 4);
  // Without a time code argument, one is derived from the capture time.
  ThinMemoryFrame from_time(true, constant, bytes.size(), CF::Grey, 0, {10, 10}, when);
  EXPECT_EQ(from_time.time_code(), Timecode::FromSteadyClock(when));
}

TEST(ThinMemoryFrameTest, checks_in_order) {
  std::vector<std::uint8_t> bytes(200);
  // Builds a frame over const data and returns the refusal text, or "no error" when the
  // constructor accepts the arguments.
  auto make = [&](const std::uint8_t* data, std::size_t length, CF format, std::uint32_t line, Size size) {
    return ErrorOf([&] { ThinMemoryFrame frame(data, length, format, line, size); });
  };
  EXPECT_EQ(make(nullptr, 10, CF::Grey, 0, {1, 1}), "ThinMemoryFrame: Expected non-NULL frame data");
  EXPECT_EQ(make(bytes.data(), 10, CF::Invalid, 0, {1, 1}), "ThinMemoryFrame: Invalid Frame Color Format");
  EXPECT_EQ(make(bytes.data(), 10, CF::Grey, 0, {0, 1}), "ThinMemoryFrame: Invalid frame size: (0x1)");
  EXPECT_EQ(make(bytes.data(), 200, CF::Grey, 9, {10, 10}),
            "ThinMemoryFrame: Expected at least 10 bytes per line for Grey (10x10) frame got 9 bytes");
  // The last row again needs no padding: 9 * 12 + 10 = 118, so 117 is one short and 118 passes.
  EXPECT_EQ(make(bytes.data(), 117, CF::Grey, 12, {10, 10}),
            "ThinMemoryFrame: Expected at least 118 bytes for Grey (10x10) 12 frame got 117 bytes");
  EXPECT_EQ(make(bytes.data(), 118, CF::Grey, 12, {10, 10}), "no error");
  // What the layout cannot size is refused instead of accepted unchecked.
  EXPECT_EQ(make(bytes.data(), 200, CF::Grey, 0, {65501, 1}),
            "ThinMemoryFrame: Unable to verify data size for Grey (65501x1) frame with 65501 BPL; Frame doesn't "
            "support this combination of properties");
  // The line of 11 is long enough for 10 pixels but odd, so it cannot be halved for chroma.
  EXPECT_EQ(make(bytes.data(), 200, CF::YUV420, 11, {10, 2}),
            "ThinMemoryFrame: Unable to verify data size for YUV420 (10x2) frame with 11 BPL; Frame doesn't support "
            "this combination of properties");
  // An unnamed format value is not the same as Invalid: it gets past the format check and is
  // refused because no layout can be computed for it.
  EXPECT_EQ(make(bytes.data(), 200, static_cast<CF>(14), 4, {1, 1}),
            "ThinMemoryFrame: Unable to verify data size for ColorFormat(14) (1x1) frame with 4 BPL; Frame doesn't "
            "support this combination of properties");
}

}  // namespace
}  // namespace hvx::image
