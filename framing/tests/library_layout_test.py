"""The shared libraries of the auto-framing stack as the dynamic linker sees them: names, run
paths, the libraries of the stack each one needs, and where their classes' vtables and type
information live."""
import os
import re
import subprocess
import sys
import unittest

FOLDER = sys.argv.pop(1)

# Each library and the libraries of the stack it links against.
NEEDED = {
    "Core": set(),
    "CVCore": {"Core"},
    "ImageCore": {"CVCore", "Core"},
    "CameraCore": {"Core"},
    "USBCore": {"Core"},
    "VideoCore": {"ImageCore", "CameraCore", "CVCore", "Core"},
    "MLInference": {"ImageCore", "CVCore", "Core"},
    "Common": {"Core"},
    "JPEG": {"ImageCore", "CVCore", "Core"},
    "ImageProcessing": {"ImageCore", "CVCore", "Core"},
    "API": {"CalibrationCore", "ImageCore", "CVCore", "CameraCore", "Core"},
    "SharedInternals": {"API", "Common", "ImageCore", "CalibrationCore", "CameraCore", "CVCore", "Core"},
    "UVC": {"USBCore", "VideoCore", "ImageProcessing", "CameraCore", "ImageCore", "CVCore", "Core"},
    "VideoWriter": {"JPEG", "ImageCore", "CVCore", "Core"},
    "HvxOpenCV": {"VideoCore", "ImageCore", "CVCore", "CameraCore", "Core"},
    "Tar": {"Core"},
    "DetectionCore": {"MLInference", "ImageCore", "CVCore", "Core"},
    "CoreMlEngine": {"DetectionCore", "Tar", "MLInference", "ImageCore", "CVCore", "Core"},
    "CalibrationCore": {"CVCore", "CameraCore", "Core"},
    "NeuralNetworks": {"CoreMlEngine", "UVC", "USBCore", "VideoCore", "CameraCore", "DetectionCore", "MLInference",
                       "ImageCore", "CVCore", "Core"},
}


def path(name):
    return os.path.join(FOLDER, "libKF4RerAzus_%s.so" % name)


def dynamic(name):
    out = subprocess.run(["readelf", "-d", path(name)], capture_output=True, text=True, check=True).stdout
    entries = {}
    for tag, value in re.findall(r"\((\w+)\)\s+[^\[]*\[([^\]]*)\]", out):
        entries.setdefault(tag, []).append(value)
    return entries


def exported(name):
    out = subprocess.run(["nm", "-DC", "--defined-only", path(name)], capture_output=True, text=True, check=True).stdout
    return [line.split(" ", 2)[2] for line in out.splitlines() if line.count(" ") >= 2]


class LibraryLayoutTest(unittest.TestCase):
    def test_names_run_paths_and_needed_libraries(self):
        for name, needed in NEEDED.items():
            entries = dynamic(name)
            self.assertEqual(entries.get("SONAME"), ["libKF4RerAzus_%s.so" % name], name)
            self.assertEqual(entries.get("RUNPATH"), ["$ORIGIN"], name)
            self.assertNotIn("RPATH", entries, name)
            stack = {n[len("libKF4RerAzus_"):-len(".so")] for n in entries.get("NEEDED", []) if n.startswith("libKF4RerAzus_")}
            self.assertEqual(stack, needed, name)

    def test_vtables_and_type_information_live_in_the_declaring_library_only(self):
        homes = {}
        for name in NEEDED:
            for symbol in exported(name):
                if re.match(r"(vtable|typeinfo|typeinfo name) for hvx::", symbol):
                    homes.setdefault(symbol, []).append(name)
        self.assertEqual(homes["vtable for hvx::PTZControl"], ["CameraCore"])
        self.assertEqual(homes["typeinfo for hvx::RuntimeErrorWithStackTrace"], ["Core"])
        self.assertEqual(homes["typeinfo for hvx::LogicErrorWithStackTrace"], ["Core"])
        self.assertEqual(homes["vtable for hvx::image::Frame"], ["ImageCore"])
        self.assertEqual(homes["vtable for hvx::image::IOnDemandFrameGetter"], ["ImageCore"])
        self.assertEqual(homes["typeinfo for hvx::ml::FrameInferenceEngine"], ["MLInference"])
        self.assertEqual(homes["typeinfo for hvx::uvc::UVCRuntimeError"], ["UVC"])
        self.assertEqual(homes["vtable for hvx::uvc::details::ControlImpl"], ["UVC"])
        self.assertEqual(homes["vtable for hvx::video::CaptureSource"], ["VideoCore"])
        self.assertEqual({s: h for s, h in homes.items() if len(h) > 1}, {})

    def test_only_the_marked_interface_is_exported(self):
        for name in NEEDED:
            symbols = exported(name)
            self.assertEqual([s for s in symbols if "(anonymous namespace)" in s and "hvx" in s], [], name)
            # The static platform helpers linked into a library stay inside it.
            self.assertEqual([s for s in symbols if s.startswith("hvx::platform::")], [], name)
        self.assertIn("hvx_print_current_stacktrace_error", exported("Core"))

    def test_the_api_library_exports_its_contract(self):
        symbols = set(exported("API"))
        for symbol in [
            "hvx::keen_frame::BuildVersion()",
            "hvx::keen_frame::ToString[abi:cxx11](hvx::keen_frame::ExecutionMode)",
            "hvx::keen_frame::ToString[abi:cxx11](hvx::keen_frame::PersonCounterState)",
            "hvx::keen_frame::ToString[abi:cxx11](hvx::keen_frame::GridViewGroupingPreset)",
            "hvx::keen_frame::ToString[abi:cxx11](hvx::keen_frame::Version const&)",
            "hvx::keen_frame::ToString[abi:cxx11](hvx::keen_frame::RoomZoneConfig const&)",
            "hvx::keen_frame::ExternalDataProducer::SendExternalCameraData(std::basic_string_view<char, std::char_traits<char> >, std::span<unsigned char const, 18446744073709551615ul>)",
            "hvx::image::PtzCameraFrameGetter::GetCurrentFrame(hvx::image::AllocatableFrame&, hvx::PTZ&)",
            "hvx::image::MakeFixedPositionCameraFrameGetter(std::shared_ptr<hvx::image::IOnDemandFrameGetter>, hvx::PTZ)",
            "hvx::image::MakeFixedPositionCameraFrameGetter(std::shared_ptr<hvx::image::CameraFrameGetter>, hvx::PTZ)",
            "hvx::keen_frame::grid_tile::ToString[abi:cxx11](hvx::keen_frame::grid_tile::StreamSource)",
            "hvx::keen_frame::grid_tile::ToString[abi:cxx11](hvx::keen_frame::grid_tile::SubtilesDestinationLayout)",
            "hvx::keen_frame::grid_tile::ToString[abi:cxx11](hvx::keen_frame::grid_tile::TileInfo const&)",
            "hvx::keen_frame::ToJSON(std::__cxx11::basic_ostringstream<char, std::char_traits<char>, std::allocator<char> >&, hvx::keen_frame::GridViewScene const&)",
            "hvx::keen_frame::AnythingChanged(hvx::keen_frame::GridViewScene const&, hvx::keen_frame::GridViewScene const&)",
            "hvx::keen_frame::MetaInformationChanged(hvx::keen_frame::GridViewScene const&, hvx::keen_frame::GridViewScene const&)",
            "hvx::keen_frame::LayoutInformationChanged(hvx::keen_frame::GridViewScene const&, hvx::keen_frame::GridViewScene const&)",
            "hvx::keen_frame::GeometryInformationChanged(hvx::keen_frame::GridViewScene const&, hvx::keen_frame::GridViewScene const&)",
            "hvx::keen_frame::ScaleSceneTo(hvx::keen_frame::GridViewScene&, hvx::Size, hvx::Size)",
            "hvx::keen_frame::NormalizeRectsFor(hvx::keen_frame::SceneInfo&)",
            "hvx::keen_frame::grid_view::ToJSON(std::__cxx11::basic_ostringstream<char, std::char_traits<char>, std::allocator<char> >&, hvx::keen_frame::grid_view::GridViewScene const&)",
            "hvx::keen_frame::grid_view::FromJson(std::basic_string_view<char, std::char_traits<char> >)",
            "hvx::keen_frame::grid_view::ToString[abi:cxx11](hvx::keen_frame::grid_view::TileInfo const&)",
            "hvx::keen_frame::grid_view::ToString[abi:cxx11](hvx::keen_frame::grid_view::StreamSource const&)",
            "hvx::keen_frame::grid_view::StreamInfo::person(unsigned long) const",
            "hvx::keen_frame::grid_view::AnythingChanged(hvx::keen_frame::grid_view::GridViewScene const&, hvx::keen_frame::grid_view::GridViewScene const&)",
            "hvx::keen_frame::grid_view::MetaInformationChanged(std::span<hvx::keen_frame::grid_view::Person const, 18446744073709551615ul>, std::span<hvx::keen_frame::grid_view::Person const, 18446744073709551615ul>)",
            "hvx::keen_frame::grid_view::GeometryInformationChanged(hvx::keen_frame::grid_view::GridViewScene const&, hvx::keen_frame::grid_view::GridViewScene const&)",
            "hvx::keen_frame::grid_view::ScaleSceneTo(hvx::keen_frame::grid_view::GridViewScene&, hvx::keen_frame::grid_view::StreamSource const&, hvx::Size)",
            "hvx::keen_frame::grid_view::NormalizeRectsFor(hvx::keen_frame::grid_view::GridViewScene&)",
            "hvx::keen_frame::grid_view::StreamInfo::try_person(unsigned long) const",
            "vtable for hvx::keen_frame::MainstreamControl",
            "vtable for hvx::keen_frame::NotificationReceiver",
            "vtable for hvx::image::PtzCameraFrameGetter",
            "vtable for hvx::image::CameraFrameGetterProxy",
        ]:
            self.assertIn(symbol, symbols)
        self.assertEqual([s for s in symbols if "rapidjson" in s or s.startswith("fmt::") or "ToValue" in s], [])
        self.assertEqual([s for s in symbols if "TryFromJson" in s and "grid_view" in s], [])
        self.assertEqual([s for s in symbols if "FixedPositionCameraFrameGetter" in s and "Make" not in s], [])
        # The equalities and the texts of a tile's parts serve the library only.
        self.assertEqual([s for s in symbols if "operator==" in s or "TolerantlyEqual" in s or "ScaleStreamTo" in s], [])
        self.assertNotIn("hvx::keen_frame::grid_tile::ToString[abi:cxx11](hvx::keen_frame::grid_tile::Person const&)", symbols)


if __name__ == "__main__":
    unittest.main()
