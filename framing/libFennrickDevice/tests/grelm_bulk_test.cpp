// One snapshot read on a scripted USB device: headers packed by python3's struct module, the
// answer to their challenge checked against openssl, and the checks that stop a read early.
#include "hvx/grelm/bulk_frame.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "camera_fakes.hpp"
#include "common/testing/cadro_root_test.h"
#include "hvx/image/memory_frame.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::grelm {
namespace {

using hvx::testing::Bytes;
using hvx::testing::ErrorOf;

const std::string challenge = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The header python3 packs: version, header size, payload size, colour code, frame size, main
// stream size, main-stream pan/tilt/zoom, frame pan/tilt/zoom, challenge.
Bytes PackedHeader(const std::string& fields) {
  auto r = hvx::testing::run_command("python3 -c 'import struct,sys; sys.stdout.write(struct.pack(\">BBBIBHHHHiiIiiI32s\", " +
                                     fields + ", bytes.fromhex(\"" + challenge + "\")).hex())'");
  EXPECT_EQ(r.status, 0);
  return *platform::from_hex(r.output);
}

std::string OpensslAnswer() {
  std::string key;
  for (auto b : FrameHeaderKey()) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    key += hex;
  }
  auto r = hvx::testing::run_command("printf '" + challenge + "' | xxd -r -p | openssl enc -aes-256-ecb -nopad -K " + key +
                                     " | xxd -p | tr -d '\\n'");
  EXPECT_EQ(r.status, 0);
  return r.output;
}

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

struct BulkRead : ::testing::Test {
  std::shared_ptr<hvx::testing::ScriptedUsbService> service =
      std::make_shared<hvx::testing::ScriptedUsbService>(UsbId{0x2b9a, 0x0150}, "SN0001");
  usb::DeviceEnumerator devices{service, UsbId{0x2b9a, 0x0150}, 255};
  usb::Device device{devices.Get(0)};
  image::MemoryFrame frame;
  RawPTZ frame_ptz{1, 1, 1}, mainstream_ptz{1, 1, 1};
  Size mainstream_size{7, 7};

  void Script(Bytes header, Bytes payload) {
    service->script->bulk = {std::move(header), std::move(payload)};
  }
  std::string Read() { return ErrorOf([&] { ReadBulkFrameHeaderMode(frame, frame_ptz, mainstream_ptz, mainstream_size, device); }); }
  std::vector<std::string> Transfers() { return service->script->log; }
};

TEST_F(BulkRead, YuyvSnapshotFillsTheFrameAndThePositions) {
  hvx::testing::LogCapture log;
  logger::MessageLogger::Get().SetMask(static_cast<logger::LogLevel>(0xFFFF));
  const Bytes payload = Pattern(115200);
  Script(PackedHeader("1, 7, 80, 115200, 1, 320, 180, 1920, 1080, 36000, -7200, 150, -3600, 0, 200"), payload);
  EXPECT_EQ(Read(), "no error");
  EXPECT_EQ(Transfers(), (std::vector<std::string>{"control 64 129 0 1 0", "bulk 129 72", "control 64 129 0 2 32",
                                                   "bulk 129 115200"}));
  ASSERT_EQ(service->script->control_data.size(), 2u);
  EXPECT_EQ(platform::to_hex(service->script->control_data[1]), OpensslAnswer());

  EXPECT_EQ(frame.color_format(), image::ColorFormat::YUYV);
  EXPECT_EQ(frame.size(), (Size{320, 180}));
  frame.MapToMemory(image::Frame::MapMode::ReadOnly);
  auto bytes = frame.MappedBuffer();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), payload.begin(), payload.end()));
  frame.Unmap();
  EXPECT_EQ(frame_ptz, (RawPTZ{-3600, 0, 200}));
  EXPECT_EQ(mainstream_ptz, (RawPTZ{36000, -7200, 150}));
  EXPECT_EQ(mainstream_size, (Size{1920, 1080}));

  auto traces = log.texts(logger::LogLevel::Trace);
  EXPECT_EQ(traces, (std::vector<std::string>{"Got extra USB header data: 8 extra bytes",
                                              "SN0001: Got BULK frame header: 1.7 YUYV (320x180) 112.5 Kb at",
                                              "SN0001: Got BULK frame header: Mainstream (1920x1080)"}));
}

struct Refusal {
  const char* name;
  std::string fields;
  std::string error;
  std::vector<std::string> transfers;
};

class BulkRefusal : public BulkRead, public ::testing::WithParamInterface<Refusal> {};

TEST_P(BulkRefusal, StopsBeforeWhatItMustNotDoAndLeavesTheOutputs) {
  const auto& c = GetParam();
  Script(PackedHeader(c.fields), Pattern(115200));
  EXPECT_EQ(Read(), c.error);
  EXPECT_EQ(Transfers(), c.transfers);
  EXPECT_EQ(frame_ptz, (RawPTZ{1, 1, 1}));
  EXPECT_EQ(mainstream_ptz, (RawPTZ{1, 1, 1}));
  EXPECT_EQ(mainstream_size, (Size{7, 7}));
  EXPECT_EQ(frame.color_format(), image::ColorFormat::Invalid);
}

const std::vector<std::string> header_only{"control 64 129 0 1 0", "bulk 129 72"};

INSTANTIATE_TEST_SUITE_P(
    Headers, BulkRefusal,
    ::testing::Values(
        Refusal{"version_2", "2, 0, 72, 115200, 1, 320, 180, 1920, 1080, 0, 0, 100, 0, 0, 100",
                "Unsupported BULK frame header version: 2.0", header_only},
        Refusal{"version_0_3", "0, 3, 72, 115200, 1, 320, 180, 1920, 1080, 0, 0, 100, 0, 0, 100",
                "Unsupported BULK frame header version: 0.3", header_only},
        Refusal{"colour_5", "1, 0, 72, 115200, 5, 320, 180, 1920, 1080, 0, 0, 100, 0, 0, 100",
                "Unsupported Grelm color color format: 5", header_only},
        Refusal{"colour_0", "1, 0, 72, 115200, 0, 320, 180, 1920, 1080, 0, 0, 100, 0, 0, 100",
                "Unsupported Grelm color color format: 0", header_only},
        Refusal{"payload_past_32_mib", "1, 0, 72, 2147483647, 1, 320, 180, 1920, 1080, 0, 0, 100, 0, 0, 100",
                "Unsupported BULK payload size: 2147483647", header_only},
        // A JPEG of 65500x65500 would take some 12 GB to decode, whatever its payload.
        Refusal{"jpeg_past_4k", "1, 0, 72, 145, 4, 65500, 65500, 1920, 1080, 0, 0, 100, 0, 0, 100",
                "Unsupported BULK frame size: (65500x65500)", header_only},
        Refusal{"wider_than_4k", "1, 0, 72, 115200, 1, 4097, 14, 1920, 1080, 0, 0, 100, 0, 0, 100",
                "Unsupported BULK frame size: (4097x14)", header_only},
        Refusal{"more_pixels_than_4k", "1, 0, 72, 115200, 4, 4096, 4096, 1920, 1080, 0, 0, 100, 0, 0, 100",
                "Unsupported BULK frame size: (4096x4096)", header_only},
        Refusal{"short_payload", "1, 0, 72, 230400, 1, 320, 180, 1920, 1080, 0, 0, 100, 0, 0, 100",
                "BULK read failed. Expected 230400 bytes, got 115200 bytes",
                {"control 64 129 0 1 0", "bulk 129 72", "control 64 129 0 2 32", "bulk 129 230400"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BulkRead, JpegWhoseSizeDisagreesWithTheHeaderIsBroken) {
  const std::string file = std::string(::testing::TempDir()) + "/kf4-grelm-" + std::to_string(::getpid()) + ".jpg";
  ASSERT_EQ(hvx::testing::run_command("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480 -frames:v 1 " + file).status, 0);
  std::ifstream in(file, std::ios::binary);
  Bytes jpeg((std::istreambuf_iterator<char>(in)), {});
  std::remove(file.c_str());
  Script(PackedHeader("1, 0, 72, " + std::to_string(jpeg.size()) + ", 4, 640, 360, 1920, 1080, 0, 0, 100, 0, 0, 100"), jpeg);
  EXPECT_EQ(Read(), "Got broken Jpeg with unexpected size: (640x480)");
  EXPECT_EQ(frame_ptz, (RawPTZ{1, 1, 1}));
  EXPECT_EQ(frame.color_format(), image::ColorFormat::Invalid);

  Script(PackedHeader("1, 0, 72, " + std::to_string(jpeg.size()) + ", 4, 640, 480, 1920, 1080, 0, 0, 100, 0, 0, 100"), jpeg);
  EXPECT_EQ(Read(), "no error");
  EXPECT_EQ(frame.color_format(), image::ColorFormat::Jpeg);
}

// A small JPEG whose frame header (SOF0) says 65500x65500, under a snapshot header that says
// the same: both sizes agree, yet the snapshot is refused before the handshake and before its
// payload is read or decoded.
TEST_F(BulkRead, JpegDeclaringMoreThanTheCamerasLargestPictureIsRefusedBeforeItsPayload) {
  const std::string file = std::string(::testing::TempDir()) + "/kf4-grelm-huge-" + std::to_string(::getpid()) + ".jpg";
  ASSERT_EQ(hvx::testing::run_command("ffmpeg -v error -y -f lavfi -i color=size=16x16 -frames:v 1 " + file).status, 0);
  std::ifstream in(file, std::ios::binary);
  Bytes jpeg((std::istreambuf_iterator<char>(in)), {});
  std::remove(file.c_str());
  // SOF0: FF C0, length (2), precision (1), height (2), width (2).
  std::size_t sof = 0;
  while (sof + 9 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) ++sof;
  ASSERT_LT(sof + 9, jpeg.size());
  for (std::size_t at : {sof + 5, sof + 7}) {
    jpeg[at] = 0xFF;
    jpeg[at + 1] = 0xDC;  // 65500
  }
  Script(PackedHeader("1, 0, 72, " + std::to_string(jpeg.size()) + ", 4, 65500, 65500, 1920, 1080, 0, 0, 100, 0, 0, 100"),
         jpeg);
  EXPECT_EQ(Read(), "Unsupported BULK frame size: (65500x65500)");
  EXPECT_EQ(Transfers(), (std::vector<std::string>{"control 64 129 0 1 0", "bulk 129 72"}));
  EXPECT_EQ(frame.color_format(), image::ColorFormat::Invalid);
}

TEST(SnapshotStatusText, NamesTheFourStatesAndNumbersTheRest) {
  EXPECT_EQ(ToString(SnapshotStatus::Disabled), "Disabled");
  EXPECT_EQ(ToString(SnapshotStatus::Enabled), "Enabled");
  EXPECT_EQ(ToString(SnapshotStatus::TimedOut), "TimedOut");
  EXPECT_EQ(ToString(SnapshotStatus::NoStream), "NoStream");
  EXPECT_EQ(ToString(static_cast<SnapshotStatus>(9)), "SnapshotStatus(9)");
}

}  // namespace
}  // namespace hvx::grelm
