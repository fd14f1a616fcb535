// The font listing: the installed families and the face names fontconfig
// resolves to them, as the font engine finds them.

#include "font_engine.h"
#include "gdi/wingdi.h"

#include "win32/error.h"
#include "win32/text.h"

#include <cstring>
#include <string>

extern "C" int WINAPI EnumFontFamiliesA(HDC dc, LPCSTR family, FONTENUMPROCA proc, LPARAM data) {
  const DWORD kind = GetObjectType(dc);
  if (!proc || (kind != OBJ_DC && kind != OBJ_MEMDC)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int answer = 1;
  for (const gdi::detail::Family& f : gdi::detail::InstalledFamilies()) {
    if (family && lstrcmpiA(f.name.c_str(), family) != 0) continue;
    LOGFONTA font{};
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    std::memcpy(font.lfFaceName, f.name.c_str(), f.name.size() + 1);
    TEXTMETRICA metrics{};
    metrics.tmWeight = FW_NORMAL;
    metrics.tmCharSet = DEFAULT_CHARSET;
    answer = proc(&font, &metrics, f.type, data);
    if (answer == 0) break;
  }
  return answer;
}
