// The master endpoints' desktop queries answered by the platform layer.
#pragma once

#include "agent/core/master/platform_queries.h"

namespace hvx::master {

platform_queries system_platform_queries();

}  // namespace hvx::master
