// The MST chip behind the dock's HID function, programmed over the bridge library's HID I2C
// functions.
#include "fwupdaters/zubrik/mst.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <vector>

#include "common/util/fwu_clock.h"
#include "fwupdaters/common/firmware_file.h"
#include "iUsbI2cBridge.h"

namespace hvx::zubrik::mst {

namespace {

// Drives the MST chip by writing command bytes to one register and reading a status byte from
// another, through the bridge library's HID I2C calls. ChangToFwUpdateMode has to succeed before
// any command is sent; UpdateMSTFw then enables the update, sends back the project id bytes the
// chip points to, streams the image in pieces and finishes. PollingStatus waits while the chip is
// busy, and polled adds the exit command when that wait fails.
void sleep_ms(double ms) { hvx::fwu::clock::sleep_for(std::chrono::microseconds(static_cast<long long>(ms * 1000))); }


constexpr int status_slave = 0x3A;
constexpr int mode_slave = 0x6A;
constexpr std::uint32_t status_register = 0x31;
constexpr std::uint32_t command_register = 0x33;
constexpr std::uint32_t data_register = 0x34;
constexpr std::uint8_t ready = 0x11;
constexpr std::uint8_t busy = 0xBB;
constexpr int piece = 128;

constexpr std::uint32_t failed = 0xFFFFFFFF;  // -1: a file or transfer failure
constexpr std::uint32_t stayed_busy = 0x4300;
constexpr std::uint32_t error_answer = 0x4301;
constexpr std::uint32_t no_update_mode = 0x4302;
constexpr std::uint32_t bad_project_address = 0x4303;

bool write(int slave, std::uint32_t reg, const std::vector<std::uint8_t>& data) {
  return WriteHIDI2C(reg, 1, data.data(), static_cast<int>(data.size()), slave, 0) != 0;
}

bool read(int slave, std::uint32_t reg, std::uint8_t* data, int length) {
  return ReadHIDI2C(reg, 1, data, length, slave, 0) != 0;
}

bool command(const std::vector<std::uint8_t>& bytes) { return write(status_slave, command_register, bytes); }

void send_exit() { command({0x07}); }

}  // namespace

std::uint32_t ChangToFwUpdateMode() {
  write(mode_slave, status_register, {0x03});
  sleep_ms(5);
  // Each round sleeps 5 ms, about half a second in all. A failed read or a status that is neither
  // ready nor busy repeats the mode request; a busy chip is only waited for.
  for (int pass = 0; pass < 101; ++pass) {
    std::uint8_t status = 0;
    const bool read_ok = read(status_slave, status_register, &status, 1);
    if (!read_ok || (status != ready && status != busy)) write(mode_slave, status_register, {0x03});
    sleep_ms(5);
    if (read_ok && status == ready) return 0;
  }
  return no_update_mode;
}

std::uint32_t PollingStatus() {
  std::uint8_t status = busy;
  bool read_ok = true;
  int reads = 0;
  // 4201 reads with 2.5 ms after each give a busy chip about 10.5 s. A failed read or any value
  // but busy ends the wait at once.
  while (reads < 4201) {
    read_ok = read(status_slave, status_register, &status, 1);
    ++reads;
    sleep_ms(2.5);
    if (!read_ok || status != busy) break;
  }
  // A failed read ends as error_answer too; the message below shows error code 1 for it and 0 for
  // an unexpected status byte.
  if (read_ok && status == ready) return 0;
  if (read_ok && status == busy) return stayed_busy;
  std::cout << "Poling Status : Error Code 0x" << std::hex << (read_ok ? 0 : 1) << std::dec << " count:" << reads
            << " Read Code 0x" << std::hex << int{status} << std::dec << std::endl;
  return error_answer;
}

int GetICFwVersion() {
  std::cout << "========== Get Fw Version Start=============" << std::endl;
  std::cout << "1.Chang To Foreground Fw Update Mode" << std::endl;
  if (const std::uint32_t code = ChangToFwUpdateMode(); code != 0) {
    std::cout << "Chang To Foreground Fw Update Mode  Error Code" << code << std::endl;
    // The only code possible here is 0x4302, far above the 255 a version byte can reach, so a
    // caller can tell the two apart.
    return static_cast<int>(code);
  }
  std::cout << "2. Send Get Fw Version Command" << std::endl;
  if (!command({0x04})) std::cout << "Error Code 0x" << std::hex << failed << std::dec << std::endl;
  sleep_ms(300);
  std::uint8_t answer[7] = {};
  int version = 0;
  if (read(status_slave, 0x00, answer, 7)) {
    std::cout << "IC Version:" << std::hex << int{answer[1]} << ":" << int{answer[2]} << std::dec << std::endl;
    version = answer[2];
  } else {
    std::cout << "Error Code 0x" << std::hex << failed << std::dec << std::endl;
  }
  // Sent whether or not the answer could be read; after a failed read the version returned is 0.
  command({0x08});
  std::cout << "========== Get Fw Version End=============" << std::endl;
  return version;
}

// A status wait inside the update: on failure the message, the exit command and the status.
static bool polled(std::uint32_t& result) {
  result = PollingStatus();
  if (result == 0) return true;
  std::cout << "!! Polling Status Fail, Send Exit Command" << std::endl;
  // The exit is sent here, so callers return the status without sending another.
  send_exit();
  return false;
}

std::uint32_t UpdateMSTFw(const std::string& path, const std::function<void(int)>& progress) {
  std::vector<std::uint8_t> image;
  ::util::firmware_file_failure why = ::util::firmware_file_failure::none;
  if (!::util::read_firmware_file(path, image, ::util::firmware_file_limit, &why) &&
      why != ::util::firmware_file_failure::read) {
    std::cout << "File open fail!" << path << std::endl;
    return failed;
  }
  // Past this check the image has at least one byte, which the remainder by image.size() in step 4
  // needs.
  if (image.empty()) {
    std::cout << "fread error" << std::endl;
    return failed;
  }
  std::cout << "========== FW Update Start=============" << std::endl;
  std::cout << "1.Chang To Foreground Fw Update Mode" << std::endl;
  if (const std::uint32_t code = ChangToFwUpdateMode(); code != 0) {
    std::cout << "Chang To Foreground Fw Update Mode  Error Code:" << code << std::endl;
    return code;
  }
  std::uint32_t status = 0;
  std::cout << "2. Send Enable Isp Prior Command" << std::endl;
  if (!command({0x01, 0x01})) {
    std::cout << "Send Enable Isp Prior Command Error Code:" << -1 << std::endl;
    return failed;
  }
  sleep_ms(5);
  if (!polled(status)) return status;

  std::cout << "3. Get Project ID Addr" << std::endl;
  if (!command({0x02})) {
    send_exit();
    return failed;
  }
  // The answer comes through the same register as the status, with the ready byte first, so this
  // step waits a fixed time and then reads all six bytes at once.
  sleep_ms(200);
  std::uint8_t answer[6] = {};
  if (!read(status_slave, status_register, answer, 6)) {
    std::cout << "Error Code 0x" << std::hex << failed << std::dec << "\r\n" << "I2CRead Error Code:" << -1 << std::endl;
    send_exit();
    return failed;
  }
  // Four bytes, highest first: 00 00 00 10 gives 0x10. In 64 bits, adding a length of up to 255 to
  // the largest address cannot wrap past the range test.
  const std::uint64_t address = std::uint64_t{answer[1]} << 24 | std::uint64_t{answer[2]} << 16 |
                                std::uint64_t{answer[3]} << 8 | answer[4];
  const std::uint64_t length = answer[5];
  if (answer[0] != ready || address > image.size() || address + length > image.size()) {
    std::cout << "Get Project ID Addr Fail.Data Error:" << static_cast<char>(answer[0]) << std::endl;
    send_exit();
    return bad_project_address;
  }

  std::cout << "4. Verify Project ID Addr" << std::endl;
  std::vector<std::uint8_t> verify{0x03};
  // One byte more than the reported length is sent: address 0x10 and length 4 give image[0x10] to
  // image[0x14]. When the area ends exactly at the image's end, the extra byte is image[0];
  // without the remainder it would be read past the end.
  for (std::uint64_t i = 0; i < length + 1; ++i) verify.push_back(image[(address + i) % image.size()]);
  // A length of 255 makes 257 bytes with the command code; this caps them at 256.
  verify.resize(std::min<std::size_t>(verify.size(), 256));
  if (!command(verify)) {
    send_exit();
    return failed;
  }
  sleep_ms(5);
  if (!polled(status)) return status;

  std::cout << "5. Send Backgroudn FW Update Start Command" << std::endl;
  if (!command({0x05, 0x00, 0x80})) {
    std::cout << "Send Backgroudn FW Update Start Command Error Code:" << -1 << std::endl;
    return failed;
  }
  sleep_ms(5);

  std::cout << "6. Send Backgroudn FW Update Write Data Command" << std::endl;
  const std::size_t pieces = image.size() / piece;
  auto send_piece = [&](std::size_t at, std::size_t count) -> bool {
    // The wait comes before the write, not after it, so the last piece is waited for just ahead of
    // the finish command.
    if (!polled(status)) return false;
    const std::vector<std::uint8_t> data(image.begin() + static_cast<std::ptrdiff_t>(at),
                                         image.begin() + static_cast<std::ptrdiff_t>(at + count));
    if (!write(status_slave, data_register, data)) {
      std::cout << "I2CWrite data Error Code:" << -1 << std::endl;
      status = failed;
      return false;
    }
    sleep_ms(5);
    return true;
  };
  for (std::size_t i = 0; i < pieces; ++i) {
    // Counts the pieces already sent and rounds down, so the second of seven reports 14. An image
    // under 128 bytes skips this loop and goes out as the rest alone.
    const int percent = static_cast<int>(static_cast<double>(i) / static_cast<double>(pieces) * 100.0);
    std::printf("\rIsp Progress: %d %%", percent);
    std::fflush(stdout);
    if (progress) progress(percent);
    if (!send_piece(i * piece, piece)) return status;
  }
  if (const std::size_t rest = image.size() % piece; rest != 0) {
    std::printf("\rIsp last Remain Progress: %ld", static_cast<long>(rest));
    std::fflush(stdout);
    if (!send_piece(pieces * piece, rest)) return status;
  }
  std::cout << "Isp Progress: 100 %" << std::endl;
  if (progress) progress(100);

  std::cout << "7. Send Backgroudn FW Update Finish Command" << std::endl;
  if (!polled(status)) return status;
  if (!command({0x06})) std::cout << "I2CWrite data Error Code:" << -1 << std::endl;
  sleep_ms(5);

  std::cout << "8. Send Backgroudn FW Update Exit Command" << std::endl;
  // Calls PollingStatus directly, since polled would send the exit on failure and the code below
  // sends it in either case.
  const std::uint32_t last = PollingStatus();
  if (last != 0) std::cout << "Error Code:" << last << std::endl;
  send_exit();
  std::cout << "========== FW Update End =============" << std::endl;
  return last;
}


}  // namespace hvx::zubrik::mst
