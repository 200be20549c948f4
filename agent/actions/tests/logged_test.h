// A test with its own root and a log captured for its length.
#pragma once

#include "common/testing/cadro_root_test.h"

#include <algorithm>
#include <memory>
#include <string>

namespace hvx::actions_testing {

class logged_test : public hvx::testing::cadro_root_test {
protected:
    void SetUp() override {
        cadro_root_test::SetUp();
        log = std::make_unique<hvx::testing::log_capture>(root() / "logs");
    }
    void TearDown() override {
        log.reset();
        cadro_root_test::TearDown();
    }
    // How many lines carry exactly this message.
    int logged(std::string const& text) {
        auto const messages = log->messages();
        return static_cast<int>(std::count(messages.begin(), messages.end(), text));
    }

    std::unique_ptr<hvx::testing::log_capture> log;
};

}  // namespace hvx::actions_testing
