// Byte helpers.
#include "agent/devices/vexo/protocol/wire.h"

#include <cctype>

namespace vexo::wire {

bool printable(std::uint8_t byte) { return std::isprint(static_cast<unsigned char>(byte)) != 0; }

std::size_t take_name_chunk(const std::vector<std::uint8_t>& chunk, std::size_t start, std::size_t offset,
                            std::size_t length, std::string& name, bool& done) {
  std::size_t walked = 0;
  for (std::size_t position = start; position < chunk.size(); ++position, ++walked) {
    if (chunk[position] == 0 || offset + walked >= length) {
      done = true;
      break;
    }
    if (printable(chunk[position])) name += static_cast<char>(chunk[position]);
  }
  return walked;
}

}  // namespace vexo::wire
