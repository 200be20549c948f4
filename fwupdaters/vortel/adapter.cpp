// VortelUpdater's adapter.
#include "fwupdaters/vortel/adapter.h"

#include <openssl/evp.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <iostream>
#include <thread>

#include "common/util/fwu_clock.h"
#include "fwupdaters/vortel/updater_010A.h"
#include "fwupdaters/vortel/updater_0112.h"
#include "fwupdaters/vortel/updater_0503.h"

namespace hvx {

namespace {

// A four-character hexadecimal field read from its start, as strtol would.
bool read_hex_field(const std::string& target, std::size_t at, std::uint16_t& value) {
  const std::string field = target.substr(at, 4);
  if (field.empty() || !std::isxdigit(static_cast<unsigned char>(field[0]))) {
    std::cerr << "Can't convert to hex: " << field << std::endl;
    return false;
  }
  value = static_cast<std::uint16_t>(std::stoul(field, nullptr, 16));
  return true;
}

std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

}  // namespace

std::optional<TargetInfo> parse_target_id(const std::string& target) {
  if (target.size() < 14) return std::nullopt;
  TargetInfo info;
  if (!read_hex_field(target, 0, info.feature_id)) return std::nullopt;
  if (target[9] != '_') {
    info.identifier = target.substr(5);
    return info;
  }
  if (!read_hex_field(target, 5, info.vid) || !read_hex_field(target, 10, info.pid)) return std::nullopt;
  std::string rest = target.substr(14);
  rest.erase(0, rest.find_first_not_of('_') == std::string::npos ? rest.size() : rest.find_first_not_of('_'));
  const auto split = rest.find('_');
  if (split == std::string::npos) {
    info.identifier = rest;
  } else {
    info.identifier = rest.substr(0, split);
    info.bridge = rest.substr(split + 1);
  }
  return info;
}

bool execute_task(std::function<bool()> task) {
  boost::asio::io_context loop;
  auto work = boost::asio::make_work_guard(loop);
  std::packaged_task<bool()> job([&task, &loop, &work] {
    struct stop_loop {
      boost::asio::io_context& loop;
      decltype(work)& guard;
      // The posted job outlives this object: it takes the guard itself, which lives as long
      // as the loop it keeps running.
      ~stop_loop() {
        boost::asio::post(loop, [&work = guard] { work.reset(); });
      }
    } at_end{loop, work};
    return task();
  });
  auto result = job.get_future();
  std::thread worker(std::move(job));
  loop.run();
  worker.join();
  return result.get();
}

std::unique_ptr<generic_updater> create_updater(const TargetInfo& target) {
  switch (target.feature_id) {
    case 0x010A:
      return std::make_unique<updater_010A>(target.vid, target.pid, target.identifier, target.bridge);
    case 0x0112:
      return std::make_unique<updater_0112>(target.vid, target.pid, target.identifier, target.bridge);
    case 0x0503:
      return std::make_unique<updater_0503>(target.vid, target.pid, target.identifier, target.bridge);
    default:
      std::cerr << "> Unsupported feature id" << std::endl;
      return nullptr;
  }
}

std::unique_ptr<generic_updater> make_target_updater(const std::string& target) {
  const auto info = parse_target_id(target);
  if (!info) {
    std::cerr << "> Could not parse device target id: " << target << std::endl;
    return nullptr;
  }
  std::cout << "> Feature " << hex4(info->feature_id) << " VID " << hex4(info->vid) << " PID " << hex4(info->pid)
            << " identifier " << info->identifier << (info->bridge.empty() ? "" : " bridge " + info->bridge) << std::endl;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto updater = create_updater(*info);
    if (updater && updater->init(false)) return updater;
    if (attempt < 3) hvx::fwu::clock::sleep_for(std::chrono::seconds(2));
  }
  return nullptr;
}

std::string read_components_version(vortelpp::IVppDevice& device) {
  std::string text;
  for (const auto& version : device.componentsVersion().get_all()) {
    const auto component = version.component();
    text += version.to_string(component == hardware_device::Component::SOFT_DEVICE);
    text += component == hardware_device::Component::MAIN          ? " main_chip "
            : component == hardware_device::Component::SOFT_DEVICE ? " audio_chip "
                                                                    : " unknown ";
  }
  return text;
}

}  // namespace hvx

namespace util {

std::vector<std::uint8_t> sha256(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> digest(32);
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) digest.assign(32, 0);
  return digest;
}

}  // namespace util

