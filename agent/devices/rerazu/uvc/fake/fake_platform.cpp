// The recording test platform.
#include "uvc/fake/fake_platform.h"

#include <algorithm>

#include "uvc/descriptor.h"

namespace hvx::devices::uvc {

// Stands in for a USB camera: tests load answers and failures into a table keyed by request, unit
// and selector, and control_transfer looks each request up there. Both answer and fail overwrite
// the entry for their key, so the latest call wins. Each transfer is appended to sent, whatever
// its outcome.
fake_platform_impl::fake_platform_impl() : usb_control_platform("hvx.uvc.util.platform_impl.fake") {}

void fake_platform_impl::answer(requests code, std::uint8_t unit_id, std::uint8_t selector, bytes data) {
  table_[key{code, unit_id, selector}] = entry{std::move(data), transfer_status::ok};
}

void fake_platform_impl::fail(requests code, std::uint8_t unit_id, std::uint8_t selector, transfer_status how) {
  table_[key{code, unit_id, selector}] = entry{{}, how};
}

bool fake_platform_impl::init(std::shared_ptr<native_handle>) {
  ++init_calls;
  connected_ = init_result;
  return init_result;
}

bool fake_platform_impl::get_topology_info(topology_info& out) {
  if (!topology_result) return false;
  descriptor::parse_control_block(control_block.data(), control_block.size(), out);
  return true;
}

transfer_result fake_platform_impl::control_transfer(control_setup const& setup, util::guid const& unit_guid,
                                                     bytes& data) {
  auto const code = static_cast<requests>(setup.request);
  // The high bytes carry the key: index 0x0300 with value 0x0200 looks up unit 3, selector 2.
  auto const unit_id = static_cast<std::uint8_t>(setup.index >> 8);
  auto const selector = static_cast<std::uint8_t>(setup.value >> 8);
  auto const found = table_.find(key{code, unit_id, selector});
  transfer_result result;
  if (code == requests::SET_CUR) {
    if (found != table_.end()) result.status = found->second.status;
    if (result.status == transfer_status::ok && keep_set_values_) answer(requests::GET_CUR, unit_id, selector, data);
  } else if (found == table_.end()) {
    result.status = transfer_status::stall;
  } else {
    result.status = found->second.status;
    if (result.status == transfer_status::ok) {
      // Zeroed first so that an answer shorter than the buffer is followed by zeros, not by the
      // caller's old bytes.
      std::fill(data.begin(), data.end(), 0);
      std::copy_n(found->second.data.begin(), std::min(data.size(), found->second.data.size()), data.begin());
    }
  }
  if (result.status == transfer_status::error) result.code = -1;
  // Recorded last so that data already holds a GET's answer; after a stall or error it holds the
  // caller's buffer unchanged.
  sent.push_back(recorded_request{code, unit_guid, unit_id, selector, setup, data});
  return result;
}

}  // namespace hvx::devices::uvc
