#include "win32/error.h"

namespace {
thread_local DWORD t_last_error = ERROR_SUCCESS;
}

extern "C" {
DWORD WINAPI GetLastError() { return t_last_error; }
void WINAPI SetLastError(DWORD code) { t_last_error = code; }
}
