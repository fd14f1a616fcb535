// Bitmaps of a resource module as Qt images, and the key colour.
#pragma once

#include <win32/types.h>

#include <QColor>
#include <QCursor>
#include <QImage>

// The program's key colour: colour-table entries equal to it are drawn in
// the 3-D face colour.
inline constexpr QRgb kKeyColour = 0xFFCC0033u;  // RGB(204, 0, 51)

// The bitmap of the module (a whole BMP file in its resource table) as an
// image, with every colour-table entry equal to the key colour replaced by
// face. A true-colour bitmap has no colour table, so its pixels stay as they
// are. A null image when the module has no such bitmap or its file header,
// info header and size disagree.
QImage LoadResBitmap(HMODULE module, int id, QColor face);
// The same from the bytes of a BMP file. firstOnly: only the first entry
// equal to the key colour is replaced (the settings sets' icon files).
QImage DecodeBmp(const unsigned char* data, std::size_t size, QColor face, bool firstOnly = false);
// A BMP file of the system's paths (at most 16 MiB), decoded as above; a
// null image when it does not open or is no readable BMP file.
QImage LoadBmpFile(const char* path, QColor background);
// The cursor of the module (a whole cursor file in its resource table) with
// its hot spot; null (the default cursor's shape) when the module has no such
// cursor or the file does not decode.
QCursor LoadResCursor(HMODULE module, int id, bool* found = nullptr);
