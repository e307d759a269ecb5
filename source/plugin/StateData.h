#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace StateData
{
    // The framework's binary value-tree reader trusts the counts and sizes it finds: a
    // damaged blob can make it reserve gigabytes, spin through billions of empty reads or
    // recurse until the stack runs out. This walks the bytes as that reader would and
    // accepts them only when every count and size fits the bytes that remain, trees and
    // arrays nest at most maxDepth deep, nothing is what the reader itself calls corrupt,
    // and no binary value is empty (the framework compares two empty ones with undefined
    // behaviour). Anything the plug-in saved passes.
    bool isSafeToRead (const void* data, std::size_t numBytes) noexcept;

    constexpr int maxDepth = 32;

    // True when a tree read from a blob can become the parameter tree:
    // - it saves as it reads: damaged data can yield names the framework writes
    //   differently (invalid UTF-8, for one), and adopting such a tree would make every
    //   later save lose the sound;
    // - no child's "id" is a NaN number: the parameter tree turns every child's id into
    //   text, and the framework's conversion of NaN to text is undefined behaviour.
    bool isAdoptable (const juce::ValueTree& tree);
}
