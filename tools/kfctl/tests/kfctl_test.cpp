// kfctl against emulated cameras: the control requests its pan/tilt/zoom sends as the camera sees
// them, and the AVI and MJPEG files it records as ffprobe, ffmpeg and python read them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/testing/cadro_root_test.h"
#include "emulator_process.hpp"

namespace {

using hvx::testing::emulator_process;
using hvx::testing::run_command;
using Bytes = std::vector<std::uint8_t>;

// The video-control interface: header, camera terminal (zoom and pan/tilt absolute), the
// peripheral control (unit 12) and video pipe (unit 10) extension units, interrupt endpoint.
constexpr const char* control_block =
    "0d240110015900006cdc020101"
    "122402010102000000000000000003000a00"
    "1d24060c212de5ff30802c4e82d9f587d00540bd040102040380000200"
    "1d24060a1502e44934f4fe47b1580e885023e51b020102041010000000"
    "07058303100008";

// The values are hex strings in the byte order of the USB transfer, lowest byte first. The current
// value starts out equal to the default.
nlohmann::json Control(int unit, int selector, int length, const char* min, const char* max, const char* res,
                       const char* def) {
  return {{"unit", unit}, {"selector", selector}, {"length", length}, {"info", 3}, {"cur", def},
          {"min", min},   {"max", max},           {"res", res},       {"def", def}};
}

// Returns two devices, the USB side at index 0 and the video node at index 1, tied together by the
// same port. Tests rely on that order and on the "-video" suffix when they change formats or
// inject faults.
nlohmann::json Camera(const std::string& id, int product, int port, const std::string& folder) {
  // Pan and tilt are two signed 32-bit numbers in arc-seconds: a08c0000 is 0x8CA0 = 36000, or 10
  // degrees, and 6073ffff is -36000. The step 100e0000 is 3600, one degree.
  const char* pt_min = "6073ffff6073ffff";
  const char* pt_max = "a08c0000a08c0000";
  const char* pt_res = "100e0000100e0000";
  const char* pt_def = "0000000000000000";
  return nlohmann::json::array(
      {{{"id", id},
        {"kind", "usb"},
        {"personality", "uvc_camera"},
        {"vendor_id", 0x2B9A},
        {"product_id", product},
        {"ports", {port}},
        {"serial", "S" + id},
        {"interfaces",
         {{{"number", 0}, {"class", 14}, {"subclass", 1}, {"extra", control_block}}, {{"number", 1}, {"class", 14}, {"subclass", 2}}}},
        {"uvc",
         {{"interface", 0},
          {"controls",
           {Control(1, 13, 8, pt_min, pt_max, pt_res, pt_def), Control(1, 11, 2, "6400", "f401", "0100", "6400"),
            Control(12, 12, 8, pt_min, pt_max, pt_res, pt_def), Control(10, 6, 2, "6400", "f401", "0100", "6400")}}}}},
       {{"id", id + "-video"},
        {"kind", "video"},
        {"personality", "camera_stream"},
        {"ports", {port}},
        {"card", "Camera " + id},
        {"formats", {{{"fourcc", "YUYV"}, {"width", 640}, {"height", 360}, {"intervals", {{1, 30}}}}}},
        {"frames", {{"YUYV", {folder + "/sd.yuv"}}}}}});
}

// The folder and its raw picture are shared by the whole suite, while each test gets an emulator
// of its own. Recorded requests and pending faults thus don't pass between tests, but files do, so
// tests write under different names.
class Kfctl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process number keeps test programs that run at the same time out of each other's folder.
    folder = std::filesystem::temp_directory_path() / ("kfctl-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // One YUYV picture of 640 x 360 x 2 = 460800 bytes. The emulated cameras name this file as
    // their frame, so it has to exist before the first fixture is built, which gtest's suite setup
    // ensures.
    ASSERT_EQ(run_command("ffmpeg -v error -y -f lavfi -i testsrc=size=640x360 -frames:v 1 -pix_fmt yuyv422 -f rawvideo " +
                          folder + "/sd.yuv")
                  .status,
              0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder); }

  Kfctl() {
    // The two cameras offer the same controls and differ in id, product and port. The product and
    // port show in the identifiers used below, 0x012000002b9a0150 for port 2 and
    // 0x013000002b9a0170 for port 3.
    nlohmann::json devices = Camera("plain", 0x0150, 2, folder);
    // Camera returns an array, so its devices are added one by one; pushing the array itself would
    // nest a list inside the list.
    for (const auto& d : Camera("xu", 0x0170, 3, folder)) devices.push_back(d);
    emulator = std::make_unique<emulator_process>(nlohmann::json{{"devices", devices}});
  }

  // Runs kfctl in the test folder with the emulator's devices; stderr joins stdout.
  hvx::testing::command_result Run(const std::string& arguments) {
    // The change of folder lets tests name output files without a path, and the variable points
    // kfctl at this test's emulator. KFCTL is a string literal joined to its neighbours by the
    // preprocessor.
    return run_command("cd " + folder + " && CADRO_DEVICE_BUS=" + emulator->bus_path() + " " KFCTL " " + arguments +
                       " 2>&1");
  }
  // Keeps the order in which the camera received the requests, so a test can check which control
  // was set first. In the USB video class 0x01 is SET_CUR and 0x85 is GET_LEN.
  std::vector<nlohmann::json> Controls(std::uint8_t request) {
    std::vector<nlohmann::json> out;
    for (const auto& r : emulator->requests("usb_control"))
      if (r["request"] == request) out.push_back(r);
    return out;
  }
  // A missing file reads as no bytes, the same as an empty one.
  static Bytes Read(const std::string& name) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
  }
  static std::uint32_t U32(const Bytes& b, std::size_t at) {
    // Little-endian, as RIFF files are. The top byte is cast before its shift because 0x80 << 24
    // doesn't fit in a signed int. There is no bounds check, so callers first assert that the file
    // is long enough.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
  }
  static std::string Text(const Bytes& b, std::size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }
  static nlohmann::json Probe(const std::string& arguments) {
    auto r = run_command("cd " + folder + " && ffprobe -v error -of json " + arguments);
    EXPECT_EQ(r.status, 0) << arguments;
    // With exceptions off, output that isn't JSON gives a discarded value instead of a throw,
    // which is_object() then tells from a real answer.
    return nlohmann::json::parse(r.output, nullptr, false);
  }

  static inline std::string folder;
  std::unique_ptr<emulator_process> emulator;
};

TEST_F(Kfctl, PtzOnTheCameraTerminalSendsArcSecondsAndTheZoomValue) {
  auto r = Run("ptz 0x012000002b9a0150 10 -10 1.5");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "(10, -10, 1.5x)\n");
  EXPECT_TRUE(Controls(0x85).empty()) << "no GET_LEN for camera-terminal selectors";
  auto sets = Controls(0x01);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0]["request_type"], 33);
  // The value carries the selector in its high byte, 13 x 256 = 3328, and the index carries the
  // unit, 1 x 256 = 256, with interface 0 in the low byte.
  EXPECT_EQ(sets[0]["value"], 3328);
  EXPECT_EQ(sets[0]["index"], 256);
  // Pan 10 is 10 x 3600 = 36000 arc-seconds, sent as a08c0000, and tilt -10 is -36000, sent as
  // 6073ffff. Both travel in one request.
  EXPECT_EQ(sets[0]["data"], "a08c00006073ffff");
  EXPECT_EQ(sets[1]["value"], 2816);
  EXPECT_EQ(sets[1]["index"], 256);
  // Zoom is sent in hundredths: 1.5 x 100 = 150 = 0x96, in two bytes with the low one first.
  EXPECT_EQ(sets[1]["data"], "9600");
}

TEST_F(Kfctl, PtzOnAnExtensionUnitCameraAsksTheLengthFirst) {
  auto r = Run("ptz 0x013000002b9a0170 10 -10 1.5");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "(10, -10, 1.5x)\n");
  auto all = emulator->requests("usb_control");
  ASSERT_FALSE(all.empty());
  // The very first request must be GET_LEN (133 = 0x85), read from the device (161 = 0xA1), for
  // selector 12 of unit 12: 12 x 256 = 3072 in both value and index. An extension unit's controls
  // have no length fixed by the standard.
  EXPECT_EQ(all[0]["request_type"], 161);
  EXPECT_EQ(all[0]["request"], 133);
  EXPECT_EQ(all[0]["value"], 3072);
  EXPECT_EQ(all[0]["index"], 3072);
  auto sets = Controls(0x01);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0]["value"], 3072);
  EXPECT_EQ(sets[0]["data"], "a08c00006073ffff");
  // Zoom goes to another unit than pan and tilt: selector 6 gives 6 x 256 = 1536 and unit 10 gives
  // 10 x 256 = 2560.
  EXPECT_EQ(sets[1]["value"], 1536);
  EXPECT_EQ(sets[1]["index"], 2560);
  EXPECT_EQ(sets[1]["data"], "9600");
}

TEST_F(Kfctl, AZoomBeyondSixteenBitsIsHeldAtTheTopAndAStallIsReported) {
  // 700 x 100 = 70000 doesn't fit in 16 bits and is held at 65535, printed as 655.35x. Cut to its
  // low 16 bits it would have become 4464, or 44.64x. The limit here is the field's width, not the
  // maximum of 500 that the emulated control declares.
  auto r = Run("ptz 0x012000002b9a0150 0 0 700");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "(0, 0, 655.35x)\n");
  EXPECT_EQ(Controls(0x01).back()["data"], "ffff");

  // The fault hits a single request. -32 is Linux's EPIPE, which the USB layer gives for a stalled
  // transfer, and the last run shows that the camera works again afterwards.
  ASSERT_EQ(emulator->command({{"cmd", "fault"}, {"device", "plain"}, {"fault", "stall_next_control"}})["ok"], true);
  r = Run("ptz 0x012000002b9a0150 0 0 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("ControlDarwin: Failed to perform a control request: -32"), std::string::npos) << r.output;
  EXPECT_EQ(Run("ptz 0x012000002b9a0150 0 0 1").status, 0);
}

TEST_F(Kfctl, CamerasAndGrab) {
  auto r = Run("cameras");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "0x012000002b9a0150\tCamera plain\tSplain\t2B9A:0150\n"
            "0x013000002b9a0170\tCamera xu\tSxu\t2B9A:0170\n");
  r = Run("grab 0x012000002b9a0150 --format YUYV --size 640x360 --out grab.yuv");
  ASSERT_EQ(r.status, 0) << r.output;
  // A raw format is written as it came from the camera, with no header or padding, so the file
  // equals the source picture byte for byte.
  EXPECT_EQ(Read("grab.yuv"), Read("sd.yuv"));
  EXPECT_EQ(Run("grab").status, 2);
}

TEST_F(Kfctl, ShortPicturesOfARawStreamAreNeverGrabbedNorRecorded) {
  // The faults are set before the stream starts, so the first pictures are short, and there are
  // more of them than the 4 good ones asked for.
  for (int k = 0; k < 8; ++k) {
    ASSERT_TRUE(emulator->command({{"cmd", "fault"}, {"device", "plain-video"}, {"fault", "video_short_frame"}, {"code", 16}})["ok"]);
  }
  auto r = Run("grab 0x012000002b9a0150 --format YUYV --size 640x360 --frames 4 --out short.yuv");
  ASSERT_EQ(r.status, 0) << r.output;
  // With more than one frame, each file gets its number as a suffix, short.yuv.0 to short.yuv.3.
  // The size is checked as well, because a mismatch there says more than two unequal byte lists.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(Read("short.yuv." + std::to_string(k)).size(), 640u * 360 * 2) << "frame " << k;
    EXPECT_EQ(Read("short.yuv." + std::to_string(k)), Read("sd.yuv")) << "frame " << k;
  }
  // Every short picture the camera sent went back unseen.
  EXPECT_GE(emulator->requests("video_queue").size(), 4u);

  // A new set of short pictures for the second command, so that recording to AVI meets them too.
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(emulator->command({{"cmd", "fault"}, {"device", "plain-video"}, {"fault", "video_short_frame"}, {"code", 16}})["ok"]);
  }
  r = Run("avi --camera 0x012000002b9a0150 --format YUYV --size 640x360 --frames 3 cam");
  ASSERT_EQ(r.status, 0) << r.output;
  nlohmann::json probe = Probe("-count_frames -show_streams cam.avi");
  EXPECT_EQ(probe["streams"][0]["width"], 640);
  // With -count_frames ffprobe decodes the stream and counts, so this is the number of readable
  // pictures and not a figure from the header.
  EXPECT_EQ(probe["streams"][0]["nb_read_frames"], "3");
  EXPECT_EQ(run_command("cd " + folder + " && ffmpeg -v error -i cam.avi -f null -").status, 0);
}

TEST_F(Kfctl, AviFilesPlayAndHoldTheirHeaders) {
  auto r = Run("avi --fps 25 --frames 10 --size 640x360 --format NV12 out");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "out.avi\n");
  nlohmann::json probe = Probe("-count_frames -show_format -show_streams out.avi");
  ASSERT_TRUE(probe.is_object());
  EXPECT_EQ(probe["format"]["format_name"], "avi");
  const auto& stream = probe["streams"][0];
  EXPECT_EQ(stream["codec_name"], "mjpeg");
  EXPECT_EQ(stream["codec_tag_string"], "MJPG");
  EXPECT_EQ(stream["width"], 640);
  EXPECT_EQ(stream["height"], 360);
  EXPECT_EQ(stream["r_frame_rate"], "25/1");
  EXPECT_EQ(stream["nb_frames"], "10");
  EXPECT_EQ(run_command("cd " + folder + " && ffmpeg -v error -i out.avi -f null -").status, 0);

  const Bytes b = Read("out.avi");
  // The highest field read at a fixed place is the first chunk's size at 228 to 231, so the file
  // has to reach past that.
  ASSERT_GT(b.size(), 232u);
  EXPECT_EQ(Text(b, 0), "RIFF");
  // A RIFF size leaves out the tag and the size field itself, 8 bytes in all.
  EXPECT_EQ(U32(b, 4), b.size() - 8);
  EXPECT_EQ(U32(b, 16), 192u);
  // Microseconds per frame: 1000000 / 25 = 40000.
  EXPECT_EQ(U32(b, 32), 40000u);
  EXPECT_EQ(U32(b, 44), 0x10u);
  EXPECT_EQ(U32(b, 48), 10u);
  EXPECT_EQ(Text(b, 112), "MJPG");
  EXPECT_EQ(Text(b, 188), "MJPG");
  EXPECT_EQ(Text(b, 212), "LIST");
  EXPECT_EQ(Text(b, 220), "movi");
  // The size at 216 counts from the "movi" tag at 220 and includes its 4 bytes, so the index
  // begins right after the list. With no frames the size is 4 and the index lies at 224.
  const std::size_t index = 220 + 4 + (U32(b, 216) - 4);
  EXPECT_EQ(Text(b, index), "idx1");
  // Each index entry has 16 bytes: chunk tag, flags, offset and size. 0x10 in the flags marks a
  // key frame, as each JPEG picture is.
  EXPECT_EQ(U32(b, index + 4), 10u * 16);
  EXPECT_EQ(Text(b, index + 8), "00dc");
  EXPECT_EQ(U32(b, index + 12), 0x10u);
  // Offsets count from the "movi" tag, so the first chunk, at 224, has the offset 224 - 220 = 4.
  EXPECT_EQ(U32(b, index + 16), 4u);
  EXPECT_EQ(U32(b, index + 20), U32(b, 228)) << "the first chunk's padded size";
}

TEST_F(Kfctl, AnAviWithoutFramesAndOneCutAtItsLimitAreStillValid) {
  // The ending .avi is added even though the name ends in .AVI. No size is given either, so the
  // header must fall back to 1920x1080.
  auto r = Run("avi --frames 0 clip.AVI");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "clip.AVI.avi\n");
  Bytes b = Read("clip.AVI.avi");
  // 224 bytes up to the end of the "movi" tag and 8 for an index header without entries make 232.
  ASSERT_GE(b.size(), 232u);
  EXPECT_EQ(U32(b, 64), 1920u);
  EXPECT_EQ(U32(b, 68), 1080u);
  EXPECT_EQ(U32(b, 48), 0u);
  EXPECT_EQ(U32(b, 216), 4u) << "an empty movi list";
  EXPECT_EQ(U32(b, 4), b.size() - 8);

  // --limit lowers the size at which the writer refuses a frame, so the test gets there with 20000
  // bytes. The message speaks of 4 GiB all the same.
  r = Run("avi --frames 10 --size 640x360 --limit 20000 limited");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("gwavi_add_frame: file would exceed 4 GiB"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("kfctl: IO error: Failed to write frame into AVI file"), std::string::npos) << r.output;
  b = Read("limited.avi");
  EXPECT_LE(b.size(), 20000u);
  EXPECT_EQ(U32(b, 4), b.size() - 8);
  nlohmann::json probe = Probe("-count_frames -show_streams limited.avi");
  // The refused frame must not be counted: the header's number has to equal the pictures that can
  // really be decoded.
  EXPECT_EQ(probe["streams"][0]["nb_read_frames"], probe["streams"][0]["nb_frames"]);
  EXPECT_EQ(run_command("cd " + folder + " && ffmpeg -v error -i limited.avi -f null -").status, 0);
}

TEST_F(Kfctl, MjpegRecordingsAndTheirMetadataReadBack) {
  auto r = Run("mjpeg --frames 2 --fps 30 --start-ns 1500000 --value 0.12345 rec");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "rec.mjpeg\n");
  const Bytes meta = Read("rec.meta.json");
  const std::string text(meta.begin(), meta.end());
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\n]");
  auto loaded = run_command("cd " + folder +
                            " && python3 -c 'import json; d = json.load(open(\"rec.meta.json\")); "
                            "print(json.dumps(d, sort_keys=True))'");
  ASSERT_EQ(loaded.status, 0);
  // Times are cut to whole milliseconds: 1500000 ns is 1.5 and gives 1, and one frame later at 30
  // per second 34.83 gives 34. The value 0.12345 is kept to three decimals.
  EXPECT_EQ(nlohmann::json::parse(loaded.output),
            nlohmann::json::parse(R"([{"ms": 1, "value": 0.123}, {"ms": 34, "value": 0.123}])"));
  nlohmann::json probe = Probe("-f mjpeg -count_frames -show_streams rec.mjpeg");
  EXPECT_EQ(probe["streams"][0]["nb_read_frames"], "2");
}

TEST_F(Kfctl, ANonFiniteMetadataValueFailsBeforeItsFrameAndTheMetadataStaysReadable) {
  for (const std::string value : {"nan", "inf", "-inf"}) {
    // The three runs use one name, so each must start its files anew; metadata added to the old
    // file would no longer equal an empty list.
    auto r = Run("mjpeg --frames 2 --value " + value + " bad");
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_NE(r.output.find("kfctl: "), std::string::npos) << r.output;
    EXPECT_EQ(Read("bad.mjpeg").size(), 0u) << "no image is written for the refused frame";
    const Bytes meta = Read("bad.meta.json");
    EXPECT_EQ(std::string(meta.begin(), meta.end()), "[\n]") << value;
  }
}

TEST_F(Kfctl, DetectOnACameraStreamingTheSceneAsMjpegFindsTheHeadOfThePicture) {
  // The astronaut scene as the camera's only MJPG frame, and the face OpenCV finds in it.
  const std::string scenes = folder + "/scenes";
  std::filesystem::create_directories(scenes);
  ASSERT_EQ(run_command("/usr/bin/python3 " KF4_SCENES_SCRIPT " " + scenes + " 2>&1").status, 0);
  ASSERT_EQ(run_command("/usr/bin/python3 -c \"import cv2; cv2.imwrite('" + scenes + "/scene.jpg', cv2.imread('" +
                        scenes + "/astronaut.png'), [cv2.IMWRITE_JPEG_QUALITY, 92])\"")
                .status,
            0);
  // Starts from the usual camera and swaps the format and picture of its video node, index 1,
  // before a new emulator replaces the one the constructor made.
  nlohmann::json devices = Camera("scene", 0x0150, 2, folder);
  devices[1]["formats"] = {{{"fourcc", "MJPG"}, {"width", 1280}, {"height", 720}, {"intervals", {{1, 30}}}}};
  devices[1]["frames"] = {{"MJPG", {scenes + "/scene.jpg"}}};
  emulator = std::make_unique<emulator_process>(nlohmann::json{{"devices", devices}});

  // Run doesn't set CADRO_ROOT, so the command is spelled out here, with a root inside the test
  // folder that goes away with it.
  auto r = run_command("cd " + folder + " && CADRO_ROOT=" + folder + "/root CADRO_DEVICE_BUS=" + emulator->bus_path() +
                       " " KFCTL " detect --camera 0x012000002b9a0150 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  double x = 0, y = 0, w = 0, h = 0;
  // sscanf gives 4 only when the output starts with exactly one head and its box; another count
  // stops the match at the literal text.
  ASSERT_EQ(std::sscanf(r.output.c_str(), "heads: 1\nhead: %lf %lf %lf %lf", &x, &y, &w, &h), 4) << r.output;
  nlohmann::json face = nlohmann::json::parse(std::ifstream(scenes + "/faces.json"))["astronaut-full"][0];
  // JPEG changes the pixels a little, so the head isn't compared with fixed numbers: its centre
  // has to lie within the face box, stored as x, y, width and height.
  const double cx = x + w / 2, cy = y + h / 2;
  EXPECT_GE(cx, face[0].get<double>());
  EXPECT_LE(cx, face[0].get<double>() + face[2].get<double>());
  EXPECT_GE(cy, face[1].get<double>());
  EXPECT_LE(cy, face[1].get<double>() + face[3].get<double>());
}

}  // namespace
