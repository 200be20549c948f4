// The emulated auto-framing camera: its USB device (a UVC camera with the vendor bulk interface
// that carries snapshots) and its HID device (events 0x40, commands 0x41, snapshot status 0x42,
// and the app-settings notices 0x0A), two scenario entries that share one camera by the member
// "camera".
//
// USB entry (kind "usb", personality "keenframe_camera"): the uvc_camera members, and
//   "keenframe": {"camera": "cam", "key": "hex of 32 bytes",
//                 "units": {"camera_terminal": 1, "peripheral": 12, "videopipe": 11,
//                           "app_settings": 13, "device_information": 10},
//                 "move_ms": 300,
//                 "snapshots": {"color_code": 1, "width": 320, "height": 180, "files": ["a.yuv"]}}
// HID entry (kind "hid", personality "keenframe_camera_hid"): "keenframe": {"camera": "cam"}, and
// "feature_reports"/"input_reports" answered as the generic HID device answers them.
//
// Snapshot exchange: output report 41 01 00 pushes 40 01 while the status is Enabled; the
// vendor request (0x40, 0x81, value 0, index 1) readies a 72-byte header (big-endian fields,
// main stream 1920x1080 until "main_stream" sets it, the pan/tilt and zoom last written) for the
// next bulk IN; the answer (index 2) must be AES-256-ECB of the header's challenge under "key",
// or the payload read stalls. Snapshot files (raw pictures or JPEG files) play at 30 a second; a raw format without
// files gives mid-grey pictures. Input report 42 answers 42 02 s: 1 Enabled, 0 with snapshots
// switched off (41 02 00), 3 while no main stream runs.
//
// Controls: SET_CUR of peripheral selector 12 pushes 40 1F and, "move_ms" later, 40 20; of the
// camera terminal's zoom (11) or pan/tilt (13) pushes 40 11; of the app-settings unit's first
// selector pushes 0A 01 and the 30 bytes. The video-streaming probe (GET_CUR of 0x0100 on
// interface 1) has byte 2 set while the main stream runs.
//
// Commands ({"cmd": "personality", "device": <either>, ...}), one member each:
//   "stream_start" / "stream_stop": true   pushes 40 10 / 40 14
//   "mute" / "unmute": true                 pushes 40 16 / 40 17
//   "orientation": 0 or 1                   pushes 40 21 or 40 22, then 0A 03 03 01 v
//   "header": {member: value}               one-shot overrides of the next header: version_major,
//                                            version_minor, header_size, payload_size, color_code,
//                                            width, height, challenge (hex)
//   "main_stream": [width, height]           the main-stream size of every later header
//   "fail_payloads": n                       the next n payload reads stall
//   "status_report": "hex" or null           what input report 42 answers instead (null: normal)
//   "snapshots": {...}                       replaces the snapshot source
//   "frames": true                           answers "frames" (payloads served), "answers_ok",
//                                            "answers_wrong", "stream", "snapshots_on", "pan",
//                                            "tilt", "zoom" (as the header carries them)
#pragma once

#include "personalities/uvc_camera.hpp"

namespace hvx::emulator {

void register_keenframe_camera(personality_registry& registry);

}  // namespace hvx::emulator
