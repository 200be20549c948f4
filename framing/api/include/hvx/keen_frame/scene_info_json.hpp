// The JSON form of a first-model grid view, pretty-printed, for logs and for hosts that pass the
// grid view on as text. The library reads this form nowhere.
#pragma once

#include <sstream>

#include "hvx/core/export.hpp"
#include "hvx/keen_frame/scene_info.hpp"

namespace hvx::keen_frame {

// Appends the whole document to `out`, or throws hvx::RuntimeErrorWithStackTrace "Can't write
// non-finite float to JSON" for a NaN or infinite float and appends nothing.
HVX_API void ToJSON(std::ostringstream& out, const GridViewScene& view);

}  // namespace hvx::keen_frame
