// Loads the built bundle's module by hand, as a VST3 host does, and reads what its
// factory reports.
#include "Parameters.h"
#include "Presets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace Steinberg;

namespace
{
    // Finds the shared object inside the bundle's x86_64 Linux folder, named after the bundle. For
    // example, "X.vst3" gives Contents/x86_64-linux/X.so.
    juce::File bundleBinary()
    {
        const juce::File bundle (KELO_VST3_BUNDLE);
        return bundle.getChildFile ("Contents/x86_64-linux")
            .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    }

    // Vst::TChar text is UTF-16. The cast reinterprets it as JUCE's UTF-16 unit type so a String
    // can be read up to the terminating zero.
    juce::String fromUtf16 (const Vst::TChar* text)
    {
        return juce::String (
            juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    }

    // The module, entered and left as the format requires.
    struct Module
    {
        // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than in a
        // later call. RTLD_LOCAL keeps the module's symbols out of the global namespace. If dlopen
        // fails, handle and factory stay null, which the tests assert on. ModuleEntry receives the
        // handle before GetPluginFactory is called.
        Module()
        {
            handle = dlopen (bundleBinary().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr)
                return;

            using Entry = bool (*) (void*);
            using GetFactory = IPluginFactory*(PLUGIN_API*) ();
            entered = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry")) (handle);
            if (auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory")))
                factory = getFactory();
        }

        // Teardown runs in reverse of setup. The factory is released first, and ModuleExit is
        // called only if ModuleEntry returned true. dlclose comes last, because the factory's code
        // lives in the library being closed.
        ~Module()
        {
            if (factory != nullptr)
                factory->release();
            if (entered)
                reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"))();
            if (handle != nullptr)
                dlclose (handle);
        }

        // Asks the factory for class cid through Interface's iid and returns null on any result
        // other than kResultOk. The caller owns the returned reference and must release it.
        template <typename Interface>
        Interface* create (const TUID cid)
        {
            void* object = nullptr;
            if (factory->createInstance (cid, Interface::iid, &object) != kResultOk)
                return nullptr;
            return static_cast<Interface*> (object);
        }

        void* handle = nullptr;
        bool entered = false;
        IPluginFactory* factory = nullptr;
    };

    // Looks up another interface on an existing object. A success adds a reference, which the
    // caller must release, as done for factory2 and factory3.
    template <typename Interface>
    Interface* query (FUnknown* object)
    {
        void* result = nullptr;
        if (object->queryInterface (Interface::iid, &result) != kResultOk)
            return nullptr;
        return static_cast<Interface*> (result);
    }

    // Builds a 16-byte class id from four 32-bit words, each written most significant byte first.
    // For example, 0xABCDEF01 fills bytes 0 to 3 with AB CD EF 01. The last two words are the same
    // for every class in the table.
    std::array<uint8_t, 16> classId (uint32_t first, uint32_t second)
    {
        std::array<uint8_t, 16> id {};
        const uint32_t words[] = { first, second, 0x54697671 /* Tivq */, 0x546b6c31 /* Tkl1 */ };
        for (int w = 0; w < 4; ++w)
            for (int b = 0; b < 4; ++b)
                id[(size_t) (w * 4 + b)] = (uint8_t) (words[w] >> (24 - 8 * b));
        return id;
    }

    // Copies the TUID into a std::array so ids compare with == and gtest can print them on a
    // mismatch.
    std::array<uint8_t, 16> toArray (const TUID tuid)
    {
        std::array<uint8_t, 16> id {};
        std::memcpy (id.data(), tuid, 16);
        return id;
    }

    struct ClassRow
    {
        const char* category;
        uint32_t flags;
        const char* subCategories;
        std::array<uint8_t, 16> cid;
    };

    // Rows are in the factory's index order, 0 to 2. The component and controller share flags and
    // subcategories, while the third class has neither.
    const ClassRow classTable[] = {
        { "Audio Module Class", 2, "Instrument|Synth", classId (0xABCDEF01, 0x9182FAEB) },
        { "Component Controller Class", 2, "Instrument|Synth", classId (0xABCDEF01, 0x1234ABCD) },
        { "Plugin Compatibility Class", 0, "", classId (0xABCDEF01, 0xC0DEF00D) },
    };
}

// nm prints one defined dynamic symbol per line, with the name as the last space-separated field.
// After sorting, the names must join to exactly the three entry points, so any other exported
// symbol fails the test.
TEST (HostFactory, ModuleExportsOnlyTheEntryPoints)
{
    const auto binary = bundleBinary();
    ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();

    juce::ChildProcess nm;
    ASSERT_TRUE (nm.start (juce::StringArray { "nm", "-D", "--defined-only", binary.getFullPathName() }));
    juce::StringArray symbols;
    for (auto line : juce::StringArray::fromLines (nm.readAllProcessOutput()))
        if (line.trim().isNotEmpty())
            symbols.add (line.fromLastOccurrenceOf (" ", false, false));

    symbols.sort (false);
    EXPECT_EQ (symbols.joinIntoString (" "), "GetPluginFactory ModuleEntry ModuleExit");
}

TEST (HostFactory, FactoryAndClassInfo)
{
    // The constructor does the loading. If it failed, dlerror explains why.
    Module module;
    ASSERT_NE (module.factory, nullptr) << dlerror();

    PFactoryInfo info {};
    ASSERT_EQ (module.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "TIV Audio");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);
    // Pins the class count at exactly three, matching the table rows iterated below.
    ASSERT_EQ (module.factory->countClasses(), 3);

    auto* factory2 = query<IPluginFactory2> (module.factory);
    auto* factory3 = query<IPluginFactory3> (module.factory);
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    // Each class is read through the plain, version 2 and Unicode calls, and all three must agree
    // on name, category, cardinality and id. In the Unicode form, name, vendor and versions are
    // UTF-16, while category and subcategories stay char strings.
    for (int32 i = 0; i < 3; ++i)
    {
        const auto& row = classTable[i];
        SCOPED_TRACE (row.category);

        PClassInfo basic {};
        ASSERT_EQ (module.factory->getClassInfo (i, &basic), kResultOk);
        EXPECT_STREQ (basic.name, "TIV KELO");
        EXPECT_STREQ (basic.category, row.category);
        EXPECT_EQ (basic.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (toArray (basic.cid), row.cid);

        PClassInfo2 info2 {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info2), kResultOk);
        EXPECT_STREQ (info2.name, "TIV KELO");
        EXPECT_STREQ (info2.category, row.category);
        EXPECT_EQ (info2.classFlags, row.flags);
        EXPECT_STREQ (info2.subCategories, row.subCategories);
        EXPECT_STREQ (info2.vendor, "TIV Audio");
        EXPECT_STREQ (info2.version, "0.1.0");
        EXPECT_STREQ (info2.sdkVersion, "VST 3.7.12");
        EXPECT_EQ (info2.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (toArray (info2.cid), row.cid);

        PClassInfoW infoW {};
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &infoW), kResultOk);
        EXPECT_EQ (fromUtf16 (infoW.name), "TIV KELO");
        EXPECT_STREQ (infoW.category, row.category);
        EXPECT_EQ (infoW.classFlags, row.flags);
        EXPECT_STREQ (infoW.subCategories, row.subCategories);
        EXPECT_EQ (fromUtf16 (infoW.vendor), "TIV Audio");
        EXPECT_EQ (fromUtf16 (infoW.version), "0.1.0");
        EXPECT_EQ (fromUtf16 (infoW.sdkVersion), "VST 3.7.12");
        EXPECT_EQ (infoW.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (toArray (infoW.cid), row.cid);
    }

    factory2->release();
    factory3->release();
}

// A component and its controller, connected as a host connects them.
TEST (HostFactory, ControllerPresentsProgramsAndParameters)
{
    Module module;
    ASSERT_NE (module.factory, nullptr);

    // Indices 0 and 1 are the component and the controller, following the order of classTable.
    PClassInfo componentInfo {}, controllerInfo {};
    module.factory->getClassInfo (0, &componentInfo);
    module.factory->getClassInfo (1, &controllerInfo);

    auto* component = module.create<Vst::IComponent> (componentInfo.cid);
    auto* controller = module.create<Vst::IEditController> (controllerInfo.cid);
    ASSERT_NE (component, nullptr);
    ASSERT_NE (controller, nullptr);
    // Both are initialised with a null host context; no host object is given to them.
    ASSERT_EQ (component->initialize (nullptr), kResultOk);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);

    TUID controllerId {};
    // The component names its controller class, and that must be the table's second row.
    ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
    EXPECT_EQ (toArray (controllerId), classTable[1].cid);

    auto* componentPoint = query<Vst::IConnectionPoint> (component);
    auto* controllerPoint = query<Vst::IConnectionPoint> (controller);
    ASSERT_NE (componentPoint, nullptr);
    ASSERT_NE (controllerPoint, nullptr);
    // Connected in both directions, so each side can send messages to the other.
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);

    // Buses as the component declares them.
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kInput), 0);
    // The layout of an instrument: no audio input, one audio output, one event input, no event
    // output.
    ASSERT_EQ (component->getBusCount (Vst::kAudio, Vst::kOutput), 1);
    ASSERT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);

    Vst::BusInfo bus {};
    ASSERT_EQ (component->getBusInfo (Vst::kAudio, Vst::kOutput, 0, bus), kResultOk);
    EXPECT_EQ (fromUtf16 (bus.name), "Output");
    EXPECT_EQ (bus.channelCount, 2);
    EXPECT_TRUE (bus.flags & Vst::BusInfo::kDefaultActive);
    ASSERT_EQ (component->getBusInfo (Vst::kEvent, Vst::kInput, 0, bus), kResultOk);
    EXPECT_EQ (fromUtf16 (bus.name), "MIDI Input");
    EXPECT_EQ (bus.channelCount, 16);
    EXPECT_TRUE (bus.flags & Vst::BusInfo::kDefaultActive);

    // The wrapper's program parameter, and the table's parameters in its order.
    const auto numParameters = static_cast<int32> (Params::all.size());
    const auto count = controller->getParameterCount();
    // Beyond the table's parameters, the controller must list at least two more, and one of them
    // must turn out to be Program.
    ASSERT_GE (count, numParameters + 2);

    bool programFound = false;
    for (int32 i = 0; i < count; ++i)
    {
        Vst::ParameterInfo info {};
        ASSERT_EQ (controller->getParameterInfo (i, info), kResultOk);
        const auto title = fromUtf16 (info.title);
        // The first numParameters indices must follow the table's order. Each id must equal what
        // JUCE's VST3 conversion computes from the table's string id.
        if (i < numParameters)
        {
            const auto& parameter = Params::all[static_cast<size_t> (i)];
            EXPECT_EQ (title, parameter.name);
            EXPECT_TRUE (info.flags & Vst::ParameterInfo::kCanAutomate) << title;
            EXPECT_EQ (info.id, juce::VST3ClientExtensions::convertJuceParameterId (parameter.id, true)) << title;
        }
        if (title == "Program")
        {
            programFound = true;
            // A stepped parameter with n programs has n - 1 steps. With 5 presets, stepCount is 4,
            // giving normalised values 0, 0.25, 0.5, 0.75 and 1.
            EXPECT_EQ (info.stepCount, static_cast<int32> (Presets::getFactoryPresets().size()) - 1);
            EXPECT_TRUE (info.flags & Vst::ParameterInfo::kIsProgramChange);
        }
    }
    EXPECT_TRUE (programFound);

    auto* units = query<Vst::IUnitInfo> (controller);
    ASSERT_NE (units, nullptr);
    Vst::UnitInfo root {};
    // Unit 0 is the root unit. Its programListId must name the single program list, whose names
    // follow the factory preset order.
    ASSERT_EQ (units->getUnitInfo (0, root), kResultOk);
    EXPECT_EQ (fromUtf16 (root.name), "Root Unit");
    EXPECT_EQ (units->getProgramListCount(), 1);

    Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (fromUtf16 (list.name), "Factory Presets");
    const auto& presets = Presets::getFactoryPresets();
    ASSERT_EQ (list.programCount, static_cast<int32> (presets.size()));
    EXPECT_EQ (root.programListId, list.id);

    for (int32 i = 0; i < list.programCount; ++i)
    {
        Vst::String128 name {};
        ASSERT_EQ (units->getProgramName (list.id, i, name), kResultOk);
        EXPECT_EQ (fromUtf16 (name), presets[static_cast<size_t> (i)].name);
    }

    // Releases and disconnects in reverse order of setup, terminating each object before its final
    // release.
    units->release();
    controllerPoint->disconnect (componentPoint);
    componentPoint->disconnect (controllerPoint);
    controllerPoint->release();
    componentPoint->release();
    controller->terminate();
    component->terminate();
    controller->release();
    component->release();
}
