// What an updater program writes once, in one of its sources, beside its adapter:
//
//   class hvx::adapter::implementation { public: result_code read_fw_version(...);
//                                               result_code run_fw_update(...); };
//   CADRO_FWU_ADAPTER_FACADE()
//   CADRO_FWU_PROGRAM_IDENTITY("VortelUpdater", hvx::util::updater_versions::vortel_updater)
//
// and it links cadro_fwu_main (the program entry) and cadro_fwu_framework.
#pragma once

#include <utility>

#include "common/util/updater_versions.h"
#include "fwupdaters/framework/updater.h"

// The facade's members over the program's `hvx::adapter::implementation`, which must be a
// complete type here and default-constructible.
#define CADRO_FWU_ADAPTER_FACADE()                                                                          \
  hvx::adapter::adapter() : m_impl(std::make_unique<hvx::adapter::implementation>()) {}                    \
  hvx::adapter::~adapter() = default;                                                                       \
  hvx::result_code hvx::adapter::read_fw_version(const std::string& target, const std::string& log,        \
                                                 std::string& version) {                                    \
    return m_impl->read_fw_version(target, log, version);                                                   \
  }                                                                                                         \
  hvx::result_code hvx::adapter::run_fw_update(const std::string& target, const std::string& firmware,     \
                                               const std::string& log, std::function<void(int)> progress) { \
    return m_impl->run_fw_update(target, firmware, log, std::move(progress));                               \
  }

#define CADRO_FWU_PROGRAM_IDENTITY(program_name, program_version)   \
  const char* hvx::program::name() { return program_name; }       \
  const char* hvx::program::version() { return program_version; }
