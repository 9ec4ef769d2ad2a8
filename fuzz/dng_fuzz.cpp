// The decoder-to-writer path on small inputs: LibRaw parses whatever it is
// given, and whatever it accepts goes through the thumbnail and the DNG
// writer into memory.
#include <cstddef>
#include <cstdint>

#include "commands/dng_convert.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    commands::dng::MemorySink sink;
    // Headers may claim huge images; keep allocations small so runs stay fast.
    (void)commands::dng::convert_buffer(data, size, sink, 64);
    return 0;
}
