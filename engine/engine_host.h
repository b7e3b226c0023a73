#pragma once

namespace mirvo {

// Placeholder until the engine host lands.
class EngineHost {
public:
    EngineHost() = default;
};

} // namespace mirvo
