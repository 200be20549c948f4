// The HID calls on Debian's hidapi (hidraw backend). hidraw opens every node shared, so the
// exclusive-open switch of other platforms has nothing to do here.
#include <hidapi/hidapi.h>

#include "hid_api.hpp"

namespace hvx::drosk {
namespace {

std::wstring text_of(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

class native_handle final : public hid_handle {
 public:
  explicit native_handle(hid_device* device) : m_device(device) {}
  ~native_handle() override { hid_close(m_device); }

  int write(const std::uint8_t* data, std::size_t length) override { return hid_write(m_device, data, length); }
  int get_input_report(std::uint8_t* data, std::size_t length) override {
    return hid_get_input_report(m_device, data, length);
  }
  int read_timeout(std::uint8_t* data, std::size_t length, int milliseconds) override {
    return hid_read_timeout(m_device, data, length, milliseconds);
  }
  std::wstring error() override { return text_of(hid_error(m_device)); }

 private:
  hid_device* m_device;
};

class native_api final : public hid_api {
 public:
  int init() override { return hid_init(); }
  int exit() override { return hid_exit(); }

  std::vector<hid_entry> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override {
    std::vector<hid_entry> entries;
    hid_device_info* list = hid_enumerate(vendor_id, product_id);
    for (hid_device_info* i = list; i; i = i->next) {
      hid_entry e;
      e.path = i->path ? i->path : "";
      e.vendor_id = i->vendor_id;
      e.product_id = i->product_id;
      e.serial_number = text_of(i->serial_number);
      e.usage_page = i->usage_page;
      e.usage = i->usage;
      entries.push_back(std::move(e));
    }
    hid_free_enumeration(list);
    return entries;
  }

  std::unique_ptr<hid_handle> open_path(const std::string& path) override {
    hid_device* device = hid_open_path(path.c_str());
    if (!device) return nullptr;
    return std::make_unique<native_handle>(device);
  }

  std::wstring error() override { return text_of(hid_error(nullptr)); }
};

}  // namespace

std::unique_ptr<hid_api> make_native_hid_api() { return std::make_unique<native_api>(); }

}  // namespace hvx::drosk
