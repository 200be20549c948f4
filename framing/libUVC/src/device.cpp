// Cameras on this system: capture nodes of the capture layer joined to their USB devices through
// the unique id, opened lazily into a capture and a control.
#include "hvx/uvc/device.hpp"

#include <cctype>
#include <cstdio>
#include <optional>

#include "hvx/core/logger.hpp"
#include "hvx/uvc/control_linux.hpp"
#include "hvx/uvc/emulated_device.hpp"
#include "hvx/uvc/unique_id.hpp"
#include "hvx/uvc/v4l2_capture.hpp"
#include "platform/capture/video_device.hpp"
#include "platform/usb/usb_service.hpp"

namespace hvx::uvc {
namespace {

namespace capture = platform::capture;

// A DeviceInfo with what opening the camera needs: its capture node and its USB device.
struct DeviceInfoEx {
  DeviceInfo info;
  std::optional<capture::video_node> node;
  std::optional<platform::usb::usb_device> usb;
};

// A key that is missing or not an integer reads as 0 instead of throwing, so one incomplete USB
// record doesn't break the search.
std::uint32_t IntegerProperty(const nlohmann::json& p, const char* key) {
  auto it = p.find(key);
  return it != p.end() && it->is_number_integer() ? it->get<std::uint32_t>() : 0;
}

// Names the record after the node and joins it to the USB device its unique id names.
void FillDeviceInfo(DeviceInfoEx& record, const capture::video_node& node) {
  // Starting from an empty record matters because the enumerator reuses one. Each early return
  // below then leaves the USB device, USB id and serial number unset, while node, unique id and
  // name are filled.
  record = DeviceInfoEx{};
  record.node = node;
  record.info.unique_id = UniqueIdOf(node);
  record.info.name = node.card;
  const std::string& id = record.info.unique_id;
  // Ids of the "v4l2:" form stop here. The length test leaves at least one location digit in front
  // of the 8 vendor and product digits.
  if (id.size() <= 10 || id.compare(0, 2, "0x") != 0) return;
  for (std::size_t i = 2; i < id.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(id[i]))) return;
  // Fields are cut from the end of the text. "0x0000000112345678" gives product 0x5678, vendor
  // 0x1234 and location 1.
  const auto product = static_cast<std::uint16_t>(std::stoul(id.substr(id.size() - 4), nullptr, 16));
  const auto vendor = static_cast<std::uint16_t>(std::stoul(id.substr(id.size() - 8, 4), nullptr, 16));
  const long long location = std::stoll(id.substr(2, id.size() - 10), nullptr, 16);  // out_of_range passes on
  auto service = platform::usb::shared_usb_service();
  if (!service) return;
  for (platform::usb::usb_device& usb : service->devices()) {
    const auto& p = usb.node.properties;
    // All three must agree; the location is what tells two cameras of the same model apart.
    if (static_cast<std::uint16_t>(IntegerProperty(p, "idVendor")) != vendor ||
        static_cast<std::uint16_t>(IntegerProperty(p, "idProduct")) != product ||
        IntegerProperty(p, "locationID") != static_cast<std::uint32_t>(location)) {
      continue;
    }
    record.info.usb_id = {vendor, product};
    if (auto serial = p.find("kUSBSerialNumberString"); serial != p.end() && serial->is_string()) {
      record.info.serial_number = serial->get<std::string>();
    }
    // Moved last, because p refers to the properties inside this same object and the serial number
    // is read through it.
    record.usb = std::move(usb);
    return;
  }
}

// Goes through the service's nodes on each call and compares freshly built ids. No service and no
// matching node end in the same exception.
DeviceInfoEx OpenInfo(const std::string& unique_id) {
  auto service = capture::shared_video_service();
  if (service) {
    for (const capture::video_node& node : service->nodes()) {
      if (UniqueIdOf(node) != unique_id) continue;
      DeviceInfoEx record;
      FillDeviceInfo(record, node);
      return record;
    }
  }
  throw RuntimeErrorWithStackTrace("uvc::Device: not device found with ID: " + unique_id);
}

class LinuxDevice final : public Device::Impl {
 public:
  explicit LinuxDevice(DeviceInfoEx record) : record_(std::move(record)) {}
  ~LinuxDevice() override {
    // The control goes before the capture, the same order that the reverse of the member
    // declarations would give.
    control_.reset();
    capture_.reset();
  }

  const DeviceInfo& GetInfo() const override { return record_.info; }

  Capture& GetCapture() override {
    // The node is dereferenced unchecked: OpenInfo fills it and OpenCurrent tests it before a
    // LinuxDevice is made. If the constructor throws, the pointer stays null and the next call
    // tries again.
    if (!capture_) capture_ = std::make_unique<V4L2Capture>(*record_.node);
    return *capture_;
  }

  Control& GetControl() override {
    // Without a USB device this passes null and the constructor throws, so such a camera can still
    // capture but has no control.
    if (!control_) control_ = std::make_unique<ControlLinux>(record_.usb ? &*record_.usb : nullptr);
    return *control_;
  }

 private:
  DeviceInfoEx record_;
  std::unique_ptr<V4L2Capture> capture_;
  std::unique_ptr<ControlLinux> control_;
};

}  // namespace

std::shared_ptr<capture::video_service> VideoService() { return capture::shared_video_service(); }

std::string UniqueIdOf(const capture::video_node& node) {
  if (!node.usb) return "v4l2:" + node.bus_info;
  // "0x", 8 location digits, 4 vendor digits, 4 product digits and the terminating zero make 19.
  // FillDeviceInfo takes this layout apart again, so the two must change together.
  char text[19];
  std::snprintf(text, sizeof text, "0x%08x%04x%04x", node.location_id, node.vendor_id, node.product_id);
  return text;
}

Capture::~Capture() = default;
Device::Impl::~Impl() = default;

Device::Device(const std::string& unique_id) : impl_(OpenImpl(unique_id)) {}

std::unique_ptr<Device::Impl> Device::OpenImpl(const std::string& unique_id) {
  return std::make_unique<LinuxDevice>(OpenInfo(unique_id));
}
Device::Device(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Device::Device(Device&& other) noexcept = default;
Device& Device::operator=(Device&& other) noexcept = default;
Device::~Device() = default;

// No real camera is looked for: the result is an emulated device under the given id, with three
// formats, two sizes and one fill colour.
Device Device::OpenOptionallyPresentDevice(const std::string& unique_id) {
  HVX_LOG_WARNING() << "uvc::Device: Darwin backend doesn't support Optionally Present Devices yet, using dummy "
                       "implementation";
  auto emulated = std::make_unique<EmulatedDeviceImpl>(unique_id);
  emulated->SetSupportedFormats({image::ColorFormat::YUV420, image::ColorFormat::YUYV, image::ColorFormat::NV12},
                                {{1920, 1080}, {1280, 720}});
  emulated->SetFillColor(Color(ColorYUV{100, 128, 128}));
  return Device(std::move(emulated));
}

// The node list is a snapshot taken at construction, so cameras that arrive later need a new
// enumerator. Without a service the list is empty and Next returns null at once.
class DeviceEnumerator::Impl {
 public:
  Impl() {
    auto service = capture::shared_video_service();
    if (service) nodes = service->nodes();
  }
  std::vector<capture::video_node> nodes;
  std::size_t next = 0;
  DeviceInfoEx current;
};

DeviceEnumerator::DeviceEnumerator() : impl_(std::make_unique<Impl>()) {}
DeviceEnumerator::~DeviceEnumerator() = default;

const DeviceInfo* DeviceEnumerator::Next() {
  if (impl_->next >= impl_->nodes.size()) return nullptr;
  // The index advances before the record is filled, so an exception in there doesn't bring the
  // same node up again. The pointer returned below refers to the shared record, which the
  // following Next or OpenCurrent overwrites.
  FillDeviceInfo(impl_->current, impl_->nodes[impl_->next++]);
  return &impl_->current.info;
}

Device DeviceEnumerator::OpenCurrent() {
  // There is no current node before the first Next or after an earlier OpenCurrent.
  if (!impl_->current.node) throw LogicErrorWithStackTrace("uvc::DeviceEnumerator: No valid current device to open");
  DeviceInfoEx record = std::move(impl_->current);
  // Moving from an optional leaves it engaged, so without this reset a second call would pass the
  // check above with a hollowed-out node.
  impl_->current = DeviceInfoEx{};
  return Device(std::make_unique<LinuxDevice>(std::move(record)));
}

namespace {

struct UvcDeviceWithFrameGetter {
  // Members are initialised in declaration order, so the device must stay declared first: the
  // getter is built on the capture of the member, not of the parameter already moved from.
  explicit UvcDeviceWithFrameGetter(Device d) : device(std::move(d)), getter(device.capture()) {}
  Device device;
  video::OnDemandFrameGetter getter;  // destroyed before the device
};

// Same arrangement for a device that others may hold too; the shared pointer keeps it alive at
// least as long as the getter.
struct SharedUvcDeviceWithFrameGetter {
  explicit SharedUvcDeviceWithFrameGetter(std::shared_ptr<Device> d) : device(std::move(d)), getter(device->capture()) {}
  std::shared_ptr<Device> device;
  video::OnDemandFrameGetter getter;
};

}  // namespace

std::shared_ptr<video::OnDemandFrameGetter> OnDemandFrameGetter::CreateSharedFromCamera(Device device) {
  auto both = std::make_shared<UvcDeviceWithFrameGetter>(std::move(device));
  // The aliasing constructor returns a pointer to the getter that shares ownership of the whole
  // pair, so the camera stays open until the last copy is gone.
  return std::shared_ptr<video::OnDemandFrameGetter>(both, &both->getter);
}

std::shared_ptr<video::OnDemandFrameGetter> OnDemandFrameGetter::CreateSharedFromCamera(std::shared_ptr<Device> device) {
  // A null device gives a null getter; otherwise the constructor below would dereference it.
  if (!device) return nullptr;
  auto both = std::make_shared<SharedUvcDeviceWithFrameGetter>(std::move(device));
  return std::shared_ptr<video::OnDemandFrameGetter>(both, &both->getter);
}

}  // namespace hvx::uvc
