// A probe data source for the source manager's tests. It keeps a log of the
// triplets it received since it was loaded and answers a few custom triplets:
//   0x8001 / MSG_GET: the log, into a char[1024];
//   0x8002 / MSG_SET: sends MSG_XFERREADY to the application through the
//                     source manager and answers what that answered;
//   0x8003 / MSG_GET: a source-manager memory block holding "probe", into a
//                     TW_HANDLE.
// Its identity's Version.Info is the ProductName of whoever asked for it.
// MSG_OPENDS fails (TWCC_MAXCONNECTIONS) for an application named "refuse".
#include "twain/twain.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
std::string g_log;
TW_ENTRYPOINT g_entry{};
TW_IDENTITY g_self{};
TW_IDENTITY g_app{};
TW_UINT16 g_condition = TWCC_SUCCESS;

void note(const char* what) {
  if (!g_log.empty()) g_log += "|";
  g_log += what;
}

TW_UINT16 failure(TW_UINT16 cc) {
  g_condition = cc;
  return TWRC_FAILURE;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat,
                                                                     TW_UINT16 msg, TW_MEMREF data) {
  if (dg != DG_CONTROL) return failure(TWCC_BADPROTOCOL);
  if (dat == DAT_IDENTITY && msg == MSG_GET) {
    note("GET");
    auto* id = static_cast<TW_IDENTITY*>(data);
    *id = TW_IDENTITY{};
    id->Version.MajorNum = 1;
    std::snprintf(id->Version.Info, sizeof id->Version.Info, "%.33s", origin ? origin->ProductName : "");
    id->ProtocolMajor = 2;
    id->SupportedGroups = DG_CONTROL | DG_IMAGE | (PROBE_DS2 ? DF_DS2 : 0);
    std::strcpy(id->Manufacturer, "Kesto Test");
    std::strcpy(id->ProductFamily, "Probe");
    std::strcpy(id->ProductName, PROBE_NAME);
    return TWRC_SUCCESS;
  }
  if (dat == DAT_ENTRYPOINT && msg == MSG_SET) {
    note("ENTRYPOINT");
    g_entry = *static_cast<TW_ENTRYPOINT*>(data);
    return TWRC_SUCCESS;
  }
  if (dat == DAT_IDENTITY && msg == MSG_OPENDS) {
    note("OPENDS");
    if (std::strcmp(origin->ProductName, "refuse") == 0) return failure(TWCC_MAXCONNECTIONS);
    g_self = *static_cast<TW_IDENTITY*>(data);
    g_app = *origin;
    return TWRC_SUCCESS;
  }
  if (dat == DAT_IDENTITY && msg == MSG_CLOSEDS) {
    note("CLOSEDS");
    return TWRC_SUCCESS;
  }
  if (dat == DAT_STATUS && msg == MSG_GET) {
    static_cast<TW_STATUS*>(data)->ConditionCode = g_condition;
    g_condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (dat == 0x8001 && msg == MSG_GET) {
    std::strncpy(static_cast<char*>(data), g_log.c_str(), 1023);
    static_cast<char*>(data)[1023] = 0;
    return TWRC_SUCCESS;
  }
  if (dat == 0x8002 && msg == MSG_SET) {
    if (!g_entry.DSM_Entry) return failure(TWCC_OPERATIONERROR);
    return g_entry.DSM_Entry(&g_self, &g_app, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr);
  }
  if (dat == 0x8003 && msg == MSG_GET) {
    if (!g_entry.DSM_MemAllocate) return failure(TWCC_OPERATIONERROR);
    TW_HANDLE h = g_entry.DSM_MemAllocate(16);
    std::strcpy(static_cast<char*>(g_entry.DSM_MemLock(h)), "probe");
    g_entry.DSM_MemUnlock(h);
    *static_cast<TW_HANDLE*>(data) = h;
    return TWRC_SUCCESS;
  }
  return failure(TWCC_BADPROTOCOL);
}
