// Stand-in for the foundation's feature-flag lookup until common/util is merged; tests set
// flags through set_interim_flag.
#pragma once

#include <string>

namespace hvx::features {

bool get_bool(const std::string& name, bool default_value);

void set_interim_flag(const std::string& name, bool value);
void clear_interim_flags();

}  // namespace hvx::features
