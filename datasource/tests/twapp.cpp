// A TWAIN application in a process of its own, driven through standard input
// one command a line, answering one line each on standard output:
//   fake <scsi module>   keep the scripted module loaded, with one scanner
//   open                 "<rc> <cc>" of MSG_OPENDS (the condition code read at once)
//   close                "<rc>" of MSG_CLOSEDS
//   exit                 ends the process with exit(0), the source left open
// The platform settings (root and folders) come from the environment.
#include "fake_if_module.h"
#include "twain_app.h"

#include <win32.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main() {
  dstest::TwainApp app("Second App");
  if (!app.loaded()) return 2;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("fake ", 0) == 0) {
      HMODULE m = LoadLibraryA(line.substr(5).c_str());
      auto fn = m ? reinterpret_cast<FakeModuleStateFn>(GetProcAddress(m, "fakeModuleState")) : nullptr;
      if (fn) {
        fn()->Reset();
        SCN_INFO s{};
        s.nIOType = SCN_IOTYPE_SCSI;
        s.nInterfaceID = 1;
        std::snprintf(s.szVenderID, sizeof s.szVenderID, "KESTO");
        std::snprintf(s.szProductName, sizeof s.szProductName, "KSD-1100");
        std::snprintf(s.szInsideVenderID, sizeof s.szInsideVenderID, "KESTO");
        std::snprintf(s.szInsideProductName, sizeof s.szInsideProductName, "KSD-1100");
        std::snprintf(s.szVersionInfo, sizeof s.szVersionInfo, "1.00");
        fn()->scanners = {s};
      }
      std::printf("%s\n", fn ? "ok" : "no module");
    } else if (line == "open") {
      TW_UINT16 rc = app.Open();
      std::printf("%u %u\n", rc, app.Condition());
    } else if (line == "close") {
      std::printf("%u\n", app.Close());
    } else if (line == "exit") {
      std::fflush(stdout);
      std::exit(0);
    }
    std::fflush(stdout);
  }
  return 0;
}
