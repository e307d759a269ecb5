#pragma once

// A VST3 bundle driven call by call through its own interfaces, with no framework in
// between: the tests use it to make exactly the calls, in exactly the order, that a
// particular host makes, including the ones the rules forbid.
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kelo::vst3
{
    using Steinberg::int32;
    using Steinberg::tresult;
    using Steinberg::Vst::ParamID;
    using Steinberg::Vst::ParamValue;

    // Reference counting for the host's own objects, which live on the stack or in a
    // unique_ptr: the plug-in may add and release references, never delete them.
    template <typename Interface>
    struct HostObject : Interface
    {
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** obj) override
        {
            if (Steinberg::FUnknownPrivate::iidEqual (queried, Interface::iid)
                || Steinberg::FUnknownPrivate::iidEqual (queried, Steinberg::FUnknown::iid))
            {
                *obj = static_cast<Interface*> (this);
                return Steinberg::kResultOk;
            }

            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
    };

    // A growable byte stream, for state blobs in both directions.
    struct MemoryStream final : HostObject<Steinberg::IBStream>
    {
        MemoryStream() = default;
        MemoryStream (const void* data, size_t size);

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override;
        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override;
        tresult PLUGIN_API seek (Steinberg::int64 pos, int32 mode, Steinberg::int64* result) override;
        tresult PLUGIN_API tell (Steinberg::int64* pos) override;

        std::vector<char> bytes;
        size_t position = 0;
    };

    struct ParamQueue final : HostObject<Steinberg::Vst::IParamValueQueue>
    {
        struct Point
        {
            int32 offset;
            ParamValue value;
        };

        ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return static_cast<int32> (points.size()); }
        tresult PLUGIN_API getPoint (int32 index, int32& offset, ParamValue& value) override;
        tresult PLUGIN_API addPoint (int32 offset, ParamValue value, int32& index) override;

        ParamID id = 0;
        std::vector<Point> points;
    };

    // One block's parameter changes, input or output.
    struct ParamChanges final : HostObject<Steinberg::Vst::IParameterChanges>
    {
        int32 PLUGIN_API getParameterCount() override { return static_cast<int32> (queues.size()); }
        Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override;
        Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const ParamID& id, int32& index) override;

        void add (ParamID id, int32 offset, ParamValue value);
        void clear() { queues.clear(); }

        // The last value of each parameter, as a host that keeps one value per parameter reads them.
        std::vector<std::pair<ParamID, ParamValue>> lastValues() const;

        std::vector<std::unique_ptr<ParamQueue>> queues;
    };

    struct EventList final : HostObject<Steinberg::Vst::IEventList>
    {
        int32 PLUGIN_API getEventCount() override { return static_cast<int32> (events.size()); }
        tresult PLUGIN_API getEvent (int32 index, Steinberg::Vst::Event& e) override;
        tresult PLUGIN_API addEvent (Steinberg::Vst::Event& e) override;

        void noteOn (int32 offset, int16_t pitch, float velocity, int16_t channel = 0);
        void noteOff (int32 offset, int16_t pitch, int16_t channel = 0);

        std::vector<Steinberg::Vst::Event> events;
    };

    // The host's side of the controller: records what the plug-in tells it. The framework
    // may call from its own message thread, so everything is behind a lock.
    class ComponentHandler final : public HostObject<Steinberg::Vst::IComponentHandler>
    {
    public:
        struct Edit
        {
            ParamID id;
            ParamValue value;
        };

        // One call of the plug-in's, in the order received.
        struct Call
        {
            enum Kind
            {
                beginEdit,
                performEdit,
                endEdit,
                restartComponent
            };

            Kind kind;
            ParamID id;       // the parameter, or the flags of a restart
            ParamValue value; // performEdit's value
        };

        tresult PLUGIN_API beginEdit (ParamID id) override;
        tresult PLUGIN_API performEdit (ParamID id, ParamValue value) override;
        tresult PLUGIN_API endEdit (ParamID id) override;
        tresult PLUGIN_API restartComponent (int32 flags) override;

        // Takes the edits received since the last call.
        std::vector<Edit> takeEdits();

        // Takes every call received since the last take of them.
        std::vector<Call> takeCalls();

        // Whether an edit of the parameter to the value is among the calls received since
        // the last take of them; takes nothing.
        bool hasEdit (ParamID id, ParamValue value);

        // How many parameters' gestures have begun since the last take of the calls.
        int gesturedParameters();

        // Waits until restartComponent has been called with all of the flags since the last
        // take; true when it was, and the flags are then taken.
        bool waitForRestart (int32 flags, std::chrono::milliseconds timeout);

        // The restart flags received since the last take, without waiting.
        int32 takeRestartFlags();

    private:
        std::mutex lock;
        std::condition_variable restarted;
        std::vector<Edit> edits;
        std::vector<Call> calls;
        int32 restartFlags = 0;
    };

    // The host's go-between on one side of a connection between component and controller,
    // as hosts that keep the two apart use: what one side sends waits here until the
    // host delivers it to the other.
    struct Relay final : HostObject<Steinberg::Vst::IConnectionPoint>
    {
        Relay() = default;
        Relay (const Relay&) = delete;
        Relay& operator= (const Relay&) = delete;
        ~Relay();

        tresult PLUGIN_API connect (Steinberg::Vst::IConnectionPoint*) override { return Steinberg::kResultOk; }
        tresult PLUGIN_API disconnect (Steinberg::Vst::IConnectionPoint*) override { return Steinberg::kResultOk; }
        tresult PLUGIN_API notify (Steinberg::Vst::IMessage* message) override;

        void deliver();

        Steinberg::Vst::IConnectionPoint* destination = nullptr;
        std::vector<Steinberg::Vst::IMessage*> waiting;
    };

    struct ParameterInfo
    {
        ParamID id;
        std::string title;
        int32 flags;
        int32 stepCount;
    };

    // One instance of the bundle's audio component and its edit controller.
    class Plugin
    {
    public:
        // Loads the bundle (the .vst3 folder) and creates its first component and that
        // component's controller, both initialised. With connect, the two are connected
        // and the handler is installed, as hosts do; without, the controller is left
        // unconnected. A host context, when given, must answer IHostApplication; the
        // factory receives it too (IPluginFactory3), which is how a host hands over its
        // run loop. Without one, the plug-in sees a bare host application.
        // Returns null and fills error when any step fails.
        static std::unique_ptr<Plugin> load (const std::string& bundle, std::string& error, bool connect = true,
                                             Steinberg::FUnknown* hostContext = nullptr);
        ~Plugin();

        // Connects component and controller, each handed the other, and installs the
        // handler. False when they cannot be connected.
        bool connect();

        // Connects them through the host's relays instead, and installs the handler: a
        // message either side sends waits in the host until deliverMessages.
        bool connectThroughHost();
        void deliverMessages();

        Plugin (const Plugin&) = delete;
        Plugin& operator= (const Plugin&) = delete;

        // Stereo output, set up and processing. False when the plug-in refuses.
        bool prepare (double sampleRate, int32 maxBlockSize);

        // One process call into outputs sized to at least numSamples (two channels, or as
        // many as the output bus has). Any of the lists may be null.
        tresult process (int32 numSamples, ParamChanges* inputChanges = nullptr, EventList* events = nullptr,
                         ParamChanges* outputChanges = nullptr);

        std::vector<char> getState();
        tresult setState (const std::vector<char>& blob);
        tresult setComponentState (const std::vector<char>& blob);

        std::vector<ParameterInfo> parameters();
        ParamID idOf (const std::string& title); // the ID of the parameter with that title, or kNoParamId
        ParamID programParameter();              // the program-change parameter's ID, or kNoParamId

        Steinberg::Vst::IComponent* component = nullptr;
        Steinberg::Vst::IAudioProcessor* processor = nullptr;
        Steinberg::Vst::IEditController* controller = nullptr;
        ComponentHandler handler;

        // The last block's output, one vector per channel.
        std::vector<std::vector<float>> output;

    private:
        Plugin() = default;

        double sampleRate = 48000.0;

        struct Module;
        std::shared_ptr<Module> module;
        bool connected = false;
        bool active = false;
        std::unique_ptr<Relay> toComponent, toController;

        // Queries both halves' connection points and, where both have one, installs the
        // handler and lets wire connect them.
        bool connectWith (
            const std::function<void (Steinberg::Vst::IConnectionPoint&, Steinberg::Vst::IConnectionPoint&)>& wire);
    };
}
