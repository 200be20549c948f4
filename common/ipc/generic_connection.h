// The connection handle lives with the transports; this name stays for the
// router's headers that use it.
#pragma once

#include "common/ipc/transport/generic_connection.h"
