// The routines around crash files: the copy of a crashed provider role's log that its
// report takes along, the tests for files an event may carry, crash folders with their
// permissions, emptying a folder of unmanaged dumps, and attaching the process to the
// suite's crash handler.
#pragma once

#include <filesystem>
#include <string>

#include "agent/updates/crash/crash_projects.h"
#include "platform/crash/crash_client.h"

namespace hvx::sentry {

inline constexpr const char* crash_handler_service = hvx::platform::crash::handler_service;

// Copies the role's log (the integration, glarion or radial log of the user's data folder)
// beside it as "<log name>Sentry.log".
void preserve_crash_log(project_type type);

// An existing regular file.
bool is_valid_file(const std::filesystem::path& path);
// A valid file whose extension is exactly ".dmp".
bool is_minidump(const std::filesystem::path& path);
// Creates the folder when missing and adds 0755 to it (and to its parent when asked).
bool ensure_directory(const std::filesystem::path& path, bool add_permissions, bool also_parent);
// Removes everything in the folder; the first failure ends the work.
void delete_unmanaged_crashdumps(const std::filesystem::path& folder);
// From now on the process's crashes go to the crash handler, when one answers.
void attach_crash_handler();

}  // namespace hvx::sentry
