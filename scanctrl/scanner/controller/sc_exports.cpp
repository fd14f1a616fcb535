// The 26 sc* functions of the scanner controller.

#include "sc_control.h"

#include <win32.h>

#include <new>

#define SC_EXPORT extern "C" W32_EXPORT int WINAPI

namespace {

CSCControl* controller() { return ScProcessState().controller; }

int image_call_checks(const SC_SCANNER_RECORD* record, const void* out, const int* progress) {
  if (controller() == nullptr || record == nullptr || out == nullptr || progress == nullptr) return 0x1000;
  if (!controller()->HasJob()) return 0x2106;
  return 0;
}

}  // namespace

SC_EXPORT scInitScannerController() {
  // A controller of an earlier initialisation is discarded first, so its
  // modules are released and nothing leaks.
  if (CSCControl* earlier = controller()) {
    earlier->Discard();
    delete earlier;
    ScProcessState().controller = nullptr;
  }
  CSCControl* c = new (std::nothrow) CSCControl;
  if (c == nullptr) return 0x1000;
  ScProcessState().controller = c;
  return c->Initialize();
}

SC_EXPORT scBrowseScanner(SC_SCANNER_RECORD* records) {
  if (!controller()) return 0x1000;
  return controller()->BrowseScanner(records);
}

SC_EXPORT scDeviceOnLine(SC_SCANNER_RECORD* record) {
  if (!controller()) return 0x1000;
  return controller()->DeviceOnLine(record);
}

SC_EXPORT scOpen(SC_SCANNER_RECORD* record, char* rootPath) {
  if (!controller()) return 0x1000;
  return controller()->Open(record, rootPath);
}

SC_EXPORT scSelectMode(SC_SCANNER_RECORD* record, int mode) {
  if (!controller()) return 0x1000;
  return controller()->SelectMode(record, mode);
}

SC_EXPORT scAddMode(SC_SCANNER_RECORD* record, char* name, char* icon, char* comment) {
  if (!controller()) return 0x1000;
  return controller()->AddMode(record, name, icon, comment);
}

SC_EXPORT scDeleteMode(SC_SCANNER_RECORD* record, char* name) {
  if (!controller()) return 0x1000;
  return controller()->DeleteMode(record, name);
}

SC_EXPORT scSetScanArea(SC_SCANNER_RECORD* record, char* name, ScanFrame* frame) {
  if (!controller()) return 0x1000;
  return controller()->SetScanArea(record, name, frame);
}

SC_EXPORT scDeleteScanArea(SC_SCANNER_RECORD* record, char* name) {
  if (!controller()) return 0x1000;
  return controller()->DeleteScanArea(record, name);
}

SC_EXPORT scStartJob(SC_SCANNER_RECORD* record) {
  if (!controller()) return 0x1000;
  return controller()->StartJob(record);
}

SC_EXPORT scGetImageDIB(SC_SCANNER_RECORD* record, std::uint32_t block, HGLOBAL* dib, int* progress) {
  if (int rc = image_call_checks(record, dib, progress)) return rc;
  return controller()->GetImageDIB(block, dib, progress);
}

SC_EXPORT scGetImageFile(SC_SCANNER_RECORD* record, char* path, int format, std::uint32_t block, int* progress) {
  if (controller() == nullptr || record == nullptr || path == nullptr || progress == nullptr) return 0x1000;
  if (format != 0 && format != 1) return 0x230C;
  if (!controller()->HasJob()) return 0x2106;
  return controller()->GetImageFile(path, format, block, progress);
}

SC_EXPORT scGetImageMemory(SC_SCANNER_RECORD* record, void* buffer, std::uint32_t size, int compression,
                           std::uint32_t* written, int* progress) {
  if (controller() == nullptr || record == nullptr || buffer == nullptr || written == nullptr || progress == nullptr)
    return 0x1000;
  if (!controller()->HasJob()) return 0x2106;
  return controller()->GetImageMemory(buffer, size, compression, written, progress);
}

SC_EXPORT scGetImagePreview(SC_SCANNER_RECORD* record, std::uint32_t block, HGLOBAL* dib, int* progress) {
  if (int rc = image_call_checks(record, dib, progress)) return rc;
  return controller()->GetImagePreview(block, dib, progress);
}

SC_EXPORT scStopImageTransfer(SC_SCANNER_RECORD* record) {
  if (!controller() || record == nullptr) return 0x1000;
  return controller()->StopImageTransfer();
}

SC_EXPORT scOperateScanner(SC_SCANNER_RECORD* record, int operation, int value, char* text) {
  if (!controller() || record == nullptr) return 0x1000;
  return controller()->OperateScanner(operation, value, text);
}

SC_EXPORT scDetectDocumentSize(SC_SCANNER_RECORD* record, ScanFrame* frame, int* progress) {
  if (int rc = image_call_checks(record, frame, progress)) return rc;
  return controller()->DetectDocumentSize(frame, progress);
}

SC_EXPORT scGetPaletteData(SC_SCANNER_RECORD* record, SC_PALETTE* palette) {
  if (!controller() || record == nullptr || palette == nullptr) return 0x1000;
  return controller()->GetPaletteData(palette);
}

SC_EXPORT scEndJob(SC_SCANNER_RECORD* record) {
  if (!controller()) return 0x1000;
  return controller()->EndJob(record);
}

SC_EXPORT scClose(SC_SCANNER_RECORD* record) {
  if (!controller()) return 0x1000;
  return controller()->Close(record);
}

SC_EXPORT scDiscardScannerController() {
  CSCControl* c = controller();
  if (c == nullptr) return 0;
  c->Discard();
  delete c;
  ScProcessState().controller = nullptr;
  return 0;
}

SC_EXPORT scRenameMode(SC_SCANNER_RECORD* record, char* oldName, char* newName, char* icon, char* comment) {
  if (!controller()) return 0x1000;
  return controller()->RenameMode(record, oldName, newName, icon, comment);
}

SC_EXPORT scRenameScanArea(SC_SCANNER_RECORD* record, char* oldName, char* newName) {
  if (!controller()) return 0x1000;
  return controller()->RenameScanArea(record, oldName, newName);
}

SC_EXPORT scGetImageSize(SC_SCANNER_RECORD* record, ScanFrame* frame, int* progress) {
  if (int rc = image_call_checks(record, frame, progress)) return rc;
  return controller()->GetImageSize(frame, progress);
}

SC_EXPORT scGetScannerData(SC_SCANNER_RECORD* record, int kind, int subKind, void* buffer) {
  if (!controller()) return 0x1000;
  return controller()->GetScannerData(record, kind, subKind, buffer);
}

SC_EXPORT scSetScannerData(SC_SCANNER_RECORD* record, int kind, int subKind, void* buffer) {
  if (!controller()) return 0x1000;
  return controller()->SetScannerData(record, kind, subKind, buffer);
}
