// A block of movable, zero-initialised global memory, locked while the object
// lives (the working memory of the command layer and the device classes).
#pragma once

#include <win32/memory.h>

class CGlobalBlock {
 public:
  explicit CGlobalBlock(SIZE_T size, UINT flags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_SHARE) {
    if (size == 0) return;
    m_hMem = GlobalAlloc(flags, size);
    if (m_hMem) m_pData = static_cast<BYTE*>(GlobalLock(m_hMem));
    if (!m_pData && m_hMem) {
      GlobalFree(m_hMem);
      m_hMem = 0;
    }
  }
  ~CGlobalBlock() { Free(); }
  CGlobalBlock(const CGlobalBlock&) = delete;
  CGlobalBlock& operator=(const CGlobalBlock&) = delete;

  void Free() {
    if (!m_hMem) return;
    GlobalUnlock(m_hMem);
    GlobalFree(m_hMem);
    m_hMem = 0;
    m_pData = nullptr;
  }
  explicit operator bool() const { return m_pData != nullptr; }
  BYTE* Data() const { return m_pData; }
  HGLOBAL Handle() const { return m_hMem; }

 private:
  HGLOBAL m_hMem = 0;
  BYTE* m_pData = nullptr;
};
