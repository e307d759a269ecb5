#include "Presets.h"

namespace Presets
{
    const std::vector<Preset>& getFactoryPresets()
    {
        // clang-format off
        static const std::vector<Preset> presets {
            { "Round Bass",
              { { "shape", 0.0f }, { "sub", 0.5f }, { "cutoff", 900.0f }, { "reso", 0.25f },
                { "envamt", 0.5f }, { "attack", 0.003f }, { "decay", 0.25f }, { "sustain", 0.6f },
                { "release", 0.15f }, { "drive", 0.25f } } },
            { "Bright Lead",
              { { "shape", 0.0f }, { "sub", 0.2f }, { "cutoff", 6000.0f }, { "reso", 0.2f },
                { "envamt", 0.3f }, { "attack", 0.005f }, { "decay", 0.4f }, { "sustain", 0.8f },
                { "release", 0.3f }, { "glide", 0.15f } } },
            { "Soft Key",
              { { "shape", 2.0f }, { "sub", 0.1f }, { "cutoff", 3500.0f }, { "reso", 0.1f },
                { "envamt", 0.35f }, { "attack", 0.01f }, { "decay", 0.6f }, { "sustain", 0.4f },
                { "release", 0.5f } } },
            { "Acid",
              { { "shape", 1.0f }, { "pw", 0.4f }, { "cutoff", 700.0f }, { "reso", 0.8f },
                { "envamt", 0.7f }, { "keytrack", 0.4f }, { "attack", 0.002f }, { "decay", 0.2f },
                { "sustain", 0.2f }, { "release", 0.1f }, { "drive", 0.4f } } },
            { "Sine Sub",
              { { "shape", 3.0f }, { "sub", 0.7f }, { "cutoff", 1500.0f }, { "reso", 0.0f },
                { "envamt", 0.0f }, { "attack", 0.005f }, { "decay", 0.3f }, { "sustain", 0.9f },
                { "release", 0.2f }, { "drive", 0.3f } } },
        };
        // clang-format on
        return presets;
    }
}
