// The network module against emulated network scanners in the case's own
// namespace: the module's waits, and the device objects the tests set on the
// emulated SNMP agent.
#pragma once

#include <gtest/gtest.h>

#include "emunet/agent.h"

#include <win32/testing.h>

#include <string>

namespace nettest {

// The module's waits: long enough for a loaded machine, short enough that a
// case that fails ends soon; `command_ms` for a command's answer.
inline void SetModuleWaits(const char* command_ms) {
  w32test::SetSetting("net_snmp_wait_ms", "2000");
  w32test::SetSetting("net_host_wait_ms", "1500");
  w32test::SetSetting("net_close_wait_ms", "200");
  w32test::SetSetting("net_ping_wait_ms", "100");
  w32test::SetSetting("net_connect_wait_ms", "2000");
  w32test::SetSetting("net_command_wait_ms", command_ms);
  w32test::SetSetting("net_poll_wait_ms", "50");
}

// The dotted object id of a named device object.
inline std::string ObjectText(const char* name) {
  emunet::Oid oid;
  EXPECT_TRUE(emunet::ObjectId(name, &oid)) << name;
  return emunet::OidText(oid);
}

// The device's compression table: types 1, 2, 3, 4, 5, 7 in rows 1 to 6
// (quality 3 each), and the rows in use for bi-level and multi-level scans.
inline void SetCompression(emunet::Agent& agent, const std::string& address, int bilevel_type,
                           int multilevel_type) {
  const int types[] = {1, 2, 3, 4, 5, 7};
  const std::string type_column = ObjectText("kestoEngScanCompressionType");
  const std::string quality_column = ObjectText("kestoEngScanCompressionQuality");
  int bi_row = 1, multi_row = 1;
  for (int row = 1; row <= 6; ++row) {
    agent.SetObject(address, type_column + "." + std::to_string(row), emunet::Value::Integer(types[row - 1]));
    agent.SetObject(address, quality_column + "." + std::to_string(row), emunet::Value::Integer(3));
    if (types[row - 1] == bilevel_type) bi_row = row;
    if (types[row - 1] == multilevel_type) multi_row = row;
  }
  agent.SetObject(address, ObjectText("kestoEngScanStatCompressBiLevel"), emunet::Value::Integer(bi_row));
  agent.SetObject(address, ObjectText("kestoEngScanStatCompressMultiLevel"), emunet::Value::Integer(multi_row));
}

}  // namespace nettest
