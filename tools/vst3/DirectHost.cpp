/*
 * Hosts a VST3 plug-in straight from its Linux bundle. load opens the shared library, creates the
 * audio component and a separate edit controller, initialises both with a host context, and can
 * connect them; prepare sets up one stereo output and activates processing; process runs one block
 * into internal per-channel buffers. The helper classes implement the interfaces the plug-in calls
 * back into or reads from: a byte stream for state, parameter queues, an event list, a handler
 * that logs edits and restart requests, and relays that hold messages until deliverMessages.
 * Plugin's destructor undoes prepare and load in reverse order.
 */
#include "DirectHost.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <set>

namespace kelo::vst3
{
    using namespace Steinberg;
    using namespace Steinberg::Vst;

    //==========================================================================
    MemoryStream::MemoryStream (const void* data, size_t size)
        : bytes (static_cast<const char*> (data), static_cast<const char*> (data) + size)
    {
    }

    tresult PLUGIN_API MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
    {
        // A seek may leave position past the end; in that case available clamps to 0 and nothing
        // is read. For example, size 10 and position 12 give 0.
        const auto available = bytes.size() - std::min (position, bytes.size());
        // A negative numBytes reads nothing and still returns kResultOk.
        const auto count = std::min (static_cast<size_t> (std::max (numBytes, int32 { 0 })), available);

        if (count > 0)
            std::memcpy (buffer, bytes.data() + position, count);

        position += count;

        if (numBytesRead != nullptr)
            *numBytesRead = static_cast<int32> (count);

        return kResultOk;
    }

    tresult PLUGIN_API MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
    {
        if (numBytes < 0)
            return kInvalidArgument;

        const auto count = static_cast<size_t> (numBytes);

        // A write past the end grows the buffer, and resize zero-fills any gap. With size 4,
        // position 6 and 2 bytes written, the size becomes 8 and bytes 4–5 are zero.
        if (bytes.size() < position + count)
            bytes.resize (position + count);

        if (count > 0)
            std::memcpy (bytes.data() + position, buffer, count);

        position += count;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    tresult PLUGIN_API MemoryStream::seek (int64 pos, int32 mode, int64* result)
    {
        int64 base = 0;

        // Any mode other than current or end is taken as from the start.
        if (mode == kIBSeekCur)
            base = static_cast<int64> (position);
        else if (mode == kIBSeekEnd)
            base = static_cast<int64> (bytes.size());

        // Only a negative target is refused; seeking beyond the end is allowed, and a later write
        // fills the gap.
        if (base + pos < 0)
            return kInvalidArgument;

        position = static_cast<size_t> (base + pos);

        if (result != nullptr)
            *result = static_cast<int64> (position);

        return kResultOk;
    }

    tresult PLUGIN_API MemoryStream::tell (int64* pos)
    {
        if (pos == nullptr)
            return kInvalidArgument;

        *pos = static_cast<int64> (position);
        return kResultOk;
    }

    //==========================================================================
    tresult PLUGIN_API ParamQueue::getPoint (int32 index, int32& offset, ParamValue& value)
    {
        if (index < 0 || index >= getPointCount())
            return kResultFalse;

        offset = points[static_cast<size_t> (index)].offset;
        value = points[static_cast<size_t> (index)].value;
        return kResultTrue;
    }

    // Points are appended in call order, with no sorting by offset and no merging of equal
    // offsets.
    tresult PLUGIN_API ParamQueue::addPoint (int32 offset, ParamValue value, int32& index)
    {
        index = getPointCount();
        points.push_back ({ offset, value });
        return kResultTrue;
    }

    IParamValueQueue* PLUGIN_API ParamChanges::getParameterData (int32 index)
    {
        if (index < 0 || index >= getParameterCount())
            return nullptr;

        return queues[static_cast<size_t> (index)].get();
    }

    // There is one queue per parameter id, so repeated adds for the same id land in the same
    // queue.
    IParamValueQueue* PLUGIN_API ParamChanges::addParameterData (const ParamID& id, int32& index)
    {
        for (size_t i = 0; i < queues.size(); ++i)
        {
            if (queues[i]->id == id)
            {
                index = static_cast<int32> (i);
                return queues[i].get();
            }
        }

        index = getParameterCount();
        queues.push_back (std::make_unique<ParamQueue>());
        queues.back()->id = id;
        return queues.back().get();
    }

    // This is a shortcut for building input changes; both indexes are discarded.
    void ParamChanges::add (ParamID id, int32 offset, ParamValue value)
    {
        int32 index = 0;
        int32 pointIndex = 0;
        addParameterData (id, index)->addPoint (offset, value, pointIndex);
    }

    // This takes the final point of each non-empty queue, in queue order. A queue with points (0,
    // 0.2) and (64, 0.7) yields 0.7.
    std::vector<std::pair<ParamID, ParamValue>> ParamChanges::lastValues() const
    {
        std::vector<std::pair<ParamID, ParamValue>> result;

        for (const auto& queue : queues)
            if (! queue->points.empty())
                result.emplace_back (queue->id, queue->points.back().value);

        return result;
    }

    //==========================================================================
    tresult PLUGIN_API EventList::getEvent (int32 index, Event& e)
    {
        if (index < 0 || index >= getEventCount())
            return kResultFalse;

        e = events[static_cast<size_t> (index)];
        return kResultTrue;
    }

    tresult PLUGIN_API EventList::addEvent (Event& e)
    {
        events.push_back (e);
        return kResultTrue;
    }

    void EventList::noteOn (int32 offset, int16_t pitch, float velocity, int16_t channel)
    {
        Event e {};
        e.type = Event::kNoteOnEvent;
        e.sampleOffset = offset;
        e.noteOn.channel = channel;
        e.noteOn.pitch = pitch;
        e.noteOn.velocity = velocity;
        // A noteId of -1 tells the plug-in the note carries no id, so pitch and channel alone pair
        // it with its note-off.
        e.noteOn.noteId = -1;
        events.push_back (e);
    }

    void EventList::noteOff (int32 offset, int16_t pitch, int16_t channel)
    {
        Event e {};
        e.type = Event::kNoteOffEvent;
        e.sampleOffset = offset;
        e.noteOff.channel = channel;
        e.noteOff.pitch = pitch;
        e.noteOff.noteId = -1;
        events.push_back (e);
    }

    //==========================================================================
    tresult PLUGIN_API ComponentHandler::beginEdit (ParamID id)
    {
        // Every member that touches edits, calls or restartFlags takes this one lock.
        const std::lock_guard<std::mutex> guard (lock);
        calls.push_back ({ Call::beginEdit, id, 0.0 });
        return kResultOk;
    }

    tresult PLUGIN_API ComponentHandler::performEdit (ParamID id, ParamValue value)
    {
        const std::lock_guard<std::mutex> guard (lock);
        // edits holds only performEdit pairs until takeEdits; calls keeps the full log, including
        // begin and end.
        edits.push_back ({ id, value });
        calls.push_back ({ Call::performEdit, id, value });
        return kResultOk;
    }

    tresult PLUGIN_API ComponentHandler::endEdit (ParamID id)
    {
        const std::lock_guard<std::mutex> guard (lock);
        calls.push_back ({ Call::endEdit, id, 0.0 });
        return kResultOk;
    }

    tresult PLUGIN_API ComponentHandler::restartComponent (int32 flags)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            restartFlags |= flags;
            // The call log stores the flags in its id field.
            calls.push_back ({ Call::restartComponent, static_cast<ParamID> (flags), 0.0 });
        }

        // The waiter is notified after the lock is released, so it can take the lock at once.
        restarted.notify_all();
        return kResultOk;
    }

    std::vector<ComponentHandler::Edit> ComponentHandler::takeEdits()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return std::exchange (edits, {});
    }

    bool ComponentHandler::waitForRestart (int32 flags, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard (lock);

        // The predicate succeeds as soon as every requested bit has been ORed in, possibly across
        // several calls. Waiting for 0x5 succeeds after one call with 0x1 and another with 0x4.
        if (! restarted.wait_for (guard, timeout, [&] { return (restartFlags & flags) == flags; }))
            return false;

        // On success all flags are cleared, not only the requested ones.
        restartFlags = 0;
        return true;
    }

    std::vector<ComponentHandler::Call> ComponentHandler::takeCalls()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return std::exchange (calls, {});
    }

    // This searches calls rather than edits, so takeEdits does not affect it but takeCalls does.
    // Values must match exactly.
    bool ComponentHandler::hasEdit (ParamID id, ParamValue value)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return std::any_of (calls.begin(), calls.end(),
                            [&] (const Call& call)
                            { return call.kind == Call::performEdit && call.id == id && call.value == value; });
    }

    // This counts distinct ids with a beginEdit, so repeated gestures on one parameter count once.
    int ComponentHandler::gesturedParameters()
    {
        const std::lock_guard<std::mutex> guard (lock);
        std::set<ParamID> ids;

        for (const auto& call : calls)
            if (call.kind == Call::beginEdit)
                ids.insert (call.id);

        return static_cast<int> (ids.size());
    }

    int32 ComponentHandler::takeRestartFlags()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return std::exchange (restartFlags, 0);
    }

    //==========================================================================
    namespace
    {
        // A message's attributes, of every kind a message can carry.
        struct Attributes final : HostObject<IAttributeList>
        {
            // Each kind has its own map keyed by the id string, and setting an id replaces its
            // earlier value.
            tresult PLUGIN_API setInt (AttrID id, int64 value) override
            {
                ints[id] = value;
                return kResultOk;
            }

            tresult PLUGIN_API getInt (AttrID id, int64& value) override { return find (ints, id, value); }

            tresult PLUGIN_API setFloat (AttrID id, double value) override
            {
                floats[id] = value;
                return kResultOk;
            }

            tresult PLUGIN_API getFloat (AttrID id, double& value) override { return find (floats, id, value); }

            tresult PLUGIN_API setString (AttrID id, const TChar* text) override
            {
                auto& stored = strings[id];
                stored.clear();
                // Copying stops at the terminator; a null text stores an empty string.
                for (; text != nullptr && *text != 0; ++text)
                    stored.push_back (*text);
                return kResultOk;
            }

            tresult PLUGIN_API getString (AttrID id, TChar* text, uint32 sizeInBytes) override
            {
                const auto found = strings.find (id);
                // Capacity is counted in TChars, and one is kept for the terminator. A size of 10
                // bytes holds at most 4 characters plus 0; longer strings are cut.
                const auto capacity = sizeInBytes / sizeof (TChar);

                if (found == strings.end() || capacity == 0)
                    return kResultFalse;

                const auto count = std::min (found->second.size(), static_cast<size_t> (capacity - 1));
                std::copy_n (found->second.begin(), count, text);
                text[count] = 0;
                return kResultOk;
            }

            tresult PLUGIN_API setBinary (AttrID id, const void* data, uint32 sizeInBytes) override
            {
                const auto* bytes = static_cast<const char*> (data);
                binaries[id].assign (bytes, bytes + sizeInBytes);
                return kResultOk;
            }

            tresult PLUGIN_API getBinary (AttrID id, const void*& data, uint32& sizeInBytes) override
            {
                const auto found = binaries.find (id);

                if (found == binaries.end())
                    return kResultFalse;

                // The pointer refers to the stored vector and stays valid until that id is set
                // again or the attributes are destroyed.
                data = found->second.data();
                sizeInBytes = static_cast<uint32> (found->second.size());
                return kResultOk;
            }

            template <typename Value>
            static tresult find (const std::map<std::string, Value>& values, AttrID id, Value& value)
            {
                const auto found = values.find (id);

                if (found == values.end())
                    return kResultFalse;

                value = found->second;
                return kResultOk;
            }

            std::map<std::string, int64> ints;
            std::map<std::string, double> floats;
            std::map<std::string, std::u16string> strings;
            std::map<std::string, std::vector<char>> binaries;
        };

        // A message the plug-in asks the host for, to send from one half to the other;
        // the last release deletes it.
        class Message final : public IMessage
        {
        public:
            uint32 PLUGIN_API addRef() override { return ++references; }

            uint32 PLUGIN_API release() override
            {
                const auto remaining = --references;

                if (remaining == 0)
                    delete this;

                return remaining;
            }

            tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
            {
                // Only IMessage and FUnknown are answered, each adding a reference for the caller.
                if (FUnknownPrivate::iidEqual (queried, IMessage::iid)
                    || FUnknownPrivate::iidEqual (queried, FUnknown::iid))
                {
                    addRef();
                    *obj = static_cast<IMessage*> (this);
                    return kResultOk;
                }

                *obj = nullptr;
                return kNoInterface;
            }

            FIDString PLUGIN_API getMessageID() override { return id.c_str(); }
            void PLUGIN_API setMessageID (FIDString newId) override { id = newId != nullptr ? newId : ""; }
            IAttributeList* PLUGIN_API getAttributes() override { return &attributes; }

        private:
            // The count starts at 1, for whoever created the message.
            std::atomic<uint32> references { 1 };
            std::string id;
            Attributes attributes;
        };

        // The host's identity; the only objects it makes for the plug-in are messages.
        struct HostApplication final : HostObject<IHostApplication>
        {
            tresult PLUGIN_API getName (String128 name) override
            {
                const char text[] = "KELO direct host";
                // sizeof includes the terminator, so the copied name is 0-terminated.
                for (size_t i = 0; i < sizeof (text); ++i)
                    name[i] = static_cast<char16> (text[i]);
                return kResultOk;
            }

            tresult PLUGIN_API createInstance (TUID classId, TUID interfaceId, void** obj) override
            {
                // A message is made only when both the class and interface ids are IMessage; the
                // caller receives the initial reference.
                if (FUnknownPrivate::iidEqual (classId, IMessage::iid)
                    && FUnknownPrivate::iidEqual (interfaceId, IMessage::iid))
                {
                    *obj = static_cast<IMessage*> (new Message());
                    return kResultOk;
                }

                *obj = nullptr;
                return kResultFalse;
            }
        };

        HostApplication hostApplication;

        // Any interface returned carries the reference that queryInterface added, so callers
        // release it.
        template <typename Interface>
        Interface* query (FUnknown* object)
        {
            void* result = nullptr;

            if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk)
                return nullptr;

            return static_cast<Interface*> (result);
        }
    }

    struct Plugin::Module
    {
        using EntryFunction = bool (*) (void*);
        using ExitFunction = bool (*)();
        using FactoryFunction = IPluginFactory* (*) ();

        // The factory is released and ModuleExit is called while the library is still mapped, and
        // dlclose comes last, because after it none of the library's code may run.
        ~Module()
        {
            if (factory != nullptr)
                factory->release();

            if (auto exit = handle != nullptr ? reinterpret_cast<ExitFunction> (dlsym (handle, "ModuleExit")) : nullptr)
                exit();

            if (handle != nullptr)
                dlclose (handle);
        }

        void* handle = nullptr;
        IPluginFactory* factory = nullptr;
    };

    std::unique_ptr<Plugin> Plugin::load (const std::string& bundle, std::string& error, bool connect,
                                          FUnknown* hostContext)
    {
        // A context supplied by the caller reaches both the factory and initialize; without one,
        // hostApplication is used for initialize only and the factory never receives a context.
        const auto factoryGetsContext = hostContext != nullptr;
        if (! factoryGetsContext)
            hostContext = &hostApplication;

        std::unique_ptr<Plugin> plugin (new Plugin());
        plugin->module = std::make_shared<Module>();
        auto& module = *plugin->module;

        // The bundle path is reduced to its last component minus ".vst3". For example,
        // "/x/Synth.vst3" gives "/x/Synth.vst3/Contents/x86_64-linux/Synth.so". Without ".vst3",
        // the whole component is kept.
        auto name = bundle;
        while (! name.empty() && name.back() == '/')
            name.pop_back();

        name = name.substr (name.find_last_of ('/') + 1);
        name = name.substr (0, name.rfind (".vst3"));
        const auto binary = bundle + "/Contents/x86_64-linux/" + name + ".so";

        // RTLD_NOW resolves every symbol here, so a missing dependency fails at load rather than
        // mid-render.
        module.handle = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module.handle == nullptr)
        {
            error = "cannot load " + binary + ": " + dlerror();
            return nullptr;
        }

        auto entry = reinterpret_cast<Module::EntryFunction> (dlsym (module.handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<Module::FactoryFunction> (dlsym (module.handle, "GetPluginFactory"));

        // Short-circuiting makes ModuleEntry run with the handle before GetPluginFactory is
        // called. On any failure the returned null destroys the plugin, and with it the module.
        if (entry == nullptr || getFactory == nullptr || ! entry (module.handle)
            || (module.factory = getFactory()) == nullptr)
        {
            error = "not a VST3 module: " + binary;
            return nullptr;
        }

        // The queried factory reference is released as soon as the context is set.
        if (auto* factory3 = factoryGetsContext ? query<IPluginFactory3> (module.factory) : nullptr)
        {
            factory3->setHostContext (hostContext);
            factory3->release();
        }

        // The first class in the audio effect category that yields an IComponent is taken, and the
        // loop stops there.
        for (int32 i = 0; i < module.factory->countClasses() && plugin->component == nullptr; ++i)
        {
            PClassInfo info {};
            if (module.factory->getClassInfo (i, &info) != kResultOk
                || std::strcmp (info.category, kVstAudioEffectClass) != 0)
                continue;

            void* object = nullptr;
            if (module.factory->createInstance (info.cid, IComponent::iid, &object) == kResultOk)
                plugin->component = static_cast<IComponent*> (object);
        }

        if (plugin->component == nullptr || plugin->component->initialize (hostContext) != kResultOk)
        {
            error = "the module makes no audio component";
            return nullptr;
        }

        // The processor is the component queried again and holds its own reference, which the
        // destructor releases separately.
        plugin->processor = query<IAudioProcessor> (plugin->component);

        TUID controllerId {};
        void* object = nullptr;
        // The controller is created from the class id the component reports.
        if (plugin->processor == nullptr || plugin->component->getControllerClassId (controllerId) != kResultOk
            || module.factory->createInstance (controllerId, IEditController::iid, &object) != kResultOk)
        {
            error = "the component has no processor or no controller";
            return nullptr;
        }

        plugin->controller = static_cast<IEditController*> (object);

        if (plugin->controller->initialize (hostContext) != kResultOk)
        {
            error = "the controller does not initialise";
            return nullptr;
        }

        if (connect && ! plugin->connect())
        {
            error = "the component and controller cannot be connected";
            return nullptr;
        }

        return plugin;
    }

    bool Plugin::connectWith (const std::function<void (IConnectionPoint&, IConnectionPoint&)>& wire)
    {
        // Both queries add references, which the loop below drops.
        auto* componentPoint = query<IConnectionPoint> (component);
        auto* controllerPoint = query<IConnectionPoint> (controller);

        // The handler first, so that nothing the plug-in tells the host on connecting is lost.
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            controller->setComponentHandler (&handler);
            wire (*componentPoint, *controllerPoint);
            // connected is set only when both points exist; the destructor relies on it to
            // disconnect.
            connected = true;
        }

        // Both halves live as long as the plug-in; the relays need no reference of their own.
        for (auto* point : { componentPoint, controllerPoint })
            if (point != nullptr)
                point->release();

        return connected;
    }

    bool Plugin::connect()
    {
        return connectWith (
            [] (IConnectionPoint& componentPoint, IConnectionPoint& controllerPoint)
            {
                // Each half notifies the other directly, inside the sender's own call.
                componentPoint.connect (&controllerPoint);
                controllerPoint.connect (&componentPoint);
            });
    }

    bool Plugin::connectThroughHost()
    {
        return connectWith (
            [this] (IConnectionPoint& componentPoint, IConnectionPoint& controllerPoint)
            {
                toComponent = std::make_unique<Relay>();
                toController = std::make_unique<Relay>();
                toComponent->destination = &componentPoint;
                toController->destination = &controllerPoint;
                // Each half is connected to the relay aimed at the other half, so its messages
                // wait there until deliverMessages instead of arriving during the send.
                componentPoint.connect (toController.get());
                controllerPoint.connect (toComponent.get());
            });
    }

    void Plugin::deliverMessages()
    {
        // Messages are handed to the component first, then to the controller.
        for (auto* relay : { toComponent.get(), toController.get() })
            if (relay != nullptr)
                relay->deliver();
    }

    //==========================================================================
    Relay::~Relay()
    {
        for (auto* message : waiting)
            message->release();
    }

    tresult PLUGIN_API Relay::notify (IMessage* message)
    {
        if (message == nullptr)
            return kInvalidArgument;

        // The relay keeps its own reference, so the message survives the sender releasing it.
        message->addRef();
        waiting.push_back (message);
        return kResultOk;
    }

    void Relay::deliver()
    {
        // The list is detached first, so messages sent while delivering wait for the next deliver.
        for (auto* message : std::exchange (waiting, {}))
        {
            destination->notify (message);
            // Each message drops the relay's reference once it has been delivered.
            message->release();
        }
    }

    Plugin::~Plugin()
    {
        // Processing stops and the component deactivates before disconnecting and terminating,
        // which reverses prepare and load.
        if (active)
        {
            processor->setProcessing (false);
            component->setActive (false);
        }

        if (connected)
        {
            auto* componentPoint = query<IConnectionPoint> (component);
            auto* controllerPoint = query<IConnectionPoint> (controller);
            // Each half is disconnected from the same peer it was connected to, which is the relay
            // when messages went through the host.
            componentPoint->disconnect (toController != nullptr ? toController.get() : controllerPoint);
            controllerPoint->disconnect (toComponent != nullptr ? toComponent.get() : componentPoint);
            componentPoint->release();
            controllerPoint->release();
        }

        if (controller != nullptr)
        {
            // The handler is cleared before terminate, so the controller is left holding no
            // pointer to this object's handler.
            controller->setComponentHandler (nullptr);
            controller->terminate();
            controller->release();
        }

        if (processor != nullptr)
            processor->release();

        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    bool Plugin::prepare (double newSampleRate, int32 maxBlockSize)
    {
        sampleRate = newSampleRate;
        SpeakerArrangement stereo = SpeakerArr::kStereo;
        // The processor is offered no input buses and one stereo output.
        processor->setBusArrangements (nullptr, 0, &stereo, 1);

        // The fields are, in order: process mode, 32-bit samples, the largest block and the sample
        // rate.
        ProcessSetup setup { kRealtime, kSample32, maxBlockSize, sampleRate };
        if (processor->setupProcessing (setup) != kResultOk)
            return false;

        // Only the first audio output bus and the first event input bus are switched on.
        component->activateBus (kAudio, kOutput, 0, true);
        component->activateBus (kEvent, kInput, 0, true);

        // active is recorded even if setProcessing then fails, so the destructor still
        // deactivates.
        active = component->setActive (true) == kResultOk;
        return active && processor->setProcessing (true) == kResultOk;
    }

    tresult Plugin::process (int32 numSamples, ParamChanges* inputChanges, EventList* events,
                             ParamChanges* outputChanges)
    {
        BusInfo bus {};
        component->getBusInfo (kAudio, kOutput, 0, bus);
        // At least two buffers are allocated even when the bus reports fewer channels, while
        // outputs.numChannels passes on the bus's own count.
        const auto numChannels = std::max (bus.channelCount, int32 { 2 });

        output.resize (static_cast<size_t> (numChannels));
        std::vector<float*> channels;

        for (auto& channel : output)
        {
            // Buffers are zeroed on each call, so anything the plug-in leaves unwritten reads as
            // silence; a negative numSamples gives empty buffers.
            channel.assign (static_cast<size_t> (std::max (numSamples, int32 { 0 })), 0.0f);
            channels.push_back (channel.data());
        }

        AudioBusBuffers outputs {};
        outputs.numChannels = bus.channelCount;
        outputs.channelBuffers32 = channels.data();

        ProcessContext context {};
        // The context carries only the sample rate; every other field stays zero.
        context.sampleRate = sampleRate;

        ProcessData data {};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = numSamples;
        data.numOutputs = 1;
        data.outputs = &outputs;
        data.inputParameterChanges = inputChanges;
        data.outputParameterChanges = outputChanges;
        data.inputEvents = events;
        data.processContext = &context;

        // The audio stays in output, one vector per channel, until the next call.
        return processor->process (data);
    }

    std::vector<char> Plugin::getState()
    {
        MemoryStream stream;
        component->getState (&stream);
        // The blob is whatever the component wrote to the stream, and it is empty if nothing was
        // written.
        return stream.bytes;
    }

    tresult Plugin::setState (const std::vector<char>& blob)
    {
        MemoryStream stream (blob.data(), blob.size());
        return component->setState (&stream);
    }

    tresult Plugin::setComponentState (const std::vector<char>& blob)
    {
        MemoryStream stream (blob.data(), blob.size());
        // The controller receives the component's state blob, so its parameters can follow what
        // setState loaded.
        return controller->setComponentState (&stream);
    }

    std::vector<ParameterInfo> Plugin::parameters()
    {
        std::vector<ParameterInfo> result;

        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) != kResultOk)
                continue;

            std::string title;
            // Each UTF-16 unit becomes one char, stopping at the terminator.
            for (auto c : info.title)
            {
                if (c == 0)
                    break;
                title += static_cast<char> (c);
            }

            // Indexes whose info cannot be read are skipped.
            result.push_back ({ info.id, title, info.flags, info.stepCount });
        }

        return result;
    }

    ParamID Plugin::idOf (const std::string& title)
    {
        // Parameters are listed again on each call; the first matching title wins, and kNoParamId
        // is returned when none matches.
        for (const auto& p : parameters())
            if (p.title == title)
                return p.id;

        return kNoParamId;
    }

    ParamID Plugin::programParameter()
    {
        // This returns the first parameter flagged as a program change, or kNoParamId.
        for (const auto& p : parameters())
            if ((p.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
                return p.id;

        return kNoParamId;
    }
}
