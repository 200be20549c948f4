// Reads from a Quenzal headset as the library's transport takes them (`GaiaTransport`: a
// dongle's input report copied behind its margin, or an RFCOMM read of the link's buffer;
// where the GAIA bytes start, the walk over the frames, the packet types) and hands them to
// the running phase's handlers: the configuration, transport configuration, version,
// upgrade configuration, data transfer and reboot phases as the phase manager makes them,
// each fed one read after another in whatever state the reads leave it. The phases are not
// started: what they would send goes nowhere, and no thread of theirs runs. Also the dongle's
// output reports of a frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bluetooth_link.h"
#include "fuzz_input.h"
#include "gaia_frame.h"
#include "hid_dongle.h"
#include "phases.h"
#include "transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr int phase_numbers[] = {1, 2, 3, 4, 5, 9};
  hvx::fuzz::input in(data, size);
  // Never opened: its receive thread only waits until the transport closes.
  auto transport = std::make_unique<quenzal::GaiaTransport>("fuzz", "");
  quenzal::GaiaPhaseManager manager;
  auto phase = quenzal::make_phase(phase_numbers[in.byte() % 6], manager);
  transport->set_handlers(phase.get());
  while (!in.empty()) {
    const bool dongle = in.flag();
    auto read = in.chunk();
    if (dongle) {
      // As hid_dongle::read hands a report over: at most its report size.
      std::vector<std::uint8_t> report(quenzal::hid_dongle::report_size, 0);
      const std::size_t n = std::min(read.size(), report.size());
      std::copy_n(read.begin(), n, report.begin());
      transport->take_dongle_report(report.data(), read.empty() && in.flag() ? -1 : static_cast<int>(n));
      (void)quenzal::gaia::dongle_reports(read.data(), read.size());
    } else {
      // As BluetoothLink::read leaves its buffer: the bytes read, then zeros.
      std::vector<std::uint8_t> buffer(quenzal::BluetoothLink::read_size + quenzal::BluetoothLink::read_margin, 0);
      const std::size_t n = std::min(read.size(), quenzal::BluetoothLink::read_size);
      std::copy_n(read.begin(), n, buffer.begin());
      transport->take_link_read(read.empty() ? nullptr : buffer.data(), static_cast<int>(n));
    }
  }
  transport->set_handlers(nullptr);
  // As the manager ends a phase: stopped, then destroyed.
  phase->stop();
  phase.reset();
  transport.reset();
  return 0;
}
