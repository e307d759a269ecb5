#pragma once

// The built bundle, loaded for a test through the VST3 interfaces alone: connected and
// set up to process at 48 kHz with the given maximum block size, or left unconnected.
#include "DirectHost.h"

#include <gtest/gtest.h>

namespace kelo::vst3
{
    inline std::unique_ptr<Plugin> loadPlugin (int32 maxBlockSize = 512, bool connect = true)
    {
        std::string error;
        auto plugin = Plugin::load (KELO_VST3_BUNDLE, error, connect);
        EXPECT_NE (plugin, nullptr) << error;

        if (plugin != nullptr && connect)
        {
            EXPECT_TRUE (plugin->prepare (48000.0, maxBlockSize));
        }

        return plugin;
    }
}
