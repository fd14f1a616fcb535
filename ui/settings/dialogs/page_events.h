// What the tab pages share of their hints and access keys: the hint of the
// control under the mouse in the main dialog's hint line, and the filter of
// the page's control events that serves both.
#pragma once

#include <win32/types.h>

#include <cstddef>
#include <functional>

class QEvent;
class QObject;
class QWidget;

// A control of a page and the string id of its hint.
struct PageHint {
  int id;
  UINT string;
};

// The hint of the control (LoadModelString) into the main dialog's hint
// line; the line empties for a control without a row.
void ShowPageHint(HMODULE module, const PageHint* hints, std::size_t count, int controlId);

// Enter and mouse moves over the page or a control run setCursor with the
// control's id (0 for the page itself); a letter key that preProcess (key,
// Alt held) serves at Qt's shortcut stage is taken, and so is the key press
// that follows it (swallowKey keeps that key). True when the event is taken.
bool FilterPageEvent(QWidget* page, QObject* watched, QEvent* event, int& swallowKey,
                     const std::function<void(int)>& setCursor, const std::function<bool(int, bool)>& preProcess);
