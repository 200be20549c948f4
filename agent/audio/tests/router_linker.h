// Test support: serves a responder's links straight from the process's router, on the sender's
// thread, as the device manager's linker would on a device's worker.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "common/ipc/protobuf_responder.h"
#include "common/ipc/router.h"

namespace hvx::audio::testing {

class router_linker : public hvx::router::protobuf_linker {
 public:
  void register_link(const hvx::router::protobuf_link& link, std::shared_ptr<google::protobuf::Message> p) override {
    if (!link.handler) return;  // a BROADCAST declaration
    tokens_[{link.verb, link.path}] = hvx::router::router::instance()->add_handler(
        false, this, static_cast<hvx::router::router::verb>(link.verb), link.path, link.handler, std::move(p));
  }
  void unregister_link(const hvx::router::protobuf_link& link) override {
    auto it = tokens_.find({link.verb, link.path});
    if (it == tokens_.end()) return;
    hvx::router::router::instance()->remove_handler(it->second);
    tokens_.erase(it);
  }
  std::size_t size() const { return tokens_.size(); }

 private:
  std::map<std::pair<int, std::string>, std::uint32_t> tokens_;
};

}  // namespace hvx::audio::testing
