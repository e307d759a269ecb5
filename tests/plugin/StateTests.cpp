/*
 * Tests how KeloProcessor saves and restores its state and how it handles its factory programs. A
 * save is a PARAMETERS tree with an int "program" property and one PARAM child per parameter. A
 * restore ignores unreadable or foreign data, resets parameters the tree leaves out to their
 * defaults, brings bad values back into range, and restores the saved program index without
 * applying that preset. The Programs tests check the Presets table against the parameters and
 * check what selecting a program changes. Helpers read plain values by id into a map, so
 * comparisons do not depend on parameter order.
 */
#include "PluginProcessor.h"
#include "Presets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

namespace
{
    using Values = std::map<juce::String, float>;

    // Plain values keyed by parameter id; parameters that are not RangedAudioParameter are
    // skipped.
    Values rawValues (KeloProcessor& p)
    {
        Values v;
        for (auto* param : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
                v[ranged->getParameterID()] = p.apvts.getRawParameterValue (ranged->getParameterID())->load();
        return v;
    }

    // Restored values pass through the parameter grid, so a default may come back
    // a rounding error away from the value the constructor stored.
    void expectSameValues (const Values& actual, const Values& expected)
    {
        ASSERT_EQ (actual.size(), expected.size());
        for (const auto& [id, value] : expected)
            EXPECT_NEAR (actual.at (id), value, 1.0e-6f * std::max (1.0f, std::abs (value))) << id;
    }

    void setPlain (KeloProcessor& p, const juce::String& id, float plain)
    {
        auto* param = p.apvts.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        // Takes a plain value, converts it to the normalised form and notifies the host, as a user
        // edit would.
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    juce::MemoryBlock save (KeloProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    void restore (KeloProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    juce::MemoryBlock blobOf (const juce::ValueTree& tree)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        tree.writeToStream (out);
        return block;
    }

    // Builds a child shaped like the ones a save writes: type PARAM, with "id" and "value"
    // properties.
    juce::ValueTree paramChild (const juce::String& id, const juce::var& value)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", value, nullptr);
        return child;
    }

    // Moves every parameter away from its default.
    void moveEverything (KeloProcessor& p)
    {
        for (auto* param : p.getParameters())
            param->setValueNotifyingHost (param->getDefaultValue() < 0.5f ? 0.9f : 0.1f);
    }

    void expectAllFiniteAndInRange (KeloProcessor& p)
    {
        for (auto* param : p.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
            const auto& range = ranged->getNormalisableRange();
            const float raw = p.apvts.getRawParameterValue (ranged->getParameterID())->load();
            // ASSERT ends the check at the first bad parameter, which lets the fuzz loop below
            // stop early.
            ASSERT_TRUE (std::isfinite (raw)) << ranged->getParameterID();
            ASSERT_GE (raw, range.start) << ranged->getParameterID();
            ASSERT_LE (raw, range.end) << ranged->getParameterID();
        }
    }
}

TEST (State, BlobIsTheParameterTree)
{
    KeloProcessor p;
    const auto block = save (p);
    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    ASSERT_TRUE (tree.hasType ("PARAMETERS"));
    // A new instance writes 14 children and exactly one property, the program index, as an int set
    // to 0.
    ASSERT_EQ (tree.getNumChildren(), 14);
    ASSERT_EQ (tree.getNumProperties(), 1);
    EXPECT_TRUE (tree["program"].isInt());
    EXPECT_EQ ((int) tree["program"], 0);

    for (const auto& child : tree)
    {
        EXPECT_TRUE (child.hasType ("PARAM"));
        const auto id = child["id"].toString();
        EXPECT_NE (p.apvts.getParameter (id), nullptr) << id;
        // Each saved value must match the live plain value, so the blob holds plain values rather
        // than normalised ones.
        EXPECT_FLOAT_EQ ((float) child["value"], p.apvts.getRawParameterValue (id)->load()) << id;
    }
}

TEST (State, GetStateReplacesWhatTheBlockHeld)
{
    KeloProcessor p;
    const auto expected = save (p);
    // A block that already holds 100000 zero bytes must come out identical to a fresh save, so the
    // state replaces the block's contents instead of being appended.
    juce::MemoryBlock block (100000, true);
    p.getStateInformation (block);
    EXPECT_EQ (block, expected);
}

TEST (State, RoundTripRestoresEveryParameter)
{
    KeloProcessor p;
    moveEverything (p);
    const auto moved = rawValues (p);
    const auto block = save (p);

    KeloProcessor fresh;
    restore (fresh, block);
    // Values compare exactly here, because moved values survive a round trip without drifting.
    EXPECT_EQ (rawValues (fresh), moved);

    // and back again in the same instance, after moving away
    p.setCurrentProgram (3);
    restore (p, block);
    EXPECT_EQ (rawValues (p), moved);
}

TEST (State, DefaultBlobReturnsEverythingToDefaults)
{
    KeloProcessor p;
    const auto defaults = rawValues (p);
    const auto block = save (p);
    moveEverything (p);
    ASSERT_NE (rawValues (p), defaults);
    restore (p, block);
    expectSameValues (rawValues (p), defaults);
}

TEST (State, UnreadableOrForeignDataChangesNothing)
{
    KeloProcessor p;
    moveEverything (p);
    const auto before = rawValues (p);

    juce::ValueTree foreign ("SOMEONE_ELSES_STATE");
    foreign.appendChild (paramChild ("cutoff", 100.0f), nullptr);

    const char garbage[] = "\x07\x01\xff\xfe not a tree";
    // The cases are an empty block, unparseable bytes, a tree with another root type, and the
    // bytes of an invalid tree.
    const juce::MemoryBlock cases[] = {
        {},
        { garbage, sizeof (garbage) },
        blobOf (foreign),
        blobOf ({}),
    };

    for (const auto& block : cases)
    {
        restore (p, block);
        EXPECT_EQ (rawValues (p), before) << block.getSize();
    }

    // A null pointer with a nonzero size, and a negative size, must both be ignored.
    p.setStateInformation (nullptr, 10);
    p.setStateInformation (garbage, -5);
    EXPECT_EQ (rawValues (p), before);
}

TEST (State, PartialTreeResetsUncoveredParametersToDefaults)
{
    KeloProcessor p;
    const auto defaults = rawValues (p);
    moveEverything (p);

    juce::ValueTree partial ("PARAMETERS");
    partial.appendChild (paramChild ("cutoff", 1234.0f), nullptr);
    partial.appendChild (paramChild ("shape", 2.0f), nullptr);
    // An unknown id is skipped. Every parameter the tree does not name returns to its default,
    // even though all of them were moved.
    partial.appendChild (paramChild ("nonsense", 7.0f), nullptr);
    restore (p, blobOf (partial));

    auto expected = defaults;
    expected["cutoff"] = 1234.0f;
    expected["shape"] = 2.0f;
    expectSameValues (rawValues (p), expected);
}

TEST (State, BadValuesEndFiniteAndInRange)
{
    KeloProcessor p;
    const auto defaults = rawValues (p);
    moveEverything (p);

    // Covers NaN, both infinities, values above and below a range, a string, and a value off the
    // parameter's grid.
    juce::ValueTree tree ("PARAMETERS");
    tree.appendChild (paramChild ("cutoff", std::numeric_limits<double>::quiet_NaN()), nullptr);
    tree.appendChild (paramChild ("reso", std::numeric_limits<double>::infinity()), nullptr);
    tree.appendChild (paramChild ("volume", -std::numeric_limits<double>::infinity()), nullptr);
    tree.appendChild (paramChild ("sub", 7.5), nullptr);
    tree.appendChild (paramChild ("attack", -3.0), nullptr);
    tree.appendChild (paramChild ("shape", 99), nullptr);
    tree.appendChild (paramChild ("pw", 0.123456), nullptr);
    tree.appendChild (paramChild ("decay", "not a number"), nullptr);
    tree.appendChild (paramChild ("glide", 1.0e300), nullptr);
    restore (p, blobOf (tree));

    expectAllFiniteAndInRange (p);
    const auto v = rawValues (p);
    // Non-finite values fall back to the defaults.
    EXPECT_NEAR (v.at ("cutoff"), defaults.at ("cutoff"), 1.0e-3f);
    EXPECT_NEAR (v.at ("reso"), defaults.at ("reso"), 1.0e-6f);
    EXPECT_NEAR (v.at ("volume"), defaults.at ("volume"), 1.0e-5f);
    // Out-of-range values clamp to the nearest end: 7.5 becomes 1, -3 becomes 0.001, 1e300 becomes
    // 1, and shape's 99 becomes 3.
    EXPECT_FLOAT_EQ (v.at ("sub"), 1.0f);
    EXPECT_FLOAT_EQ (v.at ("attack"), 0.001f);
    EXPECT_FLOAT_EQ (v.at ("shape"), 3.0f);
    // A value off the grid snaps onto it: 0.123456 comes back as 0.1235. The string given to decay
    // only has to end finite and in range.
    EXPECT_NEAR (v.at ("pw"), 0.1235f, 1.0e-6f);
    EXPECT_FLOAT_EQ (v.at ("glide"), 1.0f);
}

TEST (State, MutatedAndRandomBlobsLeaveParametersSane)
{
    KeloProcessor source;
    source.setCurrentProgram (3);
    const auto valid = save (source);
    const auto validValues = rawValues (source);

    // The fixed seed makes all 3000 rounds repeat identically from run to run.
    std::mt19937 rng (1234);
    KeloProcessor p;

    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock blob;

        // Every third round is up to 199 random bytes. The others overwrite one to eight bytes of
        // a valid blob, and rounds where round % 3 is 2 also cut it short.
        if (round % 3 == 0)
        {
            blob.setSize (rng() % 200);
            for (size_t i = 0; i < blob.getSize(); ++i)
                blob[i] = (char) rng();
        }
        else
        {
            blob = valid;
            const auto flips = 1 + rng() % 8;
            for (unsigned i = 0; i < flips; ++i)
                blob[rng() % blob.getSize()] = (char) rng();
            if (round % 3 == 2)
                blob.setSize (rng() % blob.getSize());
        }

        restore (p, blob);
        expectAllFiniteAndInRange (p);
        // Stops after the first fatal failure instead of repeating it across thousands of rounds.
        if (::testing::Test::HasFatalFailure())
            return;
    }

    // After all the damage, a valid blob must still restore exactly.
    restore (p, valid);
    EXPECT_EQ (rawValues (p), validValues);
}

TEST (Programs, FactoryTable)
{
    struct Row
    {
        const char* name;
        // pairs counts the preset's id and value pairs, and leftOut names parameters the preset
        // must not set.
        size_t pairs;
        std::vector<const char*> leftOut;
    };
    const Row table[] = {
        { "Round Bass", 10, { "pw", "keytrack", "glide", "volume" } },
        { "Bright Lead", 10, { "pw", "keytrack", "drive", "volume" } },
        { "Soft Key", 9, { "pw", "keytrack", "glide", "drive", "volume" } },
        { "Acid", 11, { "sub", "glide", "volume" } },
        { "Sine Sub", 10, { "pw", "keytrack", "glide", "volume" } },
    };

    const auto& presets = Presets::getFactoryPresets();
    // The same object is returned on every call.
    EXPECT_EQ (&presets, &Presets::getFactoryPresets());
    ASSERT_EQ (presets.size(), 5u);

    KeloProcessor p;
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& preset = presets[i];
        SCOPED_TRACE (preset.name);
        EXPECT_EQ (preset.name, table[i].name);
        EXPECT_EQ (preset.values.size(), table[i].pairs);

        std::set<juce::String> listed;
        for (const auto& [id, value] : preset.values)
        {
            auto* param = p.apvts.getParameter (id);
            ASSERT_NE (param, nullptr) << id;
            const auto& range = param->getNormalisableRange();
            EXPECT_GE (value, range.start);
            EXPECT_LE (value, range.end);
            listed.insert (id);
        }

        // Listed plus left-out must total 14, so each parameter is either set by the preset or
        // declared absent. Round Bass gives 10 + 4.
        EXPECT_EQ (listed.size() + table[i].leftOut.size(), 14u);
        for (auto* id : table[i].leftOut)
            EXPECT_EQ (listed.count (id), 0u) << id;
    }

    // Pairs keep their written order: Acid starts with shape and ends with drive.
    const auto& acid = presets[3].values;
    EXPECT_EQ (acid.front().first, "shape");
    EXPECT_EQ (acid.front().second, 1.0f);
    EXPECT_EQ (acid.back().first, "drive");
    EXPECT_FLOAT_EQ (acid.back().second, 0.4f);
}

TEST (Programs, NamesAndCount)
{
    KeloProcessor p;
    const auto& presets = Presets::getFactoryPresets();
    EXPECT_EQ (p.getNumPrograms(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (p.getProgramName (i), presets[static_cast<size_t> (i)].name);
    // Indices outside 0 to 4 give an empty name.
    EXPECT_EQ (p.getProgramName (5), "");
    EXPECT_EQ (p.getProgramName (-1), "");

    p.changeProgramName (0, "Renamed");
    // Renaming is ignored; factory names do not change.
    EXPECT_EQ (p.getProgramName (0), "Round Bass");
}

TEST (Programs, NewInstanceReportsProgramZeroWithDefaults)
{
    KeloProcessor p;
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("cutoff")->load(), 3000.0f);
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("sub")->load(), 0.3f);
}

TEST (Programs, SelectingAppliesOnlyListedParameters)
{
    KeloProcessor p;
    // Volume is set by hand, and neither program 1 nor program 3 lists it, so -20 must survive
    // both switches.
    setPlain (p, "volume", -20.0f);
    p.setCurrentProgram (1);
    EXPECT_EQ (p.getCurrentProgram(), 1);
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 3);

    const auto v = rawValues (p);
    EXPECT_FLOAT_EQ (v.at ("glide"), 0.15f); // from Bright Lead, Acid leaves it
    EXPECT_FLOAT_EQ (v.at ("sub"), 0.2f);
    EXPECT_FLOAT_EQ (v.at ("volume"), -20.0f);
    EXPECT_FLOAT_EQ (v.at ("shape"), 1.0f);
    EXPECT_NEAR (v.at ("pw"), 0.4f, 1.0e-6f);
    EXPECT_NEAR (v.at ("cutoff"), 700.0f, 1.0e-3f);
    EXPECT_NEAR (v.at ("reso"), 0.8f, 1.0e-6f);
    EXPECT_NEAR (v.at ("keytrack"), 0.4f, 1.0e-6f);
    EXPECT_NEAR (v.at ("attack"), 0.002f, 1.0e-6f);
    EXPECT_NEAR (v.at ("drive"), 0.4f, 1.0e-6f);
}

TEST (Programs, SelectingTheSameProgramAgainReappliesIt)
{
    KeloProcessor p;
    p.setCurrentProgram (3);
    setPlain (p, "cutoff", 5000.0f);
    // Reselecting the current index applies the preset again, overwriting the edited cutoff with
    // 700.
    p.setCurrentProgram (3);
    EXPECT_NEAR (p.apvts.getRawParameterValue ("cutoff")->load(), 700.0f, 1.0e-3f);
}

TEST (Programs, OutOfRangeIndicesAreIgnored)
{
    KeloProcessor p;
    p.setCurrentProgram (2);
    setPlain (p, "cutoff", 5000.0f);
    const auto before = rawValues (p);

    // Includes the smallest int; every index here leaves both the program and the values as they
    // were.
    for (int index : { 5, -1, 1000, std::numeric_limits<int>::min() })
    {
        p.setCurrentProgram (index);
        EXPECT_EQ (p.getCurrentProgram(), 2);
        EXPECT_EQ (rawValues (p), before);
    }
}

TEST (Programs, SavedProgramIsRestoredWithoutApplyingThePreset)
{
    KeloProcessor p;
    p.setCurrentProgram (3);
    setPlain (p, "cutoff", 1234.0f);
    setPlain (p, "reso", 0.1f);
    const auto tweaked = rawValues (p);
    const auto block = save (p);

    KeloProcessor fresh;
    restore (fresh, block);
    EXPECT_EQ (fresh.getCurrentProgram(), 3);
    // The restored values are the tweaked ones, such as cutoff 1234 rather than Acid's 700, so the
    // saved program is only reported, not applied.
    EXPECT_EQ (rawValues (fresh), tweaked);

    // in an instance that sits on another program, too
    KeloProcessor other;
    other.setCurrentProgram (1);
    restore (other, block);
    EXPECT_EQ (other.getCurrentProgram(), 3);
    EXPECT_EQ (rawValues (other), tweaked);
}

TEST (Programs, MissingOrInvalidSavedProgramLeavesTheCurrentOne)
{
    KeloProcessor source;
    source.setCurrentProgram (2);
    const auto block = save (source);
    const auto values = rawValues (source);

    const juce::var invalid[] = {
        juce::var(), 5, -1, 1000, 2.5, "3", juce::var (std::numeric_limits<double>::quiet_NaN())
    };
    for (const auto& program : invalid)
    {
        auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
        if (program.isVoid())
            tree.removeProperty ("program", nullptr);
        else
            tree.setProperty ("program", program, nullptr);

        KeloProcessor p;
        p.setCurrentProgram (4);
        restore (p, blobOf (tree));
        // The program stays at 4, yet the parameter values are still restored from the block.
        EXPECT_EQ (p.getCurrentProgram(), 4) << program.toString();
        EXPECT_EQ (rawValues (p), values) << program.toString();
    }
}

TEST (Programs, NewInstanceStateRestoresToDefaultsAndProgramZero)
{
    KeloProcessor source;
    const auto defaults = rawValues (source);
    const auto block = save (source);

    KeloProcessor p;
    p.setCurrentProgram (3);
    restore (p, block);
    // The saved index 0 replaces program 3, and the values return to the defaults within the grid
    // tolerance.
    EXPECT_EQ (p.getCurrentProgram(), 0);
    expectSameValues (rawValues (p), defaults);
}
