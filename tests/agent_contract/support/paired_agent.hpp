#pragma once

// The common starting point of the worker and relay tests: a service, a browser session holding
// a pair code, and an agent paired with it over a shared folder inside a scratch folder.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/browser_session.hpp"
#include "support/service_process.hpp"

namespace agent_contract {

class PairedAgentTest : public ::testing::Test {
 protected:
  // `service_args` go to the service's command line.
  explicit PairedAgentTest(std::vector<std::string> service_args = {})
      : service(std::move(service_args)),
        agent(scratch.path() / "config"),
        browser(service.base_url()),
        share(scratch.make_dir("share")) {}

  void SetUp() override {
    scratch.write("share/hello.txt", "hello\n");
    RunResult paired = agent.pair(service.base_url(), browser.new_pair_code(), share);
    ASSERT_EQ(paired.exit_code, 0) << paired.err;
  }

  // Starts `agent run` (with `environment` added to its own) and waits until both status and the
  // browser say it is connected.
  std::unique_ptr<ChildProcess> start_connected_worker(
      const std::map<std::string, std::string>& environment = {}) {
    auto worker = agent.start_worker(environment);
    EXPECT_TRUE(eventually([&] { return status_json().value("wsConnected", false); }))
        << agent.status().out;
    EXPECT_TRUE(eventually([&] { return browser.device_connected(); }));
    return worker;
  }

  nlohmann::json status_json() const {
    return nlohmann::json::parse(agent.status().out, nullptr, false);
  }

  ScratchDir scratch;
  ServiceProcess service;
  Agent agent;
  BrowserSession browser;
  std::filesystem::path share;
};

}  // namespace agent_contract
