// Used only while the binaural renderers are not part of the build: every
// node then places its sound by the plain pan law.
#include "audio/binaural/BinauralRenderer.h"

namespace qbk {

std::unique_ptr<BinauralRenderer> makeBinauralRenderer(unsigned) {
    return nullptr;
}

} // namespace qbk
