// The model table of the supported cameras.
#include "hvx/keen_frame/fennrick/fennrick_models.hpp"

namespace hvx::keen_frame::fennrick {

const std::vector<ModelRow>& ModelTable() {
  static const std::vector<ModelRow> rows{
      {0x01f0, ModelClass::HomeH1}, {0x01f1, ModelClass::HomeH2},
      // Juniper, Juniper B, Juniper Mini, Juniper 4K, Juniper 4K B, Juniper 4K Pro.
      {0x0150, ModelClass::Quiet},  {0x0151, ModelClass::Quiet}, {0x0152, ModelClass::Quiet},
      {0x0153, ModelClass::Quiet},  {0x0154, ModelClass::Quiet}, {0x0155, ModelClass::Quiet},
  };
  return rows;
}

ModelClass ClassOf(UsbId id) {
  if (id.vendor_id != FennrickVendorId) return ModelClass::Unknown;
  for (const auto& row : ModelTable())
    if (row.product_id == id.product_id) return row.model_class;
  return ModelClass::Unknown;
}

bool HasHomeControl(UsbId id) {
  auto c = ClassOf(id);
  return c == ModelClass::HomeH1 || c == ModelClass::HomeH2;
}

bool HasRelativePanTilt(UsbId id) { return ClassOf(id) == ModelClass::HomeH2; }

std::uint16_t HidUsagePage(UsbId id) {
  switch (ClassOf(id)) {
    case ModelClass::HomeH2: return 0xFF90;
    case ModelClass::Unknown: return 0;
    default: return 0xFF00;
  }
}

std::uint16_t HidUsage(UsbId id) {
  auto c = ClassOf(id);
  return c == ModelClass::HomeH1 || c == ModelClass::Quiet ? 1 : 0;
}

}  // namespace hvx::keen_frame::fennrick
