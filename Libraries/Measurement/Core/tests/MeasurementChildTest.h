// The fixture of the tests that run the app as measurement sees it
// (tests/measurement_child) on a temporary device, its uploads and
// configuration fetches answered by a TLS server on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Libraries/Measurement/Core/tests/UploadTestSupport.h"

namespace msr_testing {

class MeasurementChildTest : public ConfigTest {
 protected:
  static constexpr const char* kChildAppID = "1:123456789012:ios:0123456789abcdef";

  // Starts the server: uploads answered 204, the configuration fetch with
  // the configuration `settings` (text format) adds to the app's ID.
  void serve(const std::string& settings = "") {
    server_ = measurementServer();
    ASSERT_NE(server_, nullptr);
    server_->route("/a", net::testing::Answer{.status = 204});
    std::string configuration = protoc("--encode=msrpb.MeasurementConfig ConfigurationMessages.proto",
                                       std::string("version: 1 zmp_app_id: \"") + kChildAppID + "\" " + settings);
    ASSERT_FALSE(configuration.empty());
    server_->route("/config/app/" + std::string(kChildAppID),
                   net::testing::Answer{.status = 200, .body = configuration});
  }
  void TearDown() override {
    if (server_) server_->stop();
    ConfigTest::TearDown();
  }

  // The app's bundle, its Info.plist carrying `extra` besides the usual.
  void installApp(const ns::Dictionary& extra = {}) {
    ns::Dictionary info{{"CFBundleIdentifier", "com.tavrix.Quillbox"},
                        {"CFBundleShortVersionString", "3.1"},
                        {"CFBundleVersion", "42"}};
    for (const auto& [key, value] : extra) info.set(key, value);
    installMainBundle(info, "Quillbox",
                      ns::Value(ns::Dictionary{{"ZORORI_APP_ID", kChildAppID},
                                               {"API_KEY", "AQbxKyA-valid_key0123456789abcdefghijkl"},
                                               {"ZCM_SENDER_ID", "123456789012"},
                                               {"PROJECT_ID", "quillbox-test"},
                                               {"BUNDLE_ID", "com.tavrix.Quillbox"}}));
  }

  std::vector<std::string> childArguments(const std::vector<std::string>& commands) const {
    std::vector<std::string> all{MSR_MEASUREMENT_CHILD, device_.directory(), device_.path("Quillbox.app")};
    all.insert(all.end(), commands.begin(), commands.end());
    return all;
  }
  // One launch of the app, run to its end; its lines.
  std::vector<std::string> runChild(const std::vector<std::string>& commands) {
    int output = -1;
    pid_t pid = spawnChild(childArguments(commands), &output);
    EXPECT_GT(pid, 0);
    std::vector<std::string> lines;
    if (pid <= 0) return lines;
    for (std::string line; !(line = readLine(output)).empty();) lines.push_back(line);
    ::close(output);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return lines;
  }

  std::unique_ptr<net::testing::LoopbackHTTPServer> server_;
};

}  // namespace msr_testing
