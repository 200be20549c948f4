// Tarsk firmware files and the records inside them: the first byte picks the reader (the file
// reader, a full flash image of the input padded with erased bytes, the MP and customer
// records, a file-system table, an optional-information block, the checksum routines, the
// length alignment); the rest is its input. Every failure must be a ZVError. Each input runs
// in a folder that no longer exists, so that the library log, which goes to the current folder,
// writes nothing; the fuzzer's own files stay where it was started.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_input.h"
#include "tarsk/cust_image.hpp"
#include "tarsk/file_system_table.hpp"
#include "tarsk/image_struct.hpp"
#include "tarsk/image_writers.hpp"
#include "tarsk/mp_struct.hpp"
#include "tarsk/optional_information.hpp"
#include "tarsk/read_image_file.hpp"

namespace {

int gone_folder = -1;

template <typename F>
void tolerant(F f) {
  try {
    f();
  } catch (const tarsk::ZVError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "fuzz-tarsk-XXXXXX").string();
  if (!ec && ::mkdtemp(pattern.data())) {
    gone_folder = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::rmdir(pattern.c_str());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (gone_folder >= 0 && ::fchdir(gone_folder) != 0) return 0;
  hvx::fuzz::input in(data, size);
  const std::uint8_t pick = in.byte();
  const std::uint8_t argument = in.byte();
  const tarsk::Bytes rest = in.rest();
  switch (pick % 8) {
    case 0: tolerant([&] { tarsk::ReadImageFile(rest, false); }); break;
    case 1: {
      tarsk::Bytes flash(0x100000, 0xFF);
      std::copy(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::min(rest.size(), flash.size())), flash.begin());
      tolerant([&] { tarsk::ReadImageFile(flash, false); });
      break;
    }
    case 2: tolerant([&] { tarsk::MP_Struct mp(rest); mp.write_records({}); }); break;
    case 3:
      tolerant([&] { tarsk::Cust_Image::channel_text(rest); });
      tolerant([&] { tarsk::Cust_Image::device_name(rest); });
      break;
    case 4: tolerant([&] { tarsk::FileSystemTable table(rest, argument); }); break;
    case 5: tolerant([&] { tarsk::OptionalInformation info(rest); info.to_bytes(); }); break;
    case 6:
      tarsk::ImageStruct::code_image_crc(rest, argument & 1, argument & 2);
      tarsk::ImageStruct::check_data_image_crc(rest);
      break;
    case 7: tolerant([&] { tarsk::ImageLenFourByteAlignment::align_image(rest); }); break;
  }
  if (here >= 0) {
    if (::fchdir(here) != 0) std::abort();
    ::close(here);
  }
  return 0;
}
