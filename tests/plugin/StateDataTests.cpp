/*
 * Tests StateData::isSafeToRead and StateData::isAdoptable, and checks that
 * KeloProcessor::setStateInformation leaves parameters alone when they refuse a blob. Small Writer
 * lambdas compose hand-built ValueTree byte streams: treeWith supplies the root type and child
 * count around a property section, oneProperty supplies a single property, and nestedTrees and
 * nestedArrays build nesting exactly at StateData::maxDepth and one level beyond it. The cases
 * table drives two tests: one compares each case with its expected verdict, and the other feeds
 * every unsafe case to a processor. The last tests build trees that are readable but must still be
 * refused, and a tree whose later child overrides an earlier one.
 */
#include "PluginProcessor.h"
#include "StateData.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{
    using Writer = std::function<void (juce::MemoryOutputStream&)>;

    // Runs a writer into a fresh block. The flush makes the block hold exactly the written bytes
    // before it is copied out, because out is destroyed only after the return value is made.
    juce::MemoryBlock bytes (const Writer& write)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        write (out);
        out.flush();
        return block;
    }

    // A tree of the given type whose property section is written by the caller.
    Writer treeWith (const Writer& properties, int numChildren = 0)
    {
        // The [=] capture copies the caller's writers, so the returned Writer stays usable after
        // they go. Bytes follow the layout ValueTree::writeToStream uses: type name, then
        // properties, then child count, with no children written.
        return [=] (juce::MemoryOutputStream& out)
        {
            // The root type is fixed, since the reader under test only handles a parameter tree.
            out.writeString ("PARAMETERS");
            properties (out);
            out.writeCompressedInt (numChildren);
        };
    }

    // One property named "p" whose value is written by the caller.
    Writer oneProperty (const Writer& value)
    {
        return [=] (juce::MemoryOutputStream& out)
        {
            out.writeCompressedInt (1);
            out.writeString ("p");
            value (out);
        };
    }

    // A property count of zero, for trees whose only interest is their child count.
    const Writer noProperties = [] (juce::MemoryOutputStream& out) { out.writeCompressedInt (0); };

    // Writes depth + 1 trees, each declaring one child except the last. For depth 2 the child
    // counts run 1, 1, 0, so the innermost tree sits two levels below the root.
    Writer nestedTrees (int depth)
    {
        return [=] (juce::MemoryOutputStream& out)
        {
            // The bound is <= so that depth counts levels below the root, not trees.
            for (int i = 0; i <= depth; ++i)
            {
                out.writeString ("T");
                out.writeCompressedInt (0);
                out.writeCompressedInt (i < depth ? 1 : 0);
            }
        };
    }

    // A property holding arrays inside arrays; the innermost value sits depth levels
    // below the root, as the property's own value sits one level below it.
    Writer nestedArrays (int depth)
    {
        // Wraps the void value in depth - 1 single-element arrays. With depth 1 there is no
        // wrapper, and the property's own value is the innermost one.
        return treeWith (
            [=] (juce::MemoryOutputStream& out)
            {
                out.writeCompressedInt (1);
                out.writeString ("p");

                for (int i = 1; i < depth; ++i)
                {
                    out.writeCompressedInt (3);
                    out.writeByte (7); // array
                    out.writeCompressedInt (1);
                }

                out.writeCompressedInt (0); // the innermost element: void
            });
    }

    // what labels the failure message, write produces the bytes, and safe is the verdict
    // isSafeToRead must give. Every case with safe false is also fed to setStateInformation below.
    struct Case
    {
        const char* what;
        Writer write;
        bool safe;
    };

    // Each nesting bound is pinned from both sides, at maxDepth and at maxDepth + 1. The last
    // three cases show that isSafeToRead only asks whether reading stays inside the data, not
    // whether the result is a usable parameter tree.
    const Case cases[] = {
        { "a child count beyond the data", treeWith (noProperties, 0x7fffffff), false },
        { "a property count beyond the data",
          [] (juce::MemoryOutputStream& out)
          {
              out.writeString ("PARAMETERS");
              out.writeCompressedInt (0x7fffffff);
          },
          false },
        { "a binary value larger than the data",
          treeWith (oneProperty (
              [] (juce::MemoryOutputStream& out)
              {
                  // The declared value size is the largest int, yet only one byte follows.
                  out.writeCompressedInt (0x7fffffff);
                  out.writeByte (8);
              })),
          false },
        { "an empty binary value",
          treeWith (oneProperty (
              [] (juce::MemoryOutputStream& out)
              {
                  // A declared size of 1 covers the type byte alone, leaving the value with no
                  // content; this must still be refused.
                  out.writeCompressedInt (1);
                  out.writeByte (8);
              })),
          false },
        { "an array count beyond the data",
          treeWith (oneProperty (
              [] (juce::MemoryOutputStream& out)
              {
                  // The array claims the largest int as its element count and supplies no
                  // elements.
                  out.writeCompressedInt (6);
                  out.writeByte (7);
                  out.writeCompressedInt (0x7fffffff);
              })),
          false },
        { "a property count below zero",
          [] (juce::MemoryOutputStream& out)
          {
              out.writeString ("PARAMETERS");
              out.writeCompressedInt (-1);
          },
          false },
        { "a nameless property",
          treeWith (
              [] (juce::MemoryOutputStream& out)
              {
                  // A single zero byte is an empty null-terminated name, followed by a value of
                  // size zero.
                  out.writeCompressedInt (1);
                  out.writeByte (0);
                  out.writeCompressedInt (0);
              }),
          false },
        { "a count wider than four bytes",
          [] (juce::MemoryOutputStream& out)
          {
              out.writeString ("PARAMETERS");
              const char fiveBytes[] = { 5, 1, 0, 0, 0, 0 };
              out.write (fiveBytes, sizeof (fiveBytes));
          },
          false },
        { "a count the reader cannot negate",
          [] (juce::MemoryOutputStream& out)
          {
              out.writeString ("PARAMETERS");
              const char minusIntMin[] = { '\x84', 0, 0, 0, '\x80' };
              out.write (minusIntMin, sizeof (minusIntMin));
          },
          false },
        { "trees nested one level too deep", nestedTrees (StateData::maxDepth + 1), false },
        { "trees nested as deep as allowed", nestedTrees (StateData::maxDepth), true },
        { "arrays nested one level too deep", nestedArrays (StateData::maxDepth + 1), false },
        { "arrays nested as deep as allowed", nestedArrays (StateData::maxDepth), true },
        { "a string longer than declared data: read only as far as the data",
          treeWith (oneProperty (
              [] (juce::MemoryOutputStream& out)
              {
                  out.writeCompressedInt (0x7fffffff);
                  out.writeByte (5);
                  out.writeString ("short");
              })),
          true },
        { "a child count below zero, which the reader takes as none",
          [] (juce::MemoryOutputStream& out)
          {
              out.writeString ("PARAMETERS");
              out.writeCompressedInt (0);
              out.writeCompressedInt (-5);
          },
          true },
        { "no type: not a tree at all", [] (juce::MemoryOutputStream& out) { out.writeByte (0); }, true },
    };

    // Normalised values in parameter order, so one vector comparison covers every parameter.
    std::vector<float> rawValues (KeloProcessor& p)
    {
        std::vector<float> values;
        for (auto* param : p.getParameters())
            values.push_back (param->getValue());
        return values;
    }
}

TEST (StateData, EveryStateThePlugInSavesIsSafe)
{
    KeloProcessor p;

    // Index -1 checks the state of a new instance before any program is selected; every factory
    // program follows.
    for (int program = -1; program < p.getNumPrograms(); ++program)
    {
        if (program >= 0)
            p.setCurrentProgram (program);

        juce::MemoryBlock block;
        p.getStateInformation (block);
        EXPECT_TRUE (StateData::isSafeToRead (block.getData(), block.getSize())) << program;
    }

    // A null pointer is accepted only with size zero.
    EXPECT_TRUE (StateData::isSafeToRead (nullptr, 0));
    EXPECT_FALSE (StateData::isSafeToRead (nullptr, 10));
}

TEST (StateData, CountsAndSizesMustFitTheDataAndNestingIsBounded)
{
    for (const auto& c : cases)
    {
        const auto block = bytes (c.write);
        EXPECT_EQ (StateData::isSafeToRead (block.getData(), block.getSize()), c.safe) << c.what;
    }
}

TEST (StateData, UnsafeBlobsLeaveTheSoundAlone)
{
    KeloProcessor p;
    p.setCurrentProgram (3);
    const auto before = rawValues (p);

    // All cases run on the same instance, so each refusal is also checked against whatever earlier
    // cases left behind.
    for (const auto& c : cases)
    {
        if (c.safe)
            continue;

        const auto block = bytes (c.write);
        // setStateInformation takes an int size, hence the cast.
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (rawValues (p), before) << c.what;
        // A refused blob must not change the program index either.
        EXPECT_EQ (p.getCurrentProgram(), 3) << c.what;
    }
}

namespace
{
    // A root property whose name is not valid UTF-8, as damaged data can hold, and one
    // parameter child.
    juce::MemoryBlock badlyNamedProperty()
    {
        return bytes (
            [] (juce::MemoryOutputStream& out)
            {
                out.writeString ("PARAMETERS");
                out.writeCompressedInt (1);
                const char name[] = "\xf0rogram";
                // sizeof includes the terminating zero, so the bad name is written as writeString
                // would write it.
                out.write (name, sizeof (name));
                juce::var (77).writeToStream (out);
                out.writeCompressedInt (1);
                juce::ValueTree ("PARAM", { { "id", "cutoff" }, { "value", 440.0 } }).writeToStream (out);
            });
    }
}

TEST (StateData, TreesThatCannotBecomeTheParameterTreeAreRefused)
{
    KeloProcessor p;
    p.setCurrentProgram (2);
    // The processor's own state must pass, so the refusals below come from the damage alone.
    EXPECT_TRUE (StateData::isAdoptable (p.apvts.copyState()));

    juce::ValueTree nanId ("PARAMETERS");
    // The id is a NaN double rather than a string naming a parameter.
    nanId.appendChild (
        juce::ValueTree ("PARAM", { { "id", std::numeric_limits<double>::quiet_NaN() }, { "value", 1.0 } }), nullptr);

    const juce::MemoryBlock blobs[] = {
        badlyNamedProperty(), // adopted, the next save would lose every value
        bytes ([&nanId] (juce::MemoryOutputStream& out) { nanId.writeToStream (out); }),
    };

    const auto before = rawValues (p);

    for (const auto& blob : blobs)
    {
        // ASSERT stops the test here, because the checks that follow need a readable PARAMETERS
        // tree.
        ASSERT_TRUE (StateData::isSafeToRead (blob.getData(), blob.getSize()));
        const auto tree = juce::ValueTree::readFromData (blob.getData(), blob.getSize());
        ASSERT_TRUE (tree.hasType ("PARAMETERS"));
        EXPECT_FALSE (StateData::isAdoptable (tree)) << tree.toXmlString();

        p.setStateInformation (blob.getData(), (int) blob.getSize());
        // Refused trees, like unsafe bytes, must leave the normalised values untouched.
        EXPECT_EQ (rawValues (p), before);
    }
}

// The parameter tree follows the last child that names a parameter, whatever its type.
TEST (StateData, NonFiniteValuesInLaterChildrenAreReplacedToo)
{
    // The second child, whatever its type, carries the same id with a NaN value. Attack must end
    // at 0.005, not at the first child's 2.0, which shows the later child decides and its NaN is
    // replaced rather than the earlier value kept.
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    for (const char* laterType : { "PARAM", "SOMETHING_ELSE" })
    {
        juce::ValueTree tree ("PARAMETERS");
        tree.appendChild (juce::ValueTree ("PARAM", { { "id", "attack" }, { "value", 2.0 } }), nullptr);
        tree.appendChild (juce::ValueTree (laterType, { { "id", "attack" }, { "value", nan } }), nullptr);
        const auto block = bytes ([&tree] (juce::MemoryOutputStream& out) { tree.writeToStream (out); });

        KeloProcessor p;
        p.setStateInformation (block.getData(), (int) block.getSize());
        const float attack = p.apvts.getRawParameterValue ("attack")->load();
        EXPECT_NEAR (attack, 0.005f, 1.0e-6f) << laterType;
    }
}
