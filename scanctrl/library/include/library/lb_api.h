// The image library's exports ("Library.dll"), as a caller binds them by name.
//
// Every function but lbDiscard answers a LIB_STATUS: 4 in the high 16 bits
// (0x40000 is success), the code in the low 16 bits (libstatus:: and status::).
#pragma once

#include <lib_records.h>

#include <cstdint>

using LIB_STATUS = std::uint32_t;

using LPFN_lbInit = LIB_STATUS (*)();
using LPFN_lbLoadImage = LIB_STATUS (*)(LIB_IMAGE* image, int format, SCN_PALETTE* palette);
using LPFN_lbGetFastestSequence = LIB_STATUS (*)(LIB_MOTION* motion, LIBC_SEQUENCE* sequence);
using LPFN_lbDoRotate = LIB_STATUS (*)(int rotation);
using LPFN_lbDoSkew = LIB_STATUS (*)();
using LPFN_lbDoEndorser = LIB_STATUS (*)(LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font);
using LPFN_lbDoChangeColorDepth = LIB_STATUS (*)(int depth);
using LPFN_lbDoCompress = LIB_STATUS (*)(int compression);
using LPFN_lbSaveImageFile = LIB_STATUS (*)(int fileType, char* path);
using LPFN_lbChangeFormat = LIB_STATUS (*)(int format);
using LPFN_lbUnloadImage = LIB_STATUS (*)(LIB_IMAGE* image);
using LPFN_lbDiscard = void (*)();
using LPFN_lbLoadFile = LIB_STATUS (*)(char* path, int fileType);
using LPFN_lbDeleteFile = LIB_STATUS (*)(char* path);
using LPFN_lbFittingRightEndorser = LIB_STATUS (*)(LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font,
                                                   LIB_ENDORSER_DATA* sampleData, LIB_ENDORSER_FONT* sampleFont);

// The endorser's exports the library binds ("Endorser.dll").
using END_STATUS = std::uint32_t;
using LPFN_edInitEndorser = END_STATUS (*)();
using LPFN_edRunEndorser = END_STATUS (*)(LIB_IMAGE* image, LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font);
using LPFN_edDiscardEndorser = END_STATUS (*)();
using LPFN_edGetImagePixel = END_STRING_PIXEL (*)(LIB_IMAGE* image, LIB_ENDORSER_DATA* data,
                                                  LIB_ENDORSER_FONT* font);
