// A TWAIN application for the tests: it loads the test source manager by
// path, as an application loads a source manager, and drives the data source
// through it.
#pragma once

#include <twain/testdsm.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace dstest {

inline std::string TestDsmPath() { return std::string(std::getenv("KESTO_STAGE")) + "/lib/libkesto_testdsm.so"; }
inline std::string DataSourcePath() {
  return std::string(std::getenv("KESTO_STAGE")) + "/windows/twain_32/kesto_v2/ktwsrc32.ds";
}

class TwainApp {
 public:
  explicit TwainApp(const char* productName = "Kesto Test App", const char* manufacturer = "Kesto Test") {
    dsm_ = dlopen(TestDsmPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dsm_) return;
    entry_ = reinterpret_cast<DSMENTRYPROC>(dlsym(dsm_, "DSM_Entry"));
    stats_ = reinterpret_cast<KestoTestDsmGetStatsFn>(dlsym(dsm_, "kestoTestDsmGetStats"));
    app_.Version.MajorNum = 1;
    app_.ProtocolMajor = 2;
    app_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    std::strncpy(app_.Manufacturer, manufacturer, sizeof app_.Manufacturer - 1);
    std::strncpy(app_.ProductFamily, "Tests", sizeof app_.ProductFamily - 1);
    std::strncpy(app_.ProductName, productName, sizeof app_.ProductName - 1);
  }
  ~TwainApp() {
    if (open_) Close();
    if (managerOpen_) Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
    if (dsm_) dlclose(dsm_);
  }
  TwainApp(const TwainApp&) = delete;
  TwainApp& operator=(const TwainApp&) = delete;

  bool loaded() const { return entry_ != nullptr; }

  TW_UINT16 Call(pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return entry_(&app_, dest, dg, dat, msg, data);
  }
  TW_UINT16 OpenManager() {
    TW_UINT16 rc = Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr);
    managerOpen_ = rc == TWRC_SUCCESS;
    return rc;
  }
  std::vector<TW_IDENTITY> Sources() {
    std::vector<TW_IDENTITY> list;
    TW_IDENTITY id{};
    for (TW_UINT16 rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
         rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id))
      list.push_back(id);
    return list;
  }
  // Opens our data source (the manager and the source list first, if needed).
  TW_UINT16 Open() {
    if (!managerOpen_ && OpenManager() != TWRC_SUCCESS) return TWRC_FAILURE;
    source_ = TW_IDENTITY{};
    for (const TW_IDENTITY& id : Sources())
      if (std::strcmp(id.Manufacturer, "KESTO") == 0) source_ = id;
    TW_UINT16 rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_);
    open_ = rc == TWRC_SUCCESS;
    return rc;
  }
  TW_UINT16 Close() {
    TW_UINT16 rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
    if (rc == TWRC_SUCCESS) open_ = false;
    return rc;
  }
  // The condition code of the open source, else of the source manager.
  TW_UINT16 Condition() {
    TW_STATUS status{};
    Call(open_ ? &source_ : nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
  }
  KestoTestDsmStats Stats() {
    KestoTestDsmStats s{};
    if (stats_) stats_(&s);
    return s;
  }

  TW_IDENTITY& identity() { return app_; }
  TW_IDENTITY& source() { return source_; }
  bool open() const { return open_; }

 private:
  void* dsm_ = nullptr;
  DSMENTRYPROC entry_ = nullptr;
  KestoTestDsmGetStatsFn stats_ = nullptr;
  TW_IDENTITY app_{};
  TW_IDENTITY source_{};
  bool managerOpen_ = false;
  bool open_ = false;
};

}  // namespace dstest
