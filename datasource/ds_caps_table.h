// The capability rows and what the handlers of single capabilities share with
// the generic negotiation. Internal to the capability code.
#pragma once

#include "ds_caps.h"

// Container bits of a row.
constexpr TW_UINT16 dsConOne = 1, dsConArray = 2, dsConEnum = 4, dsConRange = 8, dsConFrame = 0x10;
constexpr TW_UINT16 dsScanFrameCap = 0x83E8;
// The most items a list of the table holds (own lists of working rows, the
// page sizes); the halftone names and the types' lists hold 16.
constexpr int dsListSlots = 64;
// A handler that lets the generic negotiation go on.
constexpr int dsCapContinue = -2;

struct dsCapRow;
// (message, the application's capability, default row, working row, slot):
// dsCapContinue, or 0 / -1 with its own result stored.
using dsCapHandler = int (*)(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow* def, dsCapRow* work, dsResult* slot);

struct dsCapRow {
  TW_UINT16 id;
  TW_UINT16 reserved0;
  TW_UINT32 support;   // TWQC_* bits
  TW_UINT16 itemType;  // TWTY_*
  TW_UINT16 allowed;   // container bits the row may take
  TW_UINT16 container; // the form the row holds its value in now
  TW_UINT16 reserved1;
  dsCapHandler handler;
  struct {
    TW_UINT16 itemType;
    TW_UINT32 value;
    char text[256];  // the value of a string row
  } one;
  struct {
    TW_UINT16 itemType;
    TW_UINT32 min, max, step, def, current;
  } range;
  struct {
    TW_UINT16 itemType;
    TW_UINT32 count, current, def;
    void* items;
    HGLOBAL list;  // unused: own lists live in the table's storage
  } enumeration;
  struct {
    double left, top, right, bottom;
  } frame;
  struct {
    TW_UINT16 itemType;
    TW_UINT32 count;
    void* items;
    HGLOBAL list;
  } array;
};

// Bytes of one item of the type (0 for an unknown type).
TW_UINT32 dsItemSize(TW_UINT16 type);
// The 32-bit item at index of a list of the type (a string's first 4 bytes
// are never asked for).
TW_UINT32 dsListItem(const void* items, TW_UINT16 type, TW_UINT32 index);
// The item of an application's container that a SET names: the one value, or
// the current item of an enumeration; false for any other container or an
// item of another type than expected. text (34 bytes) receives a STR32 item.
bool dsRequestedItem(const TW_CAPABILITY* cap, TW_UINT16 expectedType, TW_UINT32* value, char* text);

dsCapRow* dsWorkingRow(TW_UINT16 id);
dsCapRow* dsDefaultRow(TW_UINT16 id);

// The handler of a row id, none for a plain row.
dsCapHandler dsHandlerOf(TW_UINT16 id);
// What a successful generic SET of the capability leaves in the mode file.
void dsWriteCapProfile(TW_UINT16 id);
// FIX32 of a whole number, as the rows hold them.
inline TW_UINT32 dsFixWhole(int whole) { return static_cast<TW_UINT32>(static_cast<TW_UINT16>(whole)); }
// The whole part of a row's 32-bit value of the type.
TW_INT32 dsWholeOf(TW_UINT32 value, TW_UINT16 type);

// The halftone names (16 of 34 characters) and their count, filled at load.
extern char dsHalftoneNames[16][34];

// The page size of a TWSS id from the built-in table: its unit (0 inches,
// 1 millimetres), width and height; false for an id the table lacks.
bool dsPageSizeOf(TW_UINT16 id, int* unit, double* width, double* height);
