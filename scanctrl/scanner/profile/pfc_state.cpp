#include "pfc_state.h"

#include <memory>

namespace {
std::unique_ptr<PFC_PROCESS_STATE>& slot() {
  static std::unique_ptr<PFC_PROCESS_STATE> state;
  return state;
}
}  // namespace

PFC_PROCESS_STATE& PfcProcessState() {
  auto& s = slot();
  if (!s) s = std::make_unique<PFC_PROCESS_STATE>();
  return *s;
}

void PfcResetProcessState() { slot().reset(); }
