// One accepted connection of a server port: the handle that the transports
// report and that the API server and the subscription table keep (weakly).
// It is defined once, beside the router's users of it.
#pragma once

#include "common/ipc/generic_connection.h"
