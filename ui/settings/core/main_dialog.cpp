// The main settings dialog's work without a window (being written).

#include "settings/main_dialog.h"

bool SettingsSetList::Allocate(int) { return false; }
void SettingsSetList::Release() {}
std::string DataSizeText(int, int, int, int) { return {}; }
MainDialogCore::MainDialogCore(TDialog2& dialog, const char* rootProfile) : dialog_(dialog) { SetRootProfile(rootProfile); }
void MainDialogCore::SetRootProfile(const char* path) { if (path) CopyCut(rootProfile_, sizeof rootProfile_, path); }
bool MainDialogCore::ReadRootProfile(SettingsSetList&, const char*, const char*) { return false; }
bool MainDialogCore::ReadRootItem(char*, const char*, const char*, const char*, const char*, DWORD) { return false; }
bool MainDialogCore::ReadSetList() { return false; }
bool MainDialogCore::LoadSetting() { return false; }
void MainDialogCore::ReadTabFlags() {}
void MainDialogCore::BuildTabs() {}
void MainDialogCore::ReleaseSetList() {}
void MainDialogCore::SaveCurrentMode() {}
void MainDialogCore::SaveCurrentItems() {}
void MainDialogCore::WriteImageItems() {}
void MainDialogCore::WriteSectionItems() {}
void MainDialogCore::WriteFilterItems() {}
void MainDialogCore::WriteEndorserItems() {}
void MainDialogCore::WriteRealEndorser() {}
void MainDialogCore::ReportWriteError(const char*, const char*, int) {}
void MainDialogCore::ReadAreaRestriction() {}
void MainDialogCore::SelectAreaLimits() {}
DataSizeInputs MainDialogCore::AreaDataSize(bool) const { return {}; }
std::string MainDialogCore::DataSizeTextOf(const DataSizeInputs&) const { return {}; }
void MainDialogCore::WriteCurrent(const char*, const char*) {}
void MainDialogCore::WriteKey(const char*, const char*, const char*) {}
std::string MainDialogCore::FarEdgeText(double, int) const { return {}; }
