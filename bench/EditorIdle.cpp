// The editor open in a window with nothing moving: the process's CPU time over an
// idle period, as a percentage of one core. Start-up (opening the window, loading the
// fonts, the first paints) falls in a settling period before the measured one. Needs a
// display; `xvfb-run -a` gives it one.
//
// With --bare the window holds a plain component of the same size that never repaints:
// what any of the framework's windows costs on that display (its peer polls on every
// vertical blank, at 100 Hz on a virtual display that reports no refresh rate).
//   kelo_editor_idle [--seconds S] [--settle S] [--bare]
#include "PluginProcessor.h"
#include "ProcessUsage.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <memory>

namespace
{
    // A bare virtual display has no window manager, and Xlib's default error handler
    // would end the process over the atoms the framework expects one to provide.
    int ignoreXError (Display*, XErrorEvent*)
    {
        return 0;
    }

    // Opaque and painted once: the window alone, with nothing in it that ticks.
    struct BareWindow : juce::Component
    {
        BareWindow()
        {
            setOpaque (true);
            setSize (720, 400);
        }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    };

    // Marks the start and the end of the measured period from the message loop itself,
    // so the loop runs undisturbed in between.
    class IdleClock : public juce::Timer
    {
    public:
        IdleClock (double settleSeconds, double idleSeconds)
            : idleMs (juce::roundToInt (idleSeconds * 1000.0))
        {
            startTimer (juce::jmax (1, juce::roundToInt (settleSeconds * 1000.0)));
        }

        void timerCallback() override
        {
            if (! started)
            {
                started = true;
                cpuStart = bench::ProcessUsage::now().cpuSeconds();
                wallStart = juce::Time::getMillisecondCounterHiRes();
                startTimer (idleMs);
                return;
            }

            stopTimer();
            cpuUsed = bench::ProcessUsage::now().cpuSeconds() - cpuStart;
            wallUsed = (juce::Time::getMillisecondCounterHiRes() - wallStart) * 1.0e-3;
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }

        double cpuUsed = 0.0;
        double wallUsed = 0.0;

    private:
        int idleMs;
        bool started = false;
        double cpuStart = 0.0;
        double wallStart = 0.0;
    };
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::StringArray args (argv + 1, argc - 1);
    auto option = [&args] (const char* name, const char* fallback)
    {
        const int i = args.indexOf (name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : juce::String (fallback);
    };

    const double idleSeconds = juce::jmax (0.1, option ("--seconds", "20").getDoubleValue());
    const double settleSeconds = juce::jmax (0.0, option ("--settle", "3").getDoubleValue());
    const bool bare = args.contains ("--bare");

    XSetErrorHandler (ignoreXError);

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::fprintf (stderr, "no display: run under xvfb-run -a\n");
        return 1;
    }

    auto processor = std::make_unique<KeloProcessor>();
    std::unique_ptr<juce::Component> window;
    if (bare)
        window = std::make_unique<BareWindow>();
    else
        window.reset (processor->createEditor());

    window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window->setVisible (true);

    IdleClock clock (settleSeconds, idleSeconds);
    juce::MessageManager::getInstance()->runDispatchLoop();

    std::printf ("%s idle: %.2f %% of one core (%.3f s CPU in %.2f s)\n", bare ? "bare window" : "editor",
                 100.0 * clock.cpuUsed / clock.wallUsed, clock.cpuUsed, clock.wallUsed);

    window.reset();
    processor.reset();
    return 0;
}
