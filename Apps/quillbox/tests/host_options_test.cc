/*
 * Feeds tables of command lines to HostOptions::parse and compares the result field by field. The
 * first table covers the host's own options and the exact error text of each refused line; the
 * second covers the one-dash arguments that are handed on to the app. parse returns an optional,
 * empty when the line is refused, and gives the reason through the string passed to it. Each row
 * is parsed with a fresh string, so no row depends on the one before it.
 */
#include <gtest/gtest.h>

#include "Apps/quillbox/HostOptions.h"

namespace quillbox {
namespace {

TEST(HostOptionsTest, ReadsTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string device, script;
    // Three states: true after --pad, false after --phone, and nullopt when the line names
    // neither, so a caller can tell an explicit phone from no choice.
    std::optional<bool> pad;
    std::string error;
    // The fields from here on have defaults, so a row may stop early. Rows are filled by position,
    // though: the --log row must write nullopt for biometry before its true.
    std::optional<ns::Biometry> biometry = std::nullopt;
    bool log = false;
    std::string shots = "";
  };
  const Case cases[] = {
      {{}, true, "", "", std::nullopt, ""},
      {{"--device", "/tmp/d", "--pad"}, true, "/tmp/d", "", true, ""},
      {{"--phone", "--device", "d"}, true, "d", "", false, ""},
      {{"--script", "a.qbs", "--device", "d"}, true, "d", "a.qbs", std::nullopt, ""},
      {{"--device"}, false, "", "", std::nullopt, "--device needs a path"},
      {{"--script", ""}, false, "", "", std::nullopt, "--script needs a path"},
      {{"--tablet"}, false, "", "", std::nullopt, "unknown argument \"--tablet\""},
      {{"--biometry", "face-id"}, true, "", "", std::nullopt, "", ns::Biometry::FaceID},
      {{"--biometry", "touch-id", "--pad"}, true, "", "", true, "", ns::Biometry::TouchID},
      {{"--biometry", "none"}, true, "", "", std::nullopt, "", ns::Biometry::None},
      {{"--biometry", "iris"}, false, "", "", std::nullopt, "--biometry needs none, touch-id or face-id"},
      {{"--biometry"}, false, "", "", std::nullopt, "--biometry needs none, touch-id or face-id"},
      {{"--log", "--script", "s"}, true, "", "s", std::nullopt, "", std::nullopt, true},
      {{"--shots", "pictures", "--pad"}, true, "", "", true, "", std::nullopt, false, "pictures"},
      {{"--shots"}, false, "", "", std::nullopt, "--shots needs a path"},
      {{"-"}, false, "", "", std::nullopt, "unknown argument \"-\""},
      // A word of its own is no option, and only an app argument takes one.
      {{"pad"}, false, "", "", std::nullopt, "unknown argument \"pad\""},
      {{"-Key", "value", "--script"}, false, "", "", std::nullopt, "--script needs a path"},
      // An option typed with one dash would be taken for a launch argument
      // and quietly open the default device, or a phone.
      {{"-device", "/tmp/d"}, false, "", "", std::nullopt, "-device is no option: did you mean --device?"},
      {{"-pad"}, false, "", "", std::nullopt, "-pad is no option: did you mean --pad?"},
      {{"-ZOVDebugEnabled", "-script", "s"}, false, "", "", std::nullopt, "-script is no option: did you mean --script?"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto options = HostOptions::parse(c.args, &error);
    ASSERT_EQ(options.has_value(), c.ok) << error;
    // Compared on accepted lines too, where the expected text is empty: a successful parse must
    // leave no message behind.
    EXPECT_EQ(error, c.error);
    // A refused row ends here, so the empty device and script it lists are only fillers and are
    // not compared.
    if (!options) continue;
    EXPECT_EQ(options->device, c.device);
    EXPECT_EQ(options->script, c.script);
    EXPECT_EQ(options->pad, c.pad);
    EXPECT_EQ(options->biometry, c.biometry);
    EXPECT_EQ(options->log, c.log);
    EXPECT_EQ(options->shots, c.shots);
  }
}

TEST(HostOptionsTest, OneDashArgumentsAreTheAppsOwnWhereverTheOptionsStand) {
  struct Case {
    std::vector<std::string> args;
    // What is left for the app, in the order typed and with values kept beside their argument.
    std::vector<std::string> app;
    std::optional<bool> pad = std::nullopt;
    bool version = false;
    std::string script = "";
  };
  // In the row with --script, "two words" stays with -Key, while --script takes "s.qbs" out of the
  // list, leaving -Key, "two words", -Other. The -h row expects an accepted line, nothing passed
  // to the app and version still false.
  const Case cases[] = {
      {{"--pad", "-ZOVDebugEnabled"}, {"-ZOVDebugEnabled"}, true},
      {{"-ZOVDebugEnabled", "--pad"}, {"-ZOVDebugEnabled"}, true},
      // Values go with their argument; an option with two dashes is the host's.
      {{"-Key", "value", "--pad", "-ZOVLoggerForceSTDERR"}, {"-Key", "value", "-ZOVLoggerForceSTDERR"}, true},
      {{"-Key", "two words", "--script", "s.qbs", "-Other"}, {"-Key", "two words", "-Other"}, std::nullopt, false,
       "s.qbs"},
      {{"--version"}, {}, std::nullopt, true},
      {{"-h"}, {}},
      // Words that merely begin like an option stay the app's.
      {{"-Debug", "-devices", "-Pad", "-logging"}, {"-Debug", "-devices", "-Pad", "-logging"}},
      {{"-MSRAnalyticsDebugEnabled", "-VOZIzizuzoveDebugEnabled", "-noVOZIzizuzoveDebugEnabled"},
       {"-MSRAnalyticsDebugEnabled", "-VOZIzizuzoveDebugEnabled", "-noVOZIzizuzoveDebugEnabled"}},
  };
  for (const auto& c : cases) {
    std::string error;
    auto options = HostOptions::parse(c.args, &error);
    ASSERT_TRUE(options) << error;
    // Compares whole vectors, so a lost value, a changed order or a host option leaking through
    // fails the row.
    EXPECT_EQ(options->appArguments, c.app);
    EXPECT_EQ(options->pad, c.pad);
    EXPECT_EQ(options->version, c.version);
    EXPECT_EQ(options->script, c.script);
  }
}

}  // namespace
}  // namespace quillbox
