#include <gtest/gtest.h>

#include "if_control.h"
#include "probe.h"

#include <win32.h>
#include <win32/library.h>

#include <functional>
#include <string>

namespace {

// One export: its name, the slot it reaches, and a call with recognisable
// arguments (the probe records them).
struct Export {
  const char* name;
  int slot;
  std::function<DWORD(FARPROC)> call;
};

SCN_INFO g_info;
char g_buffer[8];
DWORD g_read;
int g_found;

template <class F>
F as(FARPROC p) {
  return reinterpret_cast<F>(p);
}

std::vector<Export> exports(bool network) {
  SCN_INFO* i = &g_info;
  void* d = g_buffer;
  std::vector<Export> e = {
      {"ifBrowseScanner", 6, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*, int, int*)>(p)(i, 7, &g_found); }},
      {"ifOpenScanner", 7, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*)>(p)(i); }},
      {"ifGetInfomation", 8,
       [=](FARPROC p) {
         return as<DWORD (*)(SCN_INFO*, SCN_SPEC*, SCN_GAMMA*, SCN_DITHER*)>(p)(
             i, reinterpret_cast<SCN_SPEC*>(1), reinterpret_cast<SCN_GAMMA*>(2), reinterpret_cast<SCN_DITHER*>(3));
       }},
      {"ifReserveUnit", 9, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*)>(p)(i); }},
      {"ifReleaseUnit", 10, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*)>(p)(i); }},
      {"ifSetParam", 11,
       [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*, SCN_MOTION*)>(p)(i, reinterpret_cast<SCN_MOTION*>(d)); }},
      {"ifSetWindow", 12,
       [=](FARPROC p) {
         return as<DWORD (*)(SCN_INFO*, int, SCN_WINDOW*)>(p)(i, 2, reinterpret_cast<SCN_WINDOW*>(d));
       }},
      {"ifGetImage", 13,
       [=](FARPROC p) {
         return as<DWORD (*)(SCN_INFO*, DWORD, char*, DWORD*, DWORD)>(p)(i, 4096, g_buffer, &g_read, 128);
       }},
      {"ifStopImage", 14, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*)>(p)(i); }},
      {"ifSetPaperPos", 15, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*, int)>(p)(i, 1); }},
      {"ifGetUnitStatus", 16, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*)>(p)(i); }},
      {"ifGetADFStatus", 17,
       [=](FARPROC p) {
         return as<DWORD (*)(SCN_INFO*, SCN_FEED_STATUS*)>(p)(i, reinterpret_cast<SCN_FEED_STATUS*>(d));
       }},
      {"ifDetectWidth", 18, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*)>(p)(i); }},
      {"ifDetectLength", 19, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*)>(p)(i); }},
      {"ifGetPaperSize", 20,
       [=](FARPROC p) {
         return as<DWORD (*)(SCN_INFO*, SCN_PAPER_SIZE*)>(p)(i, reinterpret_cast<SCN_PAPER_SIZE*>(d));
       }},
      {"ifSetADFMode", 21,
       [=](FARPROC p) {
         return as<DWORD (*)(SCN_INFO*, SCN_ADF_MOTION*)>(p)(i, reinterpret_cast<SCN_ADF_MOTION*>(d));
       }},
      {"ifCloseScanner", 22, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*)>(p)(i); }},
      {"ifScanWaitMode", 24, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*, int)>(p)(i, 1); }},
      {"ifGetSenseData", 25,
       [=](FARPROC p) {
         return as<DWORD (*)(SCN_INFO*, SCN_IFC_LASTSENSE*)>(p)(i, reinterpret_cast<SCN_IFC_LASTSENSE*>(d));
       }},
      {"ifGetSensorData", 26, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*, void*)>(p)(i, d); }},
      {"ifGetServiceData", 27, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*, void*)>(p)(i, d); }},
      {"ifGetSkewData", 28, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*, void*)>(p)(i, d); }},
      {network ? "ifGetMaintenanceData" : "ifGetMaintenamceData", 29,
       [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*, void*)>(p)(i, d); }},
      {network ? "ifSetMaintenanceData" : "ifSetMaintenamceData", 30,
       [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*, void*)>(p)(i, d); }},
      {"ifGetAutoSeparationData", 31, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*, int, void*)>(p)(i, 257, d); }},
      {"ifSetAutoSeparationData", 32, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*, int, void*)>(p)(i, 258, d); }},
      {"ifGetAutoBinarizationData", 33, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*, int, void*)>(p)(i, 3, d); }},
      {"ifSetAutoBinarizationData", 34, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*, int, void*)>(p)(i, 4, d); }},
      {"ifGetDitherData", 35,
       [=](FARPROC p) {
         return as<DWORD (*)(SCN_INFO*, int, SCN_DITHER_DATA*)>(p)(i, 9, reinterpret_cast<SCN_DITHER_DATA*>(d));
       }},
      {"ifSetDitherData", 36,
       [=](FARPROC p) {
         return as<DWORD (*)(SCN_INFO*, int, SCN_DITHER_DATA*)>(p)(i, 10, reinterpret_cast<SCN_DITHER_DATA*>(d));
       }},
      {"ifGetGammaData", 37,
       [=](FARPROC p) {
         return as<DWORD (*)(SCN_INFO*, int, SCN_GAMMA_DATA*)>(p)(i, 2, reinterpret_cast<SCN_GAMMA_DATA*>(d));
       }},
      {"ifSetGammaData", 38,
       [=](FARPROC p) {
         return as<DWORD (*)(SCN_INFO*, int, SCN_GAMMA_DATA*)>(p)(i, 3, reinterpret_cast<SCN_GAMMA_DATA*>(d));
       }},
  };
  if (!network) {
    e.push_back({"ifOperateHardEndorser", 39,
                 [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*, int, char*)>(p)(i, 33, g_buffer); }});
    e.push_back({"ifSetHardEndorser", 40, [=](FARPROC p) { return as<DWORD (*)(SCN_INFO*, int)>(p)(i, 16); }});
  }
  return e;
}

struct Probe {
  const char* file;
  DWORD module;
  bool network;
};

void PrintTo(const Probe& p, std::ostream* os) { *os << p.file; }

class ExportLayer : public ::testing::TestWithParam<Probe> {
 protected:
  void SetUp() override {
    std::string path = std::string(PROBE_DIR) + "/" + GetParam().file;
    module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr) << w32::LastLoadError();
    init = as<DWORD (*)()>(GetProcAddress(module, "ifInitControl"));
    discard = as<DWORD (*)()>(GetProcAddress(module, "ifDiscardControl"));
    ASSERT_TRUE(init && discard);
  }
  void TearDown() override {
    if (module) {
      if (counts().live) discard();
      FreeLibrary(module);
    }
  }
  ProbeCall last() {
    ProbeCall c;
    as<void (*)(ProbeCall*)>(GetProcAddress(module, "probeLast"))(&c);
    return c;
  }
  ProbeCounts counts() {
    ProbeCounts c;
    as<void (*)(ProbeCounts*)>(GetProcAddress(module, "probeCounts"))(&c);
    return c;
  }
  DWORD word(int code) { return (GetParam().module << 16) | static_cast<DWORD>(code); }

  HMODULE module = nullptr;
  DWORD (*init)() = nullptr;
  DWORD (*discard)() = nullptr;
};

TEST_P(ExportLayer, WithoutAControlObjectEveryExportAnswersMissing) {
  for (const Export& e : exports(GetParam().network)) {
    FARPROC p = GetProcAddress(module, e.name);
    ASSERT_NE(p, nullptr) << e.name;
    EXPECT_EQ(e.call(p), word(0x1000)) << e.name << " before ifInitControl";
  }
  EXPECT_EQ(discard(), word(0x1000));
  EXPECT_EQ(init(), word(5));
  EXPECT_EQ(discard(), word(23));
  for (const Export& e : exports(GetParam().network))
    EXPECT_EQ(e.call(GetProcAddress(module, e.name)), word(0x1000)) << e.name << " after ifDiscardControl";
  EXPECT_EQ(last().slot, 23) << "no operation ran without an object";
}

TEST_P(ExportLayer, EachExportReachesItsOperationWithItsArguments) {
  ASSERT_EQ(init(), word(5));
  for (const Export& e : exports(GetParam().network)) {
    EXPECT_EQ(e.call(GetProcAddress(module, e.name)), word(e.slot)) << e.name;
    ProbeCall c = last();
    EXPECT_EQ(c.slot, e.slot) << e.name;
    EXPECT_EQ(c.pointers[0], &g_info) << e.name << ": the scanner record is passed on";
  }
  // A few arguments in full.
  as<DWORD (*)(SCN_INFO*, DWORD, char*, DWORD*, DWORD)>(GetProcAddress(module, "ifGetImage"))(&g_info, 4096,
                                                                                               g_buffer, &g_read, 128);
  ProbeCall image = last();
  EXPECT_EQ(image.pointers[1], g_buffer);
  EXPECT_EQ(image.pointers[2], &g_read);
  EXPECT_EQ(image.numbers[0], 4096);
  EXPECT_EQ(image.numbers[1], 128);
  as<DWORD (*)(SCN_INFO*, int, int*)>(GetProcAddress(module, "ifBrowseScanner"))(&g_info, 32, &g_found);
  EXPECT_EQ(last().numbers[0], 32);
  EXPECT_EQ(last().pointers[1], &g_found);
}

TEST_P(ExportLayer, InitAndDiscardOwnExactlyOneObject) {
  ASSERT_EQ(init(), word(5));
  EXPECT_EQ(counts().live, 1);
  // A second init lets the first object go (DiscardControl, then delete).
  ASSERT_EQ(init(), word(5));
  ProbeCounts c = counts();
  EXPECT_EQ(c.live, 1);
  EXPECT_EQ(c.created, 2);
  EXPECT_EQ(c.discards, 1);
  EXPECT_EQ(discard(), word(23));
  c = counts();
  EXPECT_EQ(c.live, 0);
  EXPECT_EQ(c.discards, 2);
}

TEST_P(ExportLayer, NoMemoryForTheControlObject) {
  as<void (*)(int)>(GetProcAddress(module, "probeFailCreate"))(1);
  EXPECT_EQ(init(), word(0x1020));
  EXPECT_EQ(counts().live, 0);
  EXPECT_EQ(as<DWORD (*)(SCN_INFO*)>(GetProcAddress(module, "ifOpenScanner"))(&g_info), word(0x1000));
  as<void (*)(int)>(GetProcAddress(module, "probeFailCreate"))(0);
  EXPECT_EQ(init(), word(5));
}

TEST_P(ExportLayer, ModuleSpecificNames) {
  const bool network = GetParam().network;
  struct Name {
    const char* name;
    bool in_scsi, in_network;
  } names[] = {
      {"ifGetMaintenamceData", true, false},  {"ifSetMaintenamceData", true, false},
      {"ifGetMaintenanceData", false, true},  {"ifSetMaintenanceData", false, true},
      {"ifOperateHardEndorser", true, false}, {"ifSetHardEndorser", true, false},
      {"ifGetInfomation", true, true},        {"ifGetInformation", false, false},
  };
  for (const auto& n : names)
    EXPECT_EQ(GetProcAddress(module, n.name) != nullptr, network ? n.in_network : n.in_scsi) << n.name;
  EXPECT_EQ(GetProcAddress(module, "record"), nullptr) << "only the exports are visible";
}

INSTANTIATE_TEST_SUITE_P(Modules, ExportLayer,
                         ::testing::Values(Probe{"if_probe_scsi.so", 5, false}, Probe{"if_probe_net.so", 6, true}),
                         [](const auto& info) { return std::string(info.param.network ? "Network" : "Scsi"); });

}  // namespace
