// The optimised engine against its plain per-sample form: the same phrases through
// both must agree to better than -110 dB of full scale at every sample.
#include "EngineRig.h"
#include "reference/ReferenceEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace
{
    // Linear gain for -110 dB of full scale: 10^(-110/20) = 10^-5.5, about 3.2e-6, so a full-scale
    // sample may differ by only a few millionths.
    const float tolerance = std::pow (10.0f, -110.0f / 20.0f);
    constexpr double sampleRate = 48000.0;
    // Scripts place events at sample offsets 0 to 511 inside a block, so offsets such as (block *
    // 37) % 512 always land inside it.
    constexpr int blockSize = 512;

    // Called before each block with the block index; adds MIDI and may move parameters.
    using Script = std::function<void (int block, juce::MidiBuffer&, EngineRig&)>;

    // Lets scripts name a parameter and value in one call; the value goes to EngineRig::set
    // unchanged.
    void setPlain (EngineRig& p, const char* id, float plain)
    {
        p.set (id, plain);
    }

    // Largest difference between the two engines over the phrase, and the phrase's peak.
    std::pair<float, float> compare (int program, double seconds, const Script& script)
    {
        // The reference engine is built only after the program is applied, so it takes its voice
        // parameters, drive and volume from the same settings as the optimised engine.
        EngineRig p;
        p.applyProgram (program);
        reference::Engine ref (p.voiceParams, p.value (Params::ID::drive), p.value (Params::ID::volume));
        p.prepare (sampleRate);
        ref.prepare (sampleRate);

        juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
        float worst = 0.0f, peak = 0.0f;
        // Whole blocks only, rounded down: 3.0 s at 48 kHz is 281.25 blocks, so 281 blocks are
        // run, and 1.5 s gives 140.
        const int blocks = (int) (seconds * sampleRate / blockSize);

        for (int block = 0; block < blocks; ++block)
        {
            juce::MidiBuffer midi;
            // The script sees only the rig, so any parameter it moves reaches the optimised engine
            // through EngineRig::set.
            script (block, midi, p);
            // Each engine renders from its own copy of the events, so nothing one engine does to
            // its buffer can reach the other.
            juce::MidiBuffer midiCopy (midi);
            p.render (a, midi);
            ref.process (b, midiCopy);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    // The worst error is the largest absolute difference between the two engines
                    // on either channel at any sample.
                    worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
                    // The peak is measured on the reference output; the test uses it to show that
                    // the phrase produced sound.
                    peak = std::max (peak, std::abs (b.getSample (ch, i)));
                }
        }
        return { worst, peak };
    }

    // Eight keys; the first two phrases index them with step % 8.
    const int chord[] = { 36, 43, 48, 52, 55, 59, 62, 64 };

    struct Phrase
    {
        const char* name;
        int program;
        double seconds;
        Script script;
    };

    // Each phrase gives a name for reports, a program for applyProgram, a length in seconds and
    // the script that drives it.
    const Phrase phrases[] = {
        { "held chord", -1, 3.0,
          [] (int block, juce::MidiBuffer& m, EngineRig&)
          {
              // All eight notes start at the first sample and are never released, so they sound
              // for the whole three seconds.
              if (block == 0)
                  for (int key : chord)
                      m.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
          } },
        { "short notes, sixteen a second", -1, 3.0,
          [] (int block, juce::MidiBuffer& m, EngineRig&)
          {
              // one note every 3000 samples, each held for eight of those steps
              for (int i = 0; i < blockSize; ++i)
              {
                  // t counts samples from the start of the phrase, so the note grid runs across
                  // block boundaries.
                  const int t = block * blockSize + i;
                  if (t % 3000 == 0)
                  {
                      // 48000 / 3000 gives sixteen notes a second; step / 8 % 2 adds an octave on
                      // alternate passes through the chord, so step 9 plays 43 + 12 = 55.
                      const int step = t / 3000;
                      m.addEvent (
                          juce::MidiMessage::noteOn (1, chord[step % 8] + 12 * (step / 8 % 2), (juce::uint8) 100), i);
                      // Each note is released eight steps after it starts, at the same sample.
                      // Step 9 releases step 1's key 43, so at most eight notes sound at once.
                      if (step >= 8)
                          m.addEvent (juce::MidiMessage::noteOff (1, chord[(step - 8) % 8] + 12 * ((step - 8) / 8 % 2)),
                                      i);
                  }
              }
          } },
        { "glide line", 1, 3.0,
          [] (int block, juce::MidiBuffer& m, EngineRig& p)
          {
              if (block == 0)
                  setPlain (p, "glide", 0.6f);
              // Every 12 blocks (6144 samples) one note starts at sample 17 and ends at sample 511
              // of the same block. The keys cycle through 40, 45, 50, 55 and 60, so block 24 plays
              // 50.
              if (block % 12 == 0)
              {
                  const int key = 40 + (block / 12 % 5) * 5;
                  m.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 90), 17);
                  m.addEvent (juce::MidiMessage::noteOff (1, key), 511);
              }
          } },
        { "a glide come to rest short of its note, then shortened", -1, 1.5,
          [] (int block, juce::MidiBuffer& m, EngineRig& p)
          {
              // One voice, its second note gliding from its first. The glide stops a few
              // units in the last place short of the note, where a step no longer moves
              // the pitch; once the glide is shortened, the pitch must move on.
              if (block == 0)
              {
                  // The short release lets the first voice stop in the blocks before the second
                  // note arrives.
                  setPlain (p, "glide", 0.1f);
                  setPlain (p, "release", 0.001f);
                  m.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8) 100), 0);
              }
              if (block == 1)
                  m.addEvent (juce::MidiMessage::noteOff (1, 45), 0);
              if (block == 4)
                  m.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
              // Glide is cut to zero 36 blocks into the second note, well after the glide has
              // stalled.
              if (block == 40)
                  setPlain (p, "glide", 0.0f);
          } },
        { "pitch bend", 3, 2.0,
          [] (int block, juce::MidiBuffer& m, EngineRig&)
          {
              if (block == 0)
                  for (int key : { 45, 57, 64 })
                      m.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 110), 0);
              // The bend swings ±8000 around the centre value 8192, which keeps it between 192 and
              // 16192, inside the 14-bit range. It moves once per block, at sample 100, from block
              // 11 to block 119.
              if (block > 10 && block < 120)
                  m.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + (int) (8000 * std::sin (block * 0.2))), 100);
              // The wheel returns to centre, so the last blocks test recovery from bend.
              if (block == 130)
                  m.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 0);
          } },
        { "parameters moving between blocks", 0, 3.0,
          [] (int block, juce::MidiBuffer& m, EngineRig& p)
          {
              // A four-note chord starts every 40 blocks, raised by one semitone each time. The
              // note-offs 30 blocks later use the same block / 40, so they release exactly those
              // keys.
              if (block % 40 == 0)
                  for (int key : { 36, 48, 55, 60 })
                      m.addEvent (juce::MidiMessage::noteOn (1, key + block / 40, (juce::uint8) 100), 3);
              if (block % 40 == 30)
                  for (int key : { 36, 48, 55, 60 })
                      m.addEvent (juce::MidiMessage::noteOff (1, key + block / 40), 200);
              // Each parameter steps on a different period (97, 11, 25, 13, 20, 30, 33, 17 and 45
              // blocks), so their changes rarely line up. For example, cutoff runs from 200 to
              // 5960 and volume takes the values -20, -12, -4 and 4.
              setPlain (p, "cutoff", 200.0f + 60.0f * (float) (block % 97));
              setPlain (p, "reso", (float) (block % 11) / 10.0f);
              setPlain (p, "shape", (float) (block / 25 % 4));
              setPlain (p, "pw", 0.05f + 0.9f * (float) (block % 13) / 12.0f);
              setPlain (p, "drive", (float) (block / 20 % 3) / 2.0f);
              setPlain (p, "volume", -20.0f + (float) (block / 30 % 4) * 8.0f);
              setPlain (p, "envamt", (float) (block / 33 % 3) / 2.0f);
              setPlain (p, "sustain", (float) (block / 17 % 3) / 2.0f);
              setPlain (p, "release", 0.05f + (float) (block / 45 % 3) * 0.4f);
          } },
        { "envelopes through every stage, voices apart", 0, 3.0,
          [] (int block, juce::MidiBuffer& m, EngineRig& p)
          {
              // Short and long times, sustain at both ends: the voices' stages part and
              // meet, and stages end inside blocks.
              const float times[] = { 0.001f, 0.004f, 0.02f, 0.3f };
              const float sustains[] = { 0.0f, 0.5f, 1.0f };
              // Attack, decay and release change every 5, 3 and 7 blocks. Notes held three blocks
              // therefore pass through differing combinations of times.
              setPlain (p, "attack", times[block / 5 % 4]);
              setPlain (p, "decay", times[block / 3 % 4]);
              setPlain (p, "sustain", sustains[block / 11 % 3]);
              setPlain (p, "release", times[block / 7 % 4]);

              const int key = 40 + block % 24;
              // A new key from 40 to 63 starts in every block. The key started three blocks
              // earlier is released at a different offset, so stages begin and end mid-block.
              m.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), (block * 37) % 512);
              if (block >= 3)
                  m.addEvent (juce::MidiMessage::noteOff (1, 40 + (block - 3) % 24), (block * 53) % 512);
          } },
        { "sustain pedal", 2, 3.0,
          [] (int block, juce::MidiBuffer& m, EngineRig&)
          {
              // Controller 64 at 127 holds the pedal down from block 2 until block 90, when 0
              // lifts it.
              if (block == 2)
                  m.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
              if (block >= 4 && block < 60 && block % 4 == 0)
              {
                  // From block 4 to block 56, every fourth block plays a key from 50 + block % 24
                  // and releases it in the same block. Those releases fall while the pedal is
                  // down.
                  m.addEvent (juce::MidiMessage::noteOn (1, 50 + block % 24, (juce::uint8) 80), 40);
                  m.addEvent (juce::MidiMessage::noteOff (1, 50 + block % 24), 300);
              }
              if (block == 90)
                  m.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
          } },
        { "acid, resonant and driven", 3, 3.0,
          [] (int block, juce::MidiBuffer& m, EngineRig&)
          {
              if (block % 6 == 0)
              {
                  const int key = 36 + (block * 7) % 24;
                  // Velocity 60 + block % 60 stays between 60 and 119; keys move by seven
                  // semitones, wrapping within two octaves from 36.
                  m.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) (60 + block % 60)), 0);
                  m.addEvent (juce::MidiMessage::noteOff (1, key), 400);
              }
          } },
    };
}

TEST (EngineEquivalence, OptimisedEngineMatchesThePlainForm)
{
    for (const auto& phrase : phrases)
    {
        const auto [worst, peak] = compare (phrase.program, phrase.seconds, phrase.script);
        // Without a peak check, two silent engines would pass by matching trivially.
        EXPECT_GT (peak, 0.01f) << phrase.name; // the phrase made sound
        ::testing::Test::RecordProperty (
            phrase.name, juce::String (juce::Decibels::gainToDecibels (worst, -400.0f), 1).toStdString());
        EXPECT_LT (worst, tolerance) << phrase.name << ": " << juce::Decibels::gainToDecibels (worst) << " dB";
    }
}

// The lanes repeat the voice's own arithmetic, so rendering the voices side by side
// must give the very bits that rendering them one by one gives, in every lane form the
// machine has.
TEST (EngineEquivalence, LanesMatchTheVoiceRenderedAloneBitForBit)
{
    // The narrow form is always tested; the wider forms are added only where isAvailable reports
    // them.
    std::vector<KeloSynth::Lanes> forms { KeloSynth::Lanes::narrow };
    if (isAvailable (KeloSynth::Lanes::wide))
        forms.push_back (KeloSynth::Lanes::wide);
    if (isAvailable (KeloSynth::Lanes::widest))
        forms.push_back (KeloSynth::Lanes::widest);

    for (const auto form : forms)
        for (const auto& phrase : phrases)
        {
            EngineRig lanes, alone;
            lanes.synth.lanes = form;
            // Lanes::none renders each voice by itself and serves as the reference for bit
            // equality.
            alone.synth.lanes = KeloSynth::Lanes::none;

            for (auto* p : { &lanes, &alone })
            {
                p->applyProgram (phrase.program);
                p->prepare (sampleRate);
            }

            juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
            int differing = 0;

            for (int block = 0; block < (int) (phrase.seconds * sampleRate / blockSize); ++block)
            {
                juce::MidiBuffer midiA, midiB;
                // The script runs once on each rig, so parameter moves reach both.
                phrase.script (block, midiA, lanes);
                phrase.script (block, midiB, alone);
                lanes.render (a, midiA);
                alone.render (b, midiB);

                // The comparison counts channel-blocks that differ in any byte. A byte comparison
                // also separates -0.0 from +0.0, which == would treat as equal.
                for (int ch = 0; ch < 2; ++ch)
                    differing +=
                        std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * blockSize) != 0;
            }

            EXPECT_EQ (differing, 0) << phrase.name << ", lane form " << static_cast<int> (form);

            // The voices are left as rendering them alone leaves them, down to the
            // doubles that no sample shows yet: the pitch a later note glides from, and
            // a sounding voice's oscillators and filter.
            for (int v = 0; v < lanes.synth.getNumVoices(); ++v)
            {
                // The reference form of dynamic_cast throws std::bad_cast if a voice is not a
                // KeloVoice.
                const auto& x = dynamic_cast<const KeloVoice&> (*lanes.synth.getVoice (v));
                const auto& y = dynamic_cast<const KeloVoice&> (*alone.synth.getVoice (v));
                // Oscillator phases and filter state are compared only for sounding voices. The
                // frequency is compared for every voice.
                const bool sounding = y.isVoiceActive();
                EXPECT_TRUE (x.isVoiceActive() == sounding && x.currentFrequency == y.currentFrequency
                             && (! sounding
                                 || (x.osc.phase == y.osc.phase && x.subOsc.phase == y.subOsc.phase
                                     && x.filter.ic1eq == y.filter.ic1eq && x.filter.ic2eq == y.filter.ic2eq)))
                    << phrase.name << ", lane form " << static_cast<int> (form) << ", voice " << v;
            }
        }
}
