// The UVC library's test helpers (descriptor builders, the bound fake camera, the log
// recorder), built into this test program as well so that both share one copy.
#include "agent/devices/rerazu/uvc/tests/test_support.cpp"
