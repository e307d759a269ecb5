/*
 * Checks a saved ValueTree blob before the framework reads it, and checks the tree it yields
 * before the processor takes it. Walker steps through the bytes by the reader's own rules without
 * building anything: counts larger than the bytes left, unreadable integer widths, empty binary
 * blocks and nesting past maxDepth make the blob unsafe. isSafeToRead refuses only unsafe blobs,
 * since an invalid tree still reads harmlessly. isAdoptable then refuses a tree with a NaN child
 * id, or one that does not write back to the same bytes after a read.
 */
#include "StateData.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace StateData
{
    namespace
    {
        // Follows the reading rules of juce::InputStream, juce::var and juce::ValueTree:
        // an exhausted stream reads as zeros, short reads are tolerated, and a child that
        // cannot be read ends its parent's children.
        class Walker
        {
        public:
            Walker (const unsigned char* d, std::size_t n) noexcept
                : data (d),
                  size (n)
            {
            }

            // Unsafe means the reader could overrun memory or time; invalid means the type name is
            // empty, which the reader turns into an empty tree; valid means neither.
            enum class Tree
            {
                unsafe,
                invalid,
                valid
            };

            Tree tree (int depth) noexcept
            {
                if (depth > maxDepth)
                    return Tree::unsafe;

                if (! string())
                    return Tree::invalid;

                // A negative count or a nameless property is what the reader itself calls
                // corrupt data.
                std::int64_t numProperties = 0;
                // Bounding the count by the bytes left ties the work to the blob's size: a 10-byte
                // blob claiming 1000 properties is refused.
                if (! compressedInt (numProperties) || numProperties < 0 || numProperties > remaining())
                    return Tree::unsafe;

                for (std::int64_t i = 0; i < numProperties; ++i)
                    if (! string() || ! value (depth + 1))
                        return Tree::unsafe;

                std::int64_t numChildren = 0;
                // A negative child count is not refused here: the loop below then runs no times.
                if (! compressedInt (numChildren) || numChildren > remaining())
                    return Tree::unsafe;

                for (std::int64_t i = 0; i < numChildren; ++i)
                {
                    const auto child = tree (depth + 1);

                    // An invalid child only ends this tree's children, so the parent stays valid;
                    // only unsafe passes upward.
                    if (child != Tree::valid)
                        return child == Tree::unsafe ? Tree::unsafe : Tree::valid;
                }

                return Tree::valid;
            }

        private:
            enum Marker
            {
                intMarker = 1,
                trueMarker,
                falseMarker,
                doubleMarker,
                stringMarker,
                int64Marker,
                arrayMarker,
                binaryMarker
            };

            std::int64_t remaining() const noexcept { return static_cast<std::int64_t> (size - position); }

            // Past the end, a byte reads as zero, as an exhausted stream does.
            int byte() noexcept { return position < size ? data[position++] : 0; }

            void skip (std::int64_t n) noexcept
            {
                // Clamped to the end, so position never passes size.
                if (n > 0)
                    position += static_cast<std::size_t> (n < remaining() ? n : remaining());
            }

            // Skips a zero-terminated string; true when it was not empty.
            bool string() noexcept
            {
                const auto start = position;

                // An unterminated string stops at the end, and the following skip then moves
                // nothing.
                while (position < size && data[position] != 0)
                    ++position;

                const bool empty = position == start;
                skip (1);
                return ! empty;
            }

            // False for a width the reader calls corrupt, and for the one value it cannot
            // negate without undefined behaviour.
            bool compressedInt (std::int64_t& result) noexcept
            {
                result = 0;
                const int sizeByte = byte();
                const int numBytes = sizeByte & 0x7f;

                // A zero width byte encodes the value zero with no bytes after it.
                if (sizeByte == 0)
                    return true;

                if (numBytes > 4)
                    return false;

                // A short read is tolerated as by the reader: the bytes left are skipped and the
                // value stays zero.
                if (remaining() < numBytes)
                {
                    skip (numBytes);
                    return true;
                }

                std::uint32_t bits = 0;
                // Little-endian: width byte 0x02 followed by 0x10, 0x27 gives 0x2710, that is
                // 10000.
                for (int i = 0; i < numBytes; ++i)
                    bits |= static_cast<std::uint32_t> (byte()) << (8 * i);

                const auto read = static_cast<std::int32_t> (bits);

                // The top bit of the width byte marks a negative value.
                if ((sizeByte & 0x80) == 0)
                {
                    result = read;
                    return true;
                }

                if (read == std::numeric_limits<std::int32_t>::min())
                    return false;

                result = -static_cast<std::int64_t> (read);
                return true;
            }

            bool value (int depth) noexcept
            {
                if (depth > maxDepth)
                    return false;

                std::int64_t numBytes = 0;
                if (! compressedInt (numBytes))
                    return false;

                // A length of zero or less is a void value with no marker after it.
                if (numBytes <= 0)
                    return true;

                // The marker byte counts within numBytes, so the payload is numBytes - 1.
                switch (byte())
                {
                    // Fixed-width kinds skip their own width whatever numBytes says, as the reader
                    // reads them.
                    case intMarker: skip (4); return true;
                    case int64Marker:
                    case doubleMarker: skip (8); return true;
                    case trueMarker:
                    case falseMarker: return true;

                    case arrayMarker:
                    {
                        std::int64_t count = 0;
                        // Each element takes at least one byte, so a count beyond the bytes left
                        // cannot be real.
                        if (! compressedInt (count) || count > remaining())
                            return false;

                        for (std::int64_t i = 0; i < count; ++i)
                            if (! value (depth + 1))
                                return false;

                        return true;
                    }

                    case binaryMarker:
                        // The reader allocates the block from this size before reading it.
                        // An empty block is refused too: when a name repeats, the framework
                        // compares two of them through memcmp with null pointers, which is
                        // undefined behaviour; the plug-in never saves one.
                        if (numBytes - 1 > remaining() || numBytes == 1)
                            return false;

                        skip (numBytes - 1);
                        return true;

                    // Strings and any unknown marker skip the rest of their declared length.
                    default: skip (numBytes - 1); return true;
                }
            }

            const unsigned char* data;
            std::size_t size;
            std::size_t position = 0;
        };
    }

    bool isSafeToRead (const void* data, std::size_t numBytes) noexcept
    {
        if (data == nullptr)
            return numBytes == 0;

        Walker walker (static_cast<const unsigned char*> (data), numBytes);
        // Only unsafe is refused: an invalid blob reads to an empty tree without harm.
        return walker.tree (0) != Walker::Tree::unsafe;
    }

    // Writes the tree, reads those bytes back and writes again; the two outputs must match byte
    // for byte, so a tree whose saved form changes on reload is refused.
    static bool savesFaithfully (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream first;
        tree.writeToStream (first);

        // What the writer made of a damaged name may itself be damaged data.
        if (! isSafeToRead (first.getData(), first.getDataSize()))
            return false;

        juce::MemoryOutputStream second;
        juce::ValueTree::readFromData (first.getData(), first.getDataSize()).writeToStream (second);

        return first.getDataSize() == second.getDataSize()
               && std::memcmp (first.getData(), second.getData(), first.getDataSize()) == 0;
    }

    bool isAdoptable (const juce::ValueTree& tree)
    {
        for (const auto& child : tree)
        {
            const auto& id = child.getProperty ("id");
            // A child whose id is a NaN double is refused before the round trip is tried.
            if (id.isDouble() && std::isnan (static_cast<double> (id)))
                return false;
        }

        return savesFaithfully (tree);
    }
}
