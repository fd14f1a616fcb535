// The language resource libraries of the settings program: which one the
// system's default language chooses, and the strings the core reads from it.
#pragma once

#include "win32/types.h"

#include <string>

struct SettingsContext;

// The library of a language id (its primary language, the low 10 bits):
// prefix + "GER.dll" (7), "SPA.dll" (10), "FRA.dll" (12), "ITA.dll" (16),
// "JPN.dll" (17), "DUT.dll" (19), "POR.dll" (22), else "ENG.dll". The
// settings program's resources use the prefix "QOR_", the error texts "ERR_".
std::string LanguageLibraryName(const char* prefix, unsigned languageId);

// The range message's suffix, string 5112 of the context's resource
// library; a library without it leaves the English text in place.
constexpr UINT kRangeSuffixId = 5112;
void LoadRangeSuffix(SettingsContext& context);
