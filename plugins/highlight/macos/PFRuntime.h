// The library's own main thread: it runs the main queue, owns the overlay
// windows' X connection, the graphics context and the controller objects.
// Started by the first glarion_init with the X11 backends (when no desktop
// is installed yet, as tests do), it runs until the process ends, also
// after glarion_deinit and the library's unloading.
#pragma once

namespace hvx::highlights {

// Starts the main thread and installs the desktop unless one is installed.
void PFEnsureRuntime();

}  // namespace hvx::highlights
