/*
 * Keeps one envelope's whole state in public fields. setParameters turns times in seconds into
 * per-sample steps, noteOn and noteOff pick the stage to enter, and each getNextSample call moves
 * the level by one step and advances the stage once its target is crossed. Rates use the
 * sampleRate in force when setParameters or noteOff runs, so setSampleRate must come before
 * setParameters to take effect.
 */
#pragma once

namespace tiv::syn
{
    // An attack-decay-sustain-release envelope whose every step, rate and change of stage
    // is the framework's juce::ADSR's, operation for operation, so that either gives the
    // same levels to the bit. Its stage and level are open: the voice lanes step many
    // envelopes side by side and hand a step that ends a stage back to getNextSample.
    struct Envelope
    {
        struct Parameters
        {
            // Times are in seconds, and a time of zero or less skips its stage.
            float attack = 0.1f, decay = 0.1f, sustain = 1.0f, release = 0.1f;
        };

        enum class Stage
        {
            idle,
            attack,
            decay,
            sustain,
            release
        };

        // Derives rates from the default parameters at 44100 Hz.
        Envelope() noexcept { recalculateRates(); }

        void setSampleRate (double newSampleRate) noexcept { sampleRate = newSampleRate; }

        void setParameters (const Parameters& newParameters) noexcept
        {
            parameters = newParameters;
            recalculateRates();
        }

        const Parameters& getParameters() const noexcept { return parameters; }

        bool isActive() const noexcept { return stage != Stage::idle; }

        void reset() noexcept
        {
            level = 0.0f;
            stage = Stage::idle;
        }

        void noteOn() noexcept
        {
            // Attack climbs from the current level, not from zero. With no attack the level jumps
            // to 1 for the decay, or straight to sustain.
            if (attackRate > 0.0f)
            {
                stage = Stage::attack;
            }
            else if (decayRate > 0.0f)
            {
                level = 1.0f;
                stage = Stage::decay;
            }
            else
            {
                level = parameters.sustain;
                stage = Stage::sustain;
            }
        }

        void noteOff() noexcept
        {
            if (stage == Stage::idle)
                return;

            if (parameters.release > 0.0f)
            {
                // The step is taken from the current level so the release lasts parameters.release
                // seconds whatever stage it interrupts: level 0.5 with 0.1 s at 44100 Hz falls by
                // 0.5 / 4410 per sample. A zero release silences the note at once.
                releaseRate = static_cast<float> (level / (parameters.release * sampleRate));
                stage = Stage::release;
            }
            else
            {
                reset();
            }
        }

        float getNextSample() noexcept
        {
            switch (stage)
            {
                case Stage::idle: return 0.0f;

                case Stage::attack:
                    level += attackRate;

                    // Overshoot is clamped before the stage changes, so the peak is exactly 1.
                    if (level >= 1.0f)
                    {
                        level = 1.0f;
                        goToNextStage();
                    }
                    break;

                case Stage::decay:
                    level -= decayRate;

                    if (level <= parameters.sustain)
                    {
                        level = parameters.sustain;
                        goToNextStage();
                    }
                    break;

                // Sustain rereads the parameter on each sample, so a new sustain level is heard at
                // once.
                case Stage::sustain: level = parameters.sustain; break;

                case Stage::release:
                    level -= releaseRate;

                    // The last step may dip below zero; goToNextStage resets the level to 0, and
                    // that is what is returned.
                    if (level <= 0.0f)
                        goToNextStage();
                    break;
            }

            return level;
        }

        Stage stage = Stage::idle;
        Parameters parameters;
        double sampleRate = 44100.0;
        float level = 0.0f, attackRate = 0.0f, decayRate = 0.0f, releaseRate = 0.0f;

    private:
        void recalculateRates() noexcept
        {
            const auto rate = [this] (float distance, float seconds)
            { return seconds > 0.0f ? static_cast<float> (distance / (seconds * sampleRate)) : -1.0f; };

            attackRate = rate (1.0f, parameters.attack);
            decayRate = rate (1.0f - parameters.sustain, parameters.decay);
            // This release step is based on the sustain level; noteOff replaces it with one based
            // on the level at release.
            releaseRate = rate (parameters.sustain, parameters.release);

            // A change mid-stage leaves no stage stuck: a now-skipped attack, decay or release
            // moves on, as does a decay whose new sustain is at or above the current level.
            if ((stage == Stage::attack && attackRate <= 0.0f)
                || (stage == Stage::decay && (decayRate <= 0.0f || level <= parameters.sustain))
                || (stage == Stage::release && releaseRate <= 0.0f))
            {
                goToNextStage();
            }
        }

        void goToNextStage() noexcept
        {
            // Decay is skipped when its rate is not positive, as sustain 1 gives a distance of 0;
            // sustain and idle have no successor here.
            if (stage == Stage::attack)
                stage = decayRate > 0.0f ? Stage::decay : Stage::sustain;
            else if (stage == Stage::decay)
                stage = Stage::sustain;
            else if (stage == Stage::release)
                reset();
        }
    };
}
