// The library's exports: each calls one member of the one control object.
//
// The object is static: it lives from the library's load to its unload, and
// lbInit and lbDiscard bring it back to its first state, so a library that
// stays mapped between jobs starts every job clean.

#include "lib_control.h"

namespace {
CLIBControl theLibControl;
}

extern "C" {

W32_EXPORT LIB_STATUS lbInit() { return theLibControl.Init(); }

W32_EXPORT LIB_STATUS lbLoadImage(LIB_IMAGE* image, int format, SCN_PALETTE* palette) {
  return theLibControl.LoadImageA(image, format, palette);
}

W32_EXPORT LIB_STATUS lbGetFastestSequence(LIB_MOTION* motion, LIBC_SEQUENCE* sequence) {
  return theLibControl.GetFastestSequence(motion, sequence);
}

W32_EXPORT LIB_STATUS lbDoRotate(int rotation) { return theLibControl.DoRotate(rotation); }

W32_EXPORT LIB_STATUS lbDoSkew() { return theLibControl.DoSkew(); }

W32_EXPORT LIB_STATUS lbDoEndorser(LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font) {
  return theLibControl.DoEndorser(data, font);
}

W32_EXPORT LIB_STATUS lbDoChangeColorDepth(int depth) { return theLibControl.DoChangeColorDepth(depth); }

W32_EXPORT LIB_STATUS lbDoCompress(int compression) { return theLibControl.DoCompress(compression); }

W32_EXPORT LIB_STATUS lbSaveImageFile(int fileType, char* path) { return theLibControl.SaveImageFile(fileType, path); }

W32_EXPORT LIB_STATUS lbChangeFormat(int format) { return theLibControl.ChangeFormat(format); }

W32_EXPORT LIB_STATUS lbUnloadImage(LIB_IMAGE* image) { return theLibControl.UnloadImage(image); }

W32_EXPORT void lbDiscard() { theLibControl.Discard(); }

W32_EXPORT LIB_STATUS lbLoadFile(char* path, int fileType) { return theLibControl.LoadFile(path, fileType); }

W32_EXPORT LIB_STATUS lbDeleteFile(char* path) { return theLibControl.RemoveFile(path); }

W32_EXPORT LIB_STATUS lbFittingRightEndorser(LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font,
                                             LIB_ENDORSER_DATA* sampleData, LIB_ENDORSER_FONT* sampleFont) {
  return theLibControl.FittingRightEndorser(data, font, sampleData, sampleFont);
}

}  // extern "C"
