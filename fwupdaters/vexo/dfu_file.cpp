// Reading the JSON DFU file.
#include "fwupdaters/vexo/dfu_file.h"

#include <nlohmann/json.hpp>

#include <exception>

#include "hardware_device/log_manager.hpp"

namespace hvx::vexo_updater {

namespace {

using hardware_device::LogManager;
using json = nlohmann::json;

constexpr int error = hardware_device::LOG_SEVERITY_ERROR;
constexpr int warning = hardware_device::LOG_SEVERITY_WARNING;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool string_member(const json& object, const char* name, std::string& value) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return false;
  value = it->get<std::string>();
  return true;
}

bool read_document(const json& root, std::uint8_t entity, std::vector<std::uint8_t>& identifier,
                   std::vector<std::vector<std::uint8_t>>& blocks) {
  if (!root.is_object() || !root.contains("contents") || !root["contents"].is_array()) {
    LogManager::log(error, "[Adapter] No 'contents' key to parse DFU data\n");
    return false;
  }
  const std::string entity_text = std::to_string(entity);
  std::string payload;
  for (const auto& item : root["contents"]) {
    std::string item_entity;
    if (!item.is_object() || !string_member(item, "entity", item_entity)) {
      LogManager::log(warning, "[Adapter] No 'entity' key in the 'content' item\n");
      continue;
    }
    if (item_entity != entity_text) continue;
    if (!string_member(item, "payload", payload)) {
      LogManager::log(error, "[Adapter] No 'payload' key in the 'content' item\n");
      return false;
    }
    std::string magic;
    if (!string_member(item, "magicStr", magic)) {
      LogManager::log(error, "[Adapter] No 'magicStr' key in the 'content' item\n");
      return false;
    }
    if (!parse_hex_string(magic, identifier)) {
      LogManager::log(error, "[Adapter] Failed to parse 'magicStr' data: %s\n", magic.c_str());
      return false;
    }
    break;
  }
  if (payload.empty()) {
    LogManager::log(error, "[Adapter] No 'payload' found for entity: %s\n", entity_text.c_str());
    return false;
  }
  if (!root.contains("payloads") || !root["payloads"].is_object()) {
    LogManager::log(error, "[Adapter] No 'payloads' key to parse DFU data\n");
    return false;
  }
  const json& payloads = root["payloads"];
  if (!payloads.contains(payload) || !payloads[payload].is_object()) {
    LogManager::log(error, "[Adapter] No '%s' key in the 'payloads' items\n", payload.c_str());
    return false;
  }
  const json& chosen = payloads[payload];
  if (!chosen.contains("blocks") || !chosen["blocks"].is_array()) {
    LogManager::log(error, "[Adapter] No 'blocks' key in the '%s' item\n", payload.c_str());
    return false;
  }
  for (const auto& block : chosen["blocks"]) {
    std::string data;
    if (!block.is_object() || !string_member(block, "data", data)) {
      LogManager::log(error, "[Adapter] No 'data' key in the 'blocks' item\n");
      return false;
    }
    blocks.emplace_back();
    if (!parse_hex_string(data, blocks.back())) {
      LogManager::log(error, "[Adapter] Failed to parse 'chunk' data: %s\n", data.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

bool parse_hex_string(std::string text, std::vector<std::uint8_t>& bytes) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
  if (text.empty() || text.size() % 2 != 0) return false;
  bytes.reserve(bytes.size() + text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) {
      bytes.clear();
      return false;
    }
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

bool parse_dfu_file(std::uint8_t entity, const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& identifier,
                    std::vector<std::vector<std::uint8_t>>& blocks) {
  try {
    auto begin = file.begin();
    // A UTF-8 byte-order mark in front of the text.
    if (file.size() >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF) begin += 3;
    const json root = json::parse(begin, file.end());
    return read_document(root, entity, identifier, blocks);
  } catch (const std::exception& e) {
    LogManager::log(error, "[Adapter] Failed to parse DFU data: %s\n", e.what());
  } catch (...) {
    LogManager::log(error, "[Adapter] Failed to parse DFU data\n");
  }
  return false;
}

}  // namespace hvx::vexo_updater
