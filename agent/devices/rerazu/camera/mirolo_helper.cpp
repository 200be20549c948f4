// The sensor-chip library bound by name at run time, and the search for the chip of one
// arriving camera.
#include "agent/devices/rerazu/camera/mirolo_helper.h"

#include <dlfcn.h>

#include <array>
#include <cstring>

#include "common/util/log.h"
#include "common/util/paths.h"
#include "detection/native_id.hpp"
#include "sensoruvc.h"

namespace hvx::devices {

namespace {

// Where the chip keeps its information block, how long reading it may take, and the byte
// whose bit 1 tells the chip variant (clear: Pelcan).
constexpr int info_block_address = 0x20000;
constexpr int info_block_timeout_ms = 5000;
constexpr int variant_address = 0xFEA7;
constexpr std::uint8_t mirolo_variant_bit = 0x02;
constexpr std::size_t info_text_size = SENSORUVC_INFO_TEXT;

}  // namespace

std::mutex& mirolo_library_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The macOS name of the helper; the library is any shared object with the nine names.
class mirolo_helper_osx : public mirolo_helper, private hvx::util::non_copyable {
 public:
  mirolo_helper_osx() = default;
  ~mirolo_helper_osx() override { unload(); }

  bool query(int vendor_id, int product_id, const std::string& native_id, mirolo_chip_info& out) override;

 private:
  // The library's own declarations give the entry points their types.
  using initialize_fn = decltype(&::Initialize_RealtekCamera);
  using uninitialize_fn = decltype(&::UnInitialize_RealtekCamera);
  using open_fn = decltype(&::DEV_Open);
  using get_count_fn = decltype(&::DEV_GetCount);
  using close_fn = decltype(&::DEV_Close);
  using get_dev_id_fn = decltype(&::DEV_GetDevID);
  using get_mirolo_info_fn = decltype(&::DEV_GetMiroloInfo);
  using get_location_id_fn = decltype(&::DEV_GetLocationID);
  using read_mem_fn = decltype(&::DEV_ReadMem);

  bool load();
  void unload();
  template <class Function>
  bool bind(Function& slot, const char* name);
  bool search(int vendor_id, int product_id, const std::string& native_id, mirolo_chip_info& out);

  void* library_ = nullptr;
  initialize_fn initialize_ = nullptr;
  uninitialize_fn uninitialize_ = nullptr;
  open_fn open_ = nullptr;
  get_count_fn get_count_ = nullptr;
  close_fn close_ = nullptr;
  get_dev_id_fn get_dev_id_ = nullptr;
  get_mirolo_info_fn get_mirolo_info_ = nullptr;
  get_location_id_fn get_location_id_ = nullptr;
  read_mem_fn read_mem_ = nullptr;
};

template <class Function>
bool mirolo_helper_osx::bind(Function& slot, const char* name) {
  slot = reinterpret_cast<Function>(::dlsym(library_, name));
  if (slot == nullptr) hvx::util::log_error("[Mirolo] missing [%s] in the sensor library\n", name);
  return slot != nullptr;
}

bool mirolo_helper_osx::load() {
  if (library_ != nullptr) return true;
  const auto file = hvx::util::paths::app_executables_folder() / sensor_library_file_name;
  library_ = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library_ == nullptr) {
    const char* why = ::dlerror();
    hvx::util::log_error("[Mirolo] cannot load [%s]: %s\n", file.c_str(), why ? why : "unknown error");
    return false;
  }
  const bool bound = bind(initialize_, "Initialize_RealtekCamera") && bind(uninitialize_, "UnInitialize_RealtekCamera") &&
                     bind(open_, "DEV_Open") && bind(get_count_, "DEV_GetCount") && bind(close_, "DEV_Close") &&
                     bind(get_dev_id_, "DEV_GetDevID") && bind(get_mirolo_info_, "DEV_GetMiroloInfo") &&
                     bind(get_location_id_, "DEV_GetLocationID") && bind(read_mem_, "DEV_ReadMem");
  if (!bound) unload();
  return bound;
}

void mirolo_helper_osx::unload() {
  initialize_ = nullptr;
  uninitialize_ = nullptr;
  open_ = nullptr;
  get_count_ = nullptr;
  close_ = nullptr;
  get_dev_id_ = nullptr;
  get_mirolo_info_ = nullptr;
  get_location_id_ = nullptr;
  read_mem_ = nullptr;
  if (library_ != nullptr) ::dlclose(library_);
  library_ = nullptr;
}

bool mirolo_helper_osx::query(int vendor_id, int product_id, const std::string& native_id, mirolo_chip_info& out) {
  if (!load()) return false;
  std::lock_guard guard(mirolo_library_mutex());
  if (initialize_() != 0) return false;
  const bool found = search(vendor_id, product_id, native_id, out);
  uninitialize_();
  return found;
}

bool mirolo_helper_osx::search(int vendor_id, int product_id, const std::string& native_id, mirolo_chip_info& out) {
  int count = 0;
  void** list = nullptr;  // the library's own array
  if (get_count_(&count, &list) != 0 || count < 1) return false;
  for (int index = 0; index < count; ++index) {
    if (open_(index) != 0) continue;
    std::uint32_t location = 0;
    if (get_location_id_(index, &location) != 0 ||
        device_detection::get_native_id(vendor_id, product_id, static_cast<std::int32_t>(location), -1, -1) !=
            native_id) {
      close_(index);
      continue;
    }
    std::uint16_t vid = 0, pid = 0, third = 0;
    if (get_dev_id_(index, &vid, &pid, &third) != 0 || vid != vendor_id || pid != product_id) {
      close_(index);
      continue;
    }
    std::uint16_t normal_vid = 0, normal_pid = 0;
    std::uint8_t color = 0;
    std::array<char, info_text_size> first{}, second{}, serial{};
    std::uint8_t variant = 0;
    if (get_mirolo_info_(index, &normal_vid, &normal_pid, &color, first.data(), second.data(), serial.data(),
                         info_block_address, info_block_timeout_ms) != 0 ||
        read_mem_(index, variant_address, &variant, 1) != 0) {
      close_(index);
      continue;
    }
    close_(index);
    out.vendor_id = normal_vid;
    out.product_id = normal_pid;
    out.color_code = color;
    out.serial_number.assign(serial.data(), ::strnlen(serial.data(), serial.size()));
    out.is_pelcan = (variant & mirolo_variant_bit) == 0;
    return true;
  }
  return false;
}

std::unique_ptr<mirolo_helper> make_mirolo_helper() { return std::make_unique<mirolo_helper_osx>(); }

}  // namespace hvx::devices
