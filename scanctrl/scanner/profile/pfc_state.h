// The profile manager's per-process state.
#pragma once

#include "image_calc.h"
#include "profile_ini.h"
#include "regist_store.h"

struct PFC_PROCESS_STATE {
  CRegistStore regist;
  CProfileIni ini;
  CImageCalc calc;
};

// The process's state, made on first use.
PFC_PROCESS_STATE& PfcProcessState();
// Drops the state, so the next use makes it anew (the library's unload, and
// tests that change the platform's system version).
void PfcResetProcessState();
