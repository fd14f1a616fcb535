// The platform's own settings.
//
// One place decides the folders, the system version, the default language and
// the answer of message boxes (docs/architecture.md lists the keys):
//
//   1. a value set by a test through w32test::SetSetting,
//   2. the environment variable KESTO_<KEY> (key upper-cased),
//   3. the settings file: $KESTO_PLATFORM_CONF, else
//      $XDG_CONFIG_HOME/kesto/platform.conf (~/.config/kesto/platform.conf),
//      lines of key=value, '#' starts a comment,
//   4. the built-in default.
//
// The system's own code reads no environment variables; only this file does.
#pragma once

#include "win32/types.h"

#include <string>
#include <string_view>

namespace w32 {
// The value of a setting after the order above; "" when no level sets it and
// it has no default.
W32_EXPORT std::string GetSetting(std::string_view key);
// A setting in milliseconds: a whole decimal number, at most 0x7FFFFFFF
// (larger ones are cut to it); fallback when it is unset or not a number.
W32_EXPORT DWORD SettingMs(std::string_view key, DWORD fallback);
// The folder every default location derives from: the setting "root" when set,
// else $XDG_DATA_HOME/kesto (~/.local/share/kesto).
W32_EXPORT std::string DataRoot();
}  // namespace w32
