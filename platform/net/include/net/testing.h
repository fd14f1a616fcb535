// For tests of the network code: they run only in a network namespace that
// tools/netns-exec made for the case (kesto_test(... NETNS)), never in the
// machine's own. KESTO_REQUIRE_NETNS() in a fixture's SetUp (or the fixture
// nettest::NamespaceTest) skips the case with the reason when the namespace
// could not be made or the case was started some other way.
#pragma once

#include <gtest/gtest.h>
#include <net/if.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace nettest {
inline bool InPrivateNamespace(std::string* why) {
  if (const char* skip = std::getenv("KESTO_NETNS_SKIP"); skip && *skip) {
    *why = skip;
    return false;
  }
  if (!std::getenv("KESTO_NETNS")) {
    *why = "not started through tools/netns-exec: no private network namespace";
    return false;
  }
  struct if_nameindex* list = if_nameindex();
  bool only_lo = list != nullptr;
  for (struct if_nameindex* i = list; list && i->if_index != 0; ++i)
    if (std::strcmp(i->if_name, "lo") != 0) only_lo = false;
  if (list) if_freenameindex(list);
  if (!only_lo) {
    *why = "the network namespace has interfaces other than lo";
    return false;
  }
  return true;
}
}  // namespace nettest

#define KESTO_REQUIRE_NETNS()                                   \
  do {                                                          \
    std::string kesto_netns_why_;                               \
    if (!nettest::InPrivateNamespace(&kesto_netns_why_))        \
      GTEST_SKIP() << "skipped: " << kesto_netns_why_;          \
  } while (0)

namespace nettest {
class NamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override { KESTO_REQUIRE_NETNS(); }
};
}  // namespace nettest
