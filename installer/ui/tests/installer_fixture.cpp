// Test support; see installer_fixture.h.
#include "installer/ui/tests/installer_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "common/testing/cadro_root_test.h"
#include "installer/core/tests/log_fixture.h"

namespace hvx::installer::testing {

namespace {

// Cadro.tgz and Cadro.sha256 into Resources/Applications.
const char* const make_payload = R"PY(
import hashlib, io, os, sys, tarfile
out, record, truncate, blob = sys.argv[1], sys.argv[2], sys.argv[3] == "1", int(sys.argv[4])
files = {
  "Cadro.app/Contents/Info.plist": (0o644, b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
      b'<key>CFBundleIdentifier</key><string>com.harvenix.didavoza</string>'
      b'<key>CFBundleExecutable</key><string>Cadro</string>'
      b'<key>CFBundleVersion</key><string>9.0</string></dict></plist>\n'),
  "Cadro.app/Contents/MacOS/Cadro": (0o755, ("#!/bin/sh\nprintf '%%s|' \"$#\" \"$@\" > '%s.tmp'; id -u >> '%s.tmp';"
      " printf '%%s' \"$DISPLAY\" >> '%s.tmp'; mv '%s.tmp' '%s'\n" % ((record,) * 5)).encode()),
  "Cadro.app/Contents/MacOS/CadroUpdater": (0o755, open("/bin/sleep", "rb").read()),
  "Cadro.app/Contents/Resources/notes.txt": (0o664, b"new\n"),
}
if blob: files["Cadro.app/Contents/Resources/blob.bin"] = (0o644, os.urandom(blob))
buffer = io.BytesIO()
with tarfile.open(fileobj=buffer, mode="w:gz") as tar:
  for folder in ["Cadro.app", "Cadro.app/Contents", "Cadro.app/Contents/MacOS", "Cadro.app/Contents/Resources"]:
    info = tarfile.TarInfo(folder); info.type = tarfile.DIRTYPE; info.mode = 0o755; info.uid = info.gid = 1000
    tar.addfile(info)
  for name, (mode, data) in files.items():
    info = tarfile.TarInfo(name); info.size = len(data); info.mode = mode; info.uid = info.gid = 1000
    tar.addfile(info, io.BytesIO(data))
data = buffer.getvalue()
if truncate: data = data[: len(data) // 2]
os.makedirs(os.path.join(out, "Applications"), exist_ok=True)
open(os.path.join(out, "Applications", "Cadro.tgz"), "wb").write(data)
with open(os.path.join(out, "Applications", "Cadro.sha256"), "w") as listing:
  for name, (mode, data) in sorted(files.items()):
    listing.write("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name))
)PY";

}  // namespace

// Builds in the order its steps need: the copied installer bundle first, then the helper and the
// payload inside it, and last the list of parts, which the bundled helper itself makes from the
// filled Resources folder. The folder must not hold a CadroInstaller.app yet, since the copy
// throws on files that exist.
std::filesystem::path make_update_bundle(const std::filesystem::path& folder, const std::filesystem::path& helper,
                                         const std::filesystem::path& record, const update_payload& payload) {
  std::string const source = CADRO_SOURCE_DIR;
  bundle_resources resources;
  resources.scripts["application-scripts/preinstall"] = hvx::testing::read_file(source + "/installer/scripts/preinstall");
  resources.scripts["analytics-scripts/preinstall"] =
      hvx::testing::read_file(source + "/installer/scripts/analytics-preinstall");
  // A test can put its own script here; an empty one means the checkout's.
  resources.scripts["application-scripts/postinstall"] =
      payload.postinstall.empty() ? hvx::testing::read_file(source + "/installer/scripts/postinstall")
                                  : payload.postinstall;
  resources.files["systemd/system/cadro-updater.service"] =
      hvx::testing::read_file(source + "/installer/systemd/system/cadro-updater.service");
  resources.files["systemd/user/cadro-agent.service"] =
      hvx::testing::read_file(source + "/installer/systemd/user/cadro-agent.service");
  // resources.payload stays empty, so no archive is packed here; the Python script writes
  // Cadro.tgz further down.
  auto const bundle = make_installer_bundle(folder, resources);
  auto const res = bundle / "Contents" / "Resources";
  std::filesystem::copy_file(helper, res / "cadro-install-helper");
  auto const script = folder / "make_payload.py";
  hvx::testing::write_file(script, make_payload);
  // The truncation halves the finished gzip bytes, while Cadro.sha256 still lists every file of
  // the uncut payload. blob.bin is random, so it does not compress, and it comes last in the
  // archive: with a blob of 2 MiB that outweighs the rest, the cut falls inside it and the small
  // files before it still unpack.
  auto const made = hvx::testing::run_command("/usr/bin/python3 '" + script.string() + "' '" + res.string() + "' '" +
                                              record.string() + "' " + (payload.truncated ? "1" : "0") + " " +
                                              std::to_string(payload.blob) + " 2>&1");
  // EXPECT, as ASSERT cannot be used in a function that returns a value: after a failure the path
  // is returned all the same.
  EXPECT_EQ(made.status, 0) << made.output;
  std::filesystem::remove(script);
  // The list of the parts the image carries beside its payload, as the image script writes it.
  auto const listed = hvx::testing::run_command("'" + (res / "cadro-install-helper").string() + "' parts '" +
                                                res.string() + "' > '" + (res / "parts.sha256").string() + "'");
  EXPECT_EQ(listed.status, 0) << listed.output;
  return bundle;
}

// Names only, not contents. tar ends a folder's name with a slash, which goes so that the set
// compares equal to installed_tree's: "Cadro.app/Contents/" becomes "Cadro.app/Contents".
std::set<std::string> archive_tree(const std::filesystem::path& bundle) {
  auto const archive = bundle / "Contents" / "Resources" / "Applications" / "Cadro.tgz";
  std::set<std::string> listed;
  std::istringstream names(hvx::testing::run_command("tar tzf '" + archive.string() + "'").output);
  for (std::string name; std::getline(names, name);) {
    listed.insert(name.back() == '/' ? name.substr(0, name.size() - 1) : name);
  }
  return listed;
}

std::set<std::string> installed_tree(const std::filesystem::path& applications) {
  // The iterator does not yield the folder it starts from, so the root is put in by hand. A
  // missing suite therefore gives a set of this one name, not an empty set.
  std::set<std::string> installed{"Cadro.app"};
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(applications / "Cadro.app", ec), end; !ec && it != end;
       it.increment(ec)) {
    installed.insert(std::filesystem::relative(it->path(), applications).string());
  }
  return installed;
}

// The folder has to stand before a script runs, as the gate's shell line only creates files in it.
script_gates::script_gates(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
}

std::filesystem::path script_gates::file(const std::string& gate, const char* kind) const {
  return folder_ / (gate + "." + kind);
}

// Marks the gate as reached, then polls every 0.05 s for its open file. A gate opened beforehand
// is marked too but does not hold. There is no time limit: a gate that no one opens holds its
// script until it is killed. The paths stand in single quotes, so the folder's name must have
// none.
std::string script_gates::line(const std::string& gate) const {
  return ": > '" + file(gate, "reached").string() + "'; until [ -e '" + file(gate, "open").string() +
         "' ]; do sleep 0.05; done";
}

// Call it once for a bundle: a second call would rename the wrapper over the real script, and the
// wrapper would then run itself without end.
void script_gates::add_to(const std::filesystem::path& bundle, const std::filesystem::path& bin) const {
  auto const scripts = bundle / "Contents" / "Resources" / "application-scripts";
  for (auto const* script : {"preinstall", "postinstall"}) {
    std::filesystem::rename(scripts / script, scripts / (std::string(script) + ".real"));
  }
  // The real preinstall comes before its gate, so at "pre" its work is done; the real postinstall
  // comes after its gate, so at "post" none of its work is. Both wrappers pass on the real
  // script's status, and both need Resources as the working folder for their relative paths.
  write_script(scripts / "preinstall", "./application-scripts/preinstall.real\nstatus=$?\n" + line("pre") + "\nexit $status");
  write_script(scripts / "postinstall", line("post") + "\n./application-scripts/postinstall.real\nstatus=$?\n: > '" +
                                            (folder_ / "script.ended").string() + "'\nexit $status");
  // The wrapper is itself named tar, so it must call the real one by the path found here; by name
  // it could find itself.
  std::string real_tar = hvx::testing::run_command("command -v tar").output;
  while (!real_tar.empty() && real_tar.back() == '\n') real_tar.pop_back();
  ASSERT_FALSE(real_tar.empty());
  // Only a call of five arguments with -xvf as the fourth is gated; others go straight to the real
  // tar. The archive is piped in two halves with the gate between: of 1001 bytes, head gives 1 to
  // 500 and tail, which counts from 1, starts at 501. -z is spelled out because tar cannot rewind
  // a pipe to detect the compression. The status is that of the real tar, the pipeline's last
  // command.
  write_script(bin / "tar",
               "if [ \"$#\" -eq 5 ] && [ \"$4\" = -xvf ]; then\n"
               "  half=$(( $(stat -c %s \"$5\") / 2 ))\n"
               "  { head -c \"$half\" \"$5\"; " + line("tar") +
                   "; tail -c +\"$((half + 1))\" \"$5\"; } | '" + real_tar +
                   "' -C \"$2\" --no-same-owner -xzvf -\n"
                   "  exit $?\n"
                   "fi\n"
                   "exec '" + real_tar + "' \"$@\"");
}

// Stays true after the gate has opened, as the mark is not removed.
bool script_gates::reached(const std::string& gate) const { return std::filesystem::exists(file(gate, "reached")); }

void script_gates::open(const std::string& gate) const { hvx::testing::write_file(file(gate, "open"), ""); }

// A name that is none of the three, such as an empty one, opens them all.
void script_gates::open_all_but(const std::string& gate) const {
  for (auto const* other : {"pre", "tar", "post"}) {
    if (gate != other) open(other);
  }
}

// Written after the real postinstall whatever its status, so it tells that the script got to its
// end, not that it succeeded.
bool script_gates::script_ended() const { return std::filesystem::exists(folder_ / "script.ended"); }

std::filesystem::path installer_program(const std::filesystem::path& bundle) {
  return bundle / "Contents" / "MacOS" / "CadroInstaller";
}

// The keys of scripts and files are paths below Resources, and an entry replaces what the built
// bundle has there. A payload is the folder that holds Cadro.app, not Cadro.app itself.
std::filesystem::path make_installer_bundle(const std::filesystem::path& folder, const bundle_resources& resources) {
  auto const bundle = folder / "CadroInstaller.app";
  std::filesystem::create_directories(folder);
  std::filesystem::copy(CADRO_INSTALLER_BUNDLE, bundle, std::filesystem::copy_options::recursive);
  auto const res = bundle / "Contents" / "Resources";
  for (auto const& [name, body] : resources.scripts) write_script(res / name, body);
  for (auto const& [name, bytes] : resources.files) hvx::testing::write_file(res / name, bytes);
  if (!resources.payload.empty()) {
    std::filesystem::create_directories(res / "Applications");
    auto const made = hvx::testing::run_command("tar -C '" + resources.payload.string() + "' -czf '" +
                                                (res / "Applications" / "Cadro.tgz").string() + "' Cadro.app");
    EXPECT_EQ(made.status, 0);
  }
  // Folders another user can pass through, as an unpacked image's are.
  for (auto const& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Files keep their modes. The iterator leaves out the folder it starts from, which is why that
    // one gets its own chmod below.
    if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
  }
  ::chmod(folder.c_str(), 0755);
  ::chmod(bundle.c_str(), 0755);
  return bundle;
}

// The program records its argument count, its arguments, its user id and its DISPLAY. Started by
// uid 65534 on :5 with one empty argument it writes "1||65534", a newline and ":5". The rename at
// the end means that a test waiting for the record to exist never reads half of it. The payload's
// Cadro in make_payload writes the same format, so change both together.
void make_recording_app(const std::filesystem::path& folder, const std::filesystem::path& record,
                        const std::string& version) {
  auto const bundle = folder / "Cadro.app";
  hvx::testing::write_file(bundle / "Contents" / "Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                           "\t<key>CFBundleIdentifier</key>\n\t<string>com.harvenix.didavoza</string>\n"
                           "\t<key>CFBundleExecutable</key>\n\t<string>Cadro</string>\n"
                           "\t<key>CFBundleVersion</key>\n\t<string>" + version + "</string>\n</dict>\n</plist>\n");
  write_script(bundle / "Contents" / "MacOS" / "Cadro",
             "printf '%s|' \"$#\" \"$@\" > '" + record.string() + ".tmp'; id -u >> '" + record.string() +
                 ".tmp'; printf '%s' \"$DISPLAY\" >> '" + record.string() + ".tmp'; mv '" + record.string() +
                 ".tmp' '" + record.string() + "'");
}

// A process that is gone has no stat file, and a zombie has ended but waits for its parent: both
// count. The state is the letter two past the last parenthesis; the search runs from the end
// because a program's name may hold parentheses itself, as in "412 (a) b) Z 1".
bool has_ended(pid_t pid) {
  auto const stat = hvx::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto const close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

std::filesystem::path newest_log(const std::filesystem::path& folder) {
  std::filesystem::path newest;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto const name = it->path().filename().string();
    if (name.rfind("installer-", 0) != 0 || !name.ends_with(".log")) continue;
    // Names are compared as text, so the newest is found only while the names sort by time:
    // "installer-9.log" would beat "installer-10.log".
    if (newest.empty() || it->path().filename() > newest.filename()) newest = it->path();
  }
  return newest;
}

// Reads the newest log alone, and one line of it can give several messages. Without a log the
// result is empty, just as for a log with no messages.
std::vector<std::string> log_messages_in(const std::filesystem::path& folder) {
  std::vector<std::string> messages;
  auto const file = newest_log(folder);
  if (file.empty()) return messages;
  std::istringstream lines(hvx::testing::read_file(file));
  for (std::string line; std::getline(lines, line);) {
    for (auto& written : written_lines(message_of(line))) messages.push_back(std::move(written));
  }
  return messages;
}

}  // namespace hvx::installer::testing
