// The length-limited duplex sequence (feed code 3): both sides of every sheet
// from the one-pass duplex feeder. In the detection modes the window is
// opened to the length that fits the back side's frame memory and the device
// ends each page; the length found is measured, and in detection mode 1 the
// longest length of the first sheet serves the sheets that follow. Scan
// windows go out as window 2 (both sides), only the preview's full window as 1.
#pragma once

#include "scan_sequence1.h"

#include <cstdint>

class CScanSequence3 : public CScanSequence1 {
 public:
  CScanSequence3();
  ~CScanSequence3() override;

  std::uint32_t Init(CIFLoader* loader, CLBLoader* library, CPFCControl* profile, SCN_PARAM* scan,
                     LIB_PARAM* process) override;
  int DetectPaperSize() override;
  std::uint32_t GetPaperSize(SCN_PAPER_SIZE* size) override;
  std::uint32_t SetWindow(int unused) override;
  std::uint32_t SetMaxWindow() override;
  std::uint32_t GetCounterSteps(int page, int side, int* steps) override;
  std::uint32_t BuildStepTable(int kind, int detectMode, int page, int side) override;
  int RunStep(int code, int* progress) override;
  void EndImage(int kind, int* page, int* side) override;

  virtual std::uint32_t SetWindowOne(int unused);
  virtual std::uint32_t SetFullWindowOne();
  // The lines of `width` pixels that fit the back side's frame memory; *lines
  // is written only when the profile gives a frame memory.
  virtual std::uint32_t GetFrameLineLimit(std::uint32_t width, std::uint32_t* lines);
  virtual int ReadLimitedBlock(LIB_IMAGE* image, std::uint32_t* received, std::uint32_t spare, std::uint32_t* total,
                               std::uint32_t* done);
  virtual std::uint32_t ApplyMeasuredSize();

  std::int32_t m_nKindLatch = 0;      // the kind of the table built last (1: preview)
  std::int32_t m_nLongestLength = 0;  // lines: the first sheet's longer side in detection mode 1

 private:
  // The maximum window of the job's feeder setting and composition.
  std::uint32_t MaxWindow(SCN_MAXWINDOW_SIZE* max);
  // The window length for `width` pixels: the frame-memory limit, never above
  // the maximum length, or the maximum length without a frame memory.
  std::uint32_t LimitedLength(std::uint32_t width, std::uint32_t maxLength, std::uint32_t* length);
  // The job's LIB_IMAGE takes the window's width (whole line-boundary units)
  // and `lines`, with data size and bytes per line for that geometry.
  void FitImageToWindow(std::int32_t lines);
};
