/*
 * Runs a table of build kinds and argument lists through one function and checks whether the
 * developer tools are offered: a release build needs the exact switch, a test build offers them
 * with or without it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/developer_tools.h"

namespace vossel::config {
namespace {

struct DeveloperToolsCase {
  const char* name;
  BuildKind build;
  std::vector<std::string> arguments;
  Toggle expected;
};

TEST(DeveloperTools, ReleaseBuildsOfferThemOnlyWithTheExactSwitch) {
  // The switch need not come first, but it has to be a whole argument in its exact spelling: with
  // a value after it, in capitals, with one dash or with text in front, it leaves the tools off in
  // a release build.
  const DeveloperToolsCase cases[] = {
      {"release, no arguments", BuildKind::release, {}, Toggle::off},
      {"release, the switch", BuildKind::release, {"--devtools"}, Toggle::on},
      {"release, the switch after another",
       BuildKind::release,
       {"--automation", "--devtools"},
       Toggle::on},
      {"release, other arguments only",
       BuildKind::release,
       {"--automation", "--version"},
       Toggle::off},
      {"release, the switch with a value", BuildKind::release, {"--devtools=1"}, Toggle::off},
      {"release, the switch in capitals", BuildKind::release, {"--DEVTOOLS"}, Toggle::off},
      {"release, a single dash", BuildKind::release, {"-devtools"}, Toggle::off},
      {"release, the switch's text inside an argument",
       BuildKind::release,
       {"--url=x--devtools"},
       Toggle::off},
      {"test, no arguments", BuildKind::test, {}, Toggle::on},
      {"test, the switch", BuildKind::test, {"--devtools"}, Toggle::on},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(developer_tools(c.build, c.arguments), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vossel::config
