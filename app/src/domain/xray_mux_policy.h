#pragma once

namespace mirvo {

// Multiplexing of the "proxy" outbound. Stored in the settings by position (0, 1, 2).
enum class XrayMuxPolicy {
    fromProfile, // the outbound keeps the mux its link or profile gave it
    off,
    on,
};

} // namespace mirvo
