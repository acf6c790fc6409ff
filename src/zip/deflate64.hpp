#pragma once

#include <vector>

#include "common/result.hpp"
#include "zip/entry_decoder.hpp"
#include "zip/input_feed.hpp"

namespace velnora::zip {

// Decodes Deflate64 ("enhanced deflate"): deflate with a 64 KiB window, length code 285 meaning 3
// plus 16 extra bits, and distance codes 30 and 31. Output goes to `sink` in chunks while decoding;
// a failure of the sink ends decoding with its error. `buffer` holds the window between calls
// (reused).
Status inflate64(InputFeed& data, std::vector<unsigned char>& buffer, ChunkSink& sink);

}  // namespace velnora::zip
