// Loads the built LV2 bundle the way an LV2 host does (through lilv, from LV2_PATH), runs audio
// through it and moves its parameters and its state with the messages and calls a host uses.

#include "PluginTestSignal.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{
    // The plug-in URI comes from a compile-time definition; Lv2Bundle fails setup when the loaded
    // world has no plug-in with this URI.
    const std::string pluginUri = TQ7_LV2_URI;
    // Every audio buffer holds this many samples, and the options tell the plug-in that no block
    // will be longer.
    constexpr uint32_t maxBlockSize = 512;
    constexpr double sampleRate = 48000.0;

    // These deleters let lilv's nodes, node collections and states live in unique_ptr and be freed
    // with the matching lilv call.
    struct NodeDeleter { void operator() (LilvNode* node) const { lilv_node_free (node); } };
    using Node = std::unique_ptr<LilvNode, NodeDeleter>;

    struct NodesDeleter { void operator() (LilvNodes* nodes) const { lilv_nodes_free (nodes); } };
    using Nodes = std::unique_ptr<LilvNodes, NodesDeleter>;

    struct StateDeleter { void operator() (LilvState* state) const { lilv_state_free (state); } };
    using State = std::unique_ptr<LilvState, StateDeleter>;

    /** The URID map and unmap features; the plug-in may map from any of its threads. */
    class UridTable
    {
    public:
        UridTable()
        {
            // Both features carry this object as their handle, so the table must stay at its
            // address while any instance can call them. The captureless lambdas convert to the C
            // function pointers that LV2 expects.
            mapFeature.handle = this;
            mapFeature.map = [] (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridTable*> (handle)->map (uri); };
            unmapFeature.handle = this;
            unmapFeature.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid) { return static_cast<UridTable*> (handle)->unmap (urid); };
        }

        // A linear search under the lock. URIDs start at 1 because LV2 reserves 0 for "no URID",
        // so the first URI mapped gets 1, and mapping it again also returns 1.
        LV2_URID map (const char* uri)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = std::find (uris.begin(), uris.end(), uri);

            if (found != uris.end())
                return (LV2_URID) (found - uris.begin()) + 1;

            // A new URI is appended and its ID is the new size, so an ID never changes once it has
            // been given out.
            uris.emplace_back (uri);
            return (LV2_URID) uris.size();
        }

        const char* unmap (LV2_URID urid)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // Any ID outside 1..size, including 0, unmaps to nullptr.
            return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
        }

        LV2_URID_Map mapFeature {};
        LV2_URID_Unmap unmapFeature {};

    private:
        // Guards uris, since map and unmap can run on the plug-in's threads as well as on the
        // test's.
        std::mutex mutex;
        std::vector<std::string> uris;
    };

    /** The world, loaded from LV2_PATH, and the features every instance gets. */
    class Host
    {
    public:
        Host()
        {
            // Loads every bundle found in LV2_PATH, which main narrows to the built bundle's
            // folder.
            lilv_world_load_all (world);

            const Node uri (lilv_new_uri (world, pluginUri.c_str()));
            // Left null if the world has no plug-in with this URI; Lv2Bundle::SetUp then stops
            // each test.
            plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri.get());

            const auto intType = urids.map (LV2_ATOM__Int);
            // Minimum and maximum block lengths as 32-bit Int options, followed by the terminating
            // entry that the LV2 options feature requires.
            options = { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock },
                        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock },
                        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
            // boundedBlockLength carries no data; it declares that every block stays within the
            // optioned bounds.
            featureList = { { LV2_URID__map, &urids.mapFeature },
                            { LV2_URID__unmap, &urids.unmapFeature },
                            { LV2_OPTIONS__options, options.data() },
                            { LV2_BUF_SIZE__boundedBlockLength, nullptr } };

            // features points into featureList, so featureList must not be resized after this. The
            // list ends in nullptr, as an LV2 feature array must.
            for (auto& feature : featureList)
                features.push_back (&feature);

            features.push_back (nullptr);
        }

        ~Host() { lilv_world_free (world); }

        Node uri (const std::string& text) const { return Node (lilv_new_uri (world, text.c_str())); }

        // Created by its initializer before the constructor body runs, and freed in the
        // destructor.
        LilvWorld* const world = lilv_world_new();
        const LilvPlugin* plugin = nullptr;
        UridTable urids;
        std::vector<const LV2_Feature*> features;

    private:
        // The option entries point at minBlock and maxBlock, so these must live as long as the
        // Host does.
        int32_t minBlock = 1;
        int32_t maxBlock = (int32_t) maxBlockSize;
        std::vector<LV2_Options_Option> options;
        std::vector<LV2_Feature> featureList;
    };

    /** One activated instance with every port connected to a buffer of its own. */
    class Instance
    {
    public:
        explicit Instance (Host& hostToUse) : host (hostToUse)
        {
            const auto* plugin = host.plugin;
            const auto numPorts = lilv_plugin_get_num_ports (plugin);
            // One float per port, indexed by port number, so each control port connects to its own
            // slot; each slot starts at the default the bundle gives for that port.
            controls.assign (numPorts, 0.0f);
            lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, controls.data());

            const auto audioClass = host.uri (LV2_CORE__AudioPort);
            const auto controlClass = host.uri (LV2_CORE__ControlPort);
            const auto atomClass = host.uri (LV2_ATOM__AtomPort);
            const auto inputClass = host.uri (LV2_CORE__InputPort);
            const auto minimumSize = host.uri (LV2_RESIZE_PORT__minimumSize);

            // If instantiation fails, no port is connected and isValid reports false.
            instance = lilv_plugin_instantiate (plugin, sampleRate, host.features.data());

            if (instance == nullptr)
                return;

            for (uint32_t index = 0; index < numPorts; ++index)
            {
                const auto* port = lilv_plugin_get_port_by_index (plugin, index);
                // Any port that is not an input is treated as an output.
                const auto isInput = lilv_port_is_a (plugin, port, inputClass.get());

                if (lilv_port_is_a (plugin, port, audioClass.get()))
                {
                    // Each audio port gets its own buffer of maxBlockSize samples. Growing the
                    // outer vector moves the inner vectors without moving their data, so pointers
                    // that are already connected stay valid.
                    auto& buffers = isInput ? audioIn : audioOut;
                    buffers.emplace_back (maxBlockSize, 0.0f);
                    lilv_instance_connect_port (instance, index, buffers.back().data());
                }
                else if (lilv_port_is_a (plugin, port, controlClass.get()))
                {
                    // An output control port is taken as the latency report; if there are several,
                    // the last one wins.
                    if (! isInput)
                        latencyPort = (int) index;

                    // Maps each control port's symbol to its index, for use by the state
                    // callbacks.
                    controlPorts[lilv_node_as_string (lilv_port_get_symbol (plugin, port))] = index;
                    lilv_instance_connect_port (instance, index, &controls[index]);
                }
                else if (lilv_port_is_a (plugin, port, atomClass.get()))
                {
                    // As large as the bundle asks, so that a burst of parameter messages fits.
                    size_t bytes = 8192;
                    const Nodes sizes (lilv_port_get_value (plugin, port, minimumSize.get()));

                    // Takes the largest minimumSize the bundle declares, and never less than 8192
                    // bytes.
                    LILV_FOREACH (nodes, i, sizes.get())
                        bytes = std::max (bytes, (size_t) lilv_node_as_int (lilv_nodes_get (sizes.get(), i)));

                    auto& buffer = isInput ? eventsIn : eventsOut;
                    // Rounded up to whole 64-bit words so that atoms are 8-byte aligned; 8192
                    // bytes gives 1024 words, and 8193 would give 1025.
                    buffer.assign ((bytes + sizeof (uint64_t) - 1) / sizeof (uint64_t), 0);
                    lilv_instance_connect_port (instance, index, buffer.data());
                }
            }

            // The forge is set up after the ports, and activation comes last, once every port is
            // connected.
            lv2_atom_forge_init (&forge, &host.urids.mapFeature);
            lilv_instance_activate (instance);
        }

        ~Instance()
        {
            if (instance != nullptr)
            {
                lilv_instance_deactivate (instance);
                lilv_instance_free (instance);
            }
        }

        // Valid only when instantiated, with two audio ports each way and both event ports
        // present.
        bool isValid() const { return instance != nullptr && audioIn.size() == 2 && audioOut.size() == 2
                                      && ! eventsIn.empty() && ! eventsOut.empty(); }

        /** Runs one block; its input sequence carries a patch:Set for each (parameter URI, value). */
        void run (uint32_t numSamples, const std::vector<std::pair<std::string, float>>& patchSets = {})
        {
            // Rewrites the input sequence from the start of its buffer on every call, so no event
            // carries over into the next block.
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (eventsIn.data()), eventsIn.size() * sizeof (uint64_t));
            LV2_Atom_Forge_Frame sequenceFrame;
            // A sequence unit of 0 gives event times in audio frames.
            lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);

            for (const auto& [uri, value] : patchSets)
            {
                // Every patch:Set is stamped at frame 0, the start of the block.
                lv2_atom_forge_frame_time (&forge, 0);
                LV2_Atom_Forge_Frame objectFrame;
                lv2_atom_forge_object (&forge, &objectFrame, 0, host.urids.map (LV2_PATCH__Set));
                lv2_atom_forge_key (&forge, host.urids.map (LV2_PATCH__property));
                // The property is the parameter URI mapped to a URID, and the value that follows
                // is a float.
                lv2_atom_forge_urid (&forge, host.urids.map (uri.c_str()));
                lv2_atom_forge_key (&forge, host.urids.map (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, value);
                lv2_atom_forge_pop (&forge, &objectFrame);
            }

            lv2_atom_forge_pop (&forge, &sequenceFrame);

            // The output port gets the whole buffer as an empty chunk to write its sequence into.
            auto* out = reinterpret_cast<LV2_Atom*> (eventsOut.data());
            // The plug-in takes the chunk's size as the room it has for writing its output
            // sequence.
            out->type = host.urids.map (LV2_ATOM__Chunk);
            out->size = (uint32_t) (eventsOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));

            // numSamples must not exceed maxBlockSize, the length of each audio buffer.
            lilv_instance_run (instance, numSamples);
        }

        State saveState()
        {
            // Port values reach the state through getPortValue; no directories are given, and the
            // flags are 0.
            return State (lilv_state_new_from_instance (host.plugin, instance, &host.urids.mapFeature,
                                                        nullptr, nullptr, nullptr, nullptr,
                                                        getPortValue, this, 0, host.features.data()));
        }

        void restoreState (const LilvState* state)
        {
            // Control port values stored in the state come back through setPortValue.
            lilv_state_restore (state, instance, setPortValue, this, 0, host.features.data());
        }

        std::vector<std::vector<float>> audioIn, audioOut;
        std::vector<float> controls;
        // Index of the output control port found while connecting ports, or -1 if there is none.
        int latencyPort = -1;

    private:
        // Gives lilv the current float of a control port, looked up by symbol; an unknown symbol
        // returns nullptr, so that port is left out of the state.
        static const void* getPortValue (const char* symbol, void* userData, uint32_t* size, uint32_t* type)
        {
            auto& self = *static_cast<Instance*> (userData);
            const auto found = self.controlPorts.find (symbol);

            if (found == self.controlPorts.end())
                return nullptr;

            *size = sizeof (float);
            *type = self.host.urids.map (LV2_ATOM__Float);
            return &self.controls[found->second];
        }

        static void setPortValue (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t type)
        {
            auto& self = *static_cast<Instance*> (userData);
            const auto found = self.controlPorts.find (symbol);

            // Only a known port offered a 4-byte Float value is written; any other value is
            // ignored.
            if (found != self.controlPorts.end() && size == sizeof (float) && type == self.host.urids.map (LV2_ATOM__Float))
                std::memcpy (&self.controls[found->second], value, sizeof (float));
        }

        Host& host;
        LilvInstance* instance = nullptr;
        std::map<std::string, uint32_t> controlPorts;
        std::vector<uint64_t> eventsIn, eventsOut;
        LV2_Atom_Forge forge {};
    };

    // A parameter URI is the plug-in URI, a colon and the parameter id.
    std::string parameterUri (const std::string& id) { return pluginUri + ":" + id; }

    class Lv2Bundle : public ::testing::Test
    {
    protected:
        // Fails each test early, naming the plug-in URI and LV2_PATH, when the bundle was not
        // found.
        void SetUp() override { ASSERT_NE (host.plugin, nullptr) << pluginUri << " is not in LV2_PATH=" << std::getenv ("LV2_PATH"); }

        Host host;
    };
} // namespace

TEST_F (Lv2Bundle, DescribesItsThirtyFiveParametersAndStereoPorts)
{
    const Node name (lilv_plugin_get_name (host.plugin));
    EXPECT_STREQ (lilv_node_as_string (name.get()), "Kelvara TQ7 Control");

    // The parameters are patch parameters (set through the event port), not control ports.
    const auto writable = host.uri (LV2_PATCH__writable);
    // Every object of patch:writable on the plug-in, which are the parameters a host can set.
    const Nodes parameters (lilv_world_find_nodes (host.world, lilv_plugin_get_uri (host.plugin), writable.get(), nullptr));
    ASSERT_NE (parameters, nullptr);
    EXPECT_EQ (lilv_nodes_size (parameters.get()), 35u);

    const auto parameterClass = host.uri (LV2_CORE_PREFIX "Parameter");
    const auto rdfType = host.uri ("http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
    std::vector<std::string> uris;

    LILV_FOREACH (nodes, i, parameters.get())
    {
        const auto* parameter = lilv_nodes_get (parameters.get(), i);
        uris.emplace_back (lilv_node_as_uri (parameter));
        // Each of them must also be typed lv2:Parameter in the bundle's data.
        EXPECT_TRUE (lilv_world_ask (host.world, parameter, rdfType.get(), parameterClass.get())) << uris.back();
    }

    // Spot-checks that a few ids, from both channels and including the mode, are among them.
    for (const auto* id : { "in_button_left", "gain_lo_left", "hi_cut_right", "gain_output_right", "mode" })
        EXPECT_NE (std::find (uris.begin(), uris.end(), parameterUri (id)), uris.end()) << id;

    const auto audioClass = host.uri (LV2_CORE__AudioPort);
    const auto inputClass = host.uri (LV2_CORE__InputPort);
    const auto outputClass = host.uri (LV2_CORE__OutputPort);
    // Exactly two audio inputs and exactly two audio outputs.
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (host.plugin, audioClass.get(), inputClass.get(), nullptr), 2u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (host.plugin, audioClass.get(), outputClass.get(), nullptr), 2u);
}

TEST_F (Lv2Bundle, PassesAudioThroughBitIdenticalWhateverItsParameters)
{
    Instance instance (host);
    ASSERT_TRUE (instance.isValid());

    // Odd block sizes, and parameters moved by the host between blocks: an equaliser curve
    // that leaked into the audio path would change the samples.
    const std::vector<std::pair<uint32_t, std::vector<std::pair<std::string, float>>>> blocks {
        { maxBlockSize, {} },
        { 1, {} },
        { 37, { { parameterUri ("gain_lo_left"), 8.5f }, { parameterUri ("mode"), 1.0f } } },
        { maxBlockSize, { { parameterUri ("hi_switch_right"), 0.0f }, { parameterUri ("gain_output_right"), -12.0f } } },
        { 200, {} },
    };

    // Raised for each channel of each block, so every buffer gets a signal of its own.
    uint32_t seed = 1;

    for (const auto& [numSamples, patchSets] : blocks)
    {
        for (size_t channel = 0; channel < 2; ++channel)
        {
            fillTestSignal (instance.audioIn[channel].data(), (int) numSamples, seed++);
            // The outputs are filled with 12345.0f first, so a sample the plug-in left unwritten
            // fails the comparison unless the input happened to hold that value.
            std::fill (instance.audioOut[channel].begin(), instance.audioOut[channel].end(), 12345.0f);
        }

        instance.run (numSamples, patchSets);

        // Compares only the samples of this block, byte for byte.
        for (size_t channel = 0; channel < 2; ++channel)
            EXPECT_EQ (std::memcmp (instance.audioIn[channel].data(), instance.audioOut[channel].data(), numSamples * sizeof (float)), 0)
                << "channel " << channel << ", block of " << numSamples;
    }

    // The latency reported on the output control port must be zero.
    ASSERT_GE (instance.latencyPort, 0);
    EXPECT_EQ (instance.controls[(size_t) instance.latencyPort], 0.0f);
}

TEST_F (Lv2Bundle, StateSavedByOneInstanceRestoresInAnother)
{
    Instance first (host), second (host);
    ASSERT_TRUE (first.isValid());
    ASSERT_TRUE (second.isValid());

    // Both instances run a block first, so the reference state comes from a running instance, just
    // like the changed one.
    first.run (64);
    second.run (64);
    const auto untouched = second.saveState();

    first.run (64, { { parameterUri ("gain_lo_left"), 3.5f }, { parameterUri ("mode"), 2.0f }, { parameterUri ("lo_switch_right"), 0.0f } });
    const auto saved = first.saveState();
    ASSERT_NE (saved, nullptr);
    ASSERT_NE (untouched, nullptr);
    // If the patch:Sets had not reached the state, the restore check below would prove nothing.
    ASSERT_FALSE (lilv_state_equals (saved.get(), untouched.get())) << "the host's parameter changes did not reach the state";

    // After restoring, the instance runs a block before it is saved again, and that save must
    // equal the one it was restored from.
    second.restoreState (saved.get());
    second.run (64);
    const auto restored = second.saveState();
    ASSERT_NE (restored, nullptr);
    EXPECT_TRUE (lilv_state_equals (saved.get(), restored.get()));
}

int main (int argc, char** argv)
{
    // The plug-in must never reach the real home folder: give it a private one.
    auto home = (std::filesystem::temp_directory_path() / "tq7-lv2-host-XXXXXX").string();

    // mkdtemp replaces the XXXXXX in place, so home then names the folder it created; if creation
    // fails, the run ends with 1.
    if (mkdtemp (home.data()) == nullptr)
        return 1;

    // Both HOME and the XDG config folder point into the private folder.
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);

    // Only the built bundle's folder, or the one the caller names (an installed tree): plug-ins
    // from the LV2_PATH of the caller's session must not stand in for ours.
    const auto* folder = std::getenv ("TQ7_LV2_PATH");
    // A TQ7_LV2_PATH set in the environment takes precedence over the compiled-in path.
    setenv ("LV2_PATH", folder != nullptr ? folder : TQ7_LV2_PATH, 1);

    ::testing::InitGoogleTest (&argc, argv);
    const auto result = RUN_ALL_TESTS();

    // The private home is removed whatever the outcome, and the test result is then returned.
    std::filesystem::remove_all (home);
    return result;
}
