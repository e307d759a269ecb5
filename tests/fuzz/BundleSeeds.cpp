// Writes the bundle fuzzer's seeds into the folder given: states the built bundle saves
// itself through its VST3 interfaces (defaults, every factory program, a tweaked sound),
// each also with the framework's trailer damaged: sizes that do not fit the blob, and
// short blobs that end in its identifier.
#include "DirectHost.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
    const std::string identifier = "JUCEPrivateData";

    std::vector<char> withTrailerSize (std::vector<char> blob, uint64_t size)
    {
        if (blob.size() >= identifier.size() + 8)
            std::memcpy (blob.data() + blob.size() - identifier.size() - 8, &size, 8);

        return blob;
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }

    std::error_code created;
    std::filesystem::create_directories (argv[1], created);

    std::string error;
    auto plugin = kelo::vst3::Plugin::load (KELO_VST3_BUNDLE, error);
    if (plugin == nullptr || ! plugin->prepare (48000.0, 512))
    {
        std::fprintf (stderr, "cannot load %s: %s\n", KELO_VST3_BUNDLE, error.c_str());
        return 1;
    }

    std::vector<std::pair<std::string, std::vector<char>>> states;
    states.emplace_back ("default", plugin->getState());

    const auto program = plugin->programParameter();
    for (int i = 0; i < 5; ++i)
    {
        plugin->controller->setParamNormalized (program, i / 4.0);
        states.emplace_back ("program-" + std::to_string (i), plugin->getState());
    }

    kelo::vst3::ParamChanges tweaks;
    for (const auto& p : plugin->parameters())
        if ((p.flags & Steinberg::Vst::ParameterInfo::kCanAutomate) != 0)
            tweaks.add (p.id, 0, plugin->controller->getParamNormalized (p.id) < 0.5 ? 0.93 : 0.04);
    plugin->process (64, &tweaks);
    states.emplace_back ("tweaked", plugin->getState());

    std::vector<std::pair<std::string, std::vector<char>>> seeds = states;

    for (const auto& [name, blob] : states)
    {
        const auto fits = blob.size() - identifier.size() - 16;
        seeds.emplace_back (name + "-trailer-huge", withTrailerSize (blob, 0x7fffffffffffffffull));
        seeds.emplace_back (name + "-trailer-whole", withTrailerSize (blob, blob.size()));
        seeds.emplace_back (name + "-trailer-one-over", withTrailerSize (blob, fits + 1));
        seeds.emplace_back (name + "-trailer-empty", withTrailerSize (blob, 0));
    }

    // The framework's private data in a trailer that fits, claiming 2^31 - 1 properties,
    // then as many children.
    {
        const auto& blob = states.front().second;
        uint64_t size = 0;
        std::memcpy (&size, blob.data() + blob.size() - identifier.size() - 8, 8);
        const std::vector<char> state (blob.begin(),
                                       blob.end() - static_cast<std::ptrdiff_t> (identifier.size() + 8 + size));

        for (const auto& [name, counts] :
             { std::pair<std::string, std::vector<char>> { "properties", { 4, '\xff', '\xff', '\xff', '\x7f' } },
               std::pair<std::string, std::vector<char>> { "children", { 0, 4, '\xff', '\xff', '\xff', '\x7f' } } })
        {
            std::vector<char> privateData (identifier.begin(), identifier.end());
            privateData.push_back ('\0');
            privateData.insert (privateData.end(), counts.begin(), counts.end());

            auto damaged = state;
            damaged.insert (damaged.end(), privateData.begin(), privateData.end());
            const uint64_t privateSize = privateData.size();
            damaged.insert (damaged.end(), reinterpret_cast<const char*> (&privateSize),
                            reinterpret_cast<const char*> (&privateSize) + 8);
            damaged.insert (damaged.end(), identifier.begin(), identifier.end());
            seeds.emplace_back ("private-data-huge-" + name, damaged);
        }
    }

    for (size_t length : { 23, 27, 30, 31, 40 })
    {
        std::vector<char> blob (length - identifier.size(), '\0');
        blob.insert (blob.end(), identifier.begin(), identifier.end());
        seeds.emplace_back ("short-" + std::to_string (length), blob);
    }

    for (const auto& [name, blob] : seeds)
    {
        std::ofstream out (std::string (argv[1]) + "/" + name + ".state", std::ios::binary);
        out.write (blob.data(), static_cast<std::streamsize> (blob.size()));
        if (! out)
            return 1;
    }

    std::printf ("%d seeds in %s\n", static_cast<int> (seeds.size()), argv[1]);
    return 0;
}
