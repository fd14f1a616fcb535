// The effects the canvas applies to a 24-bit view for each image
// composition, in its order, for the reference check and the benchmark.
#pragma once

#include "preview/filter_chain.h"

namespace ptest {

// A new block with the chain's result, or null (the canvas then keeps its
// previous picture).
inline void* RunChain(TDIBEffects& e, const void* view, const PreviewParams& p) {
  return RunFilterChain(e, view, ChainOfImage(p), ++e.ticket);
}

}  // namespace ptest
