// Feeds arbitrary input reports from a virtual unit through the connection's report-ID handling
// and the wire decoders, as the control thread would see them.

#include "Core/Parameters.h"
#include "Hardware/HidConnection.h"
#include "Hardware/HidProtocol.h"

#include <VirtualUnit.h>

#include <cmath>
#include <cstdlib>

namespace
{
    // Built once by the static below and shared by every input, so each input reaches an already
    // open connection.
    struct Rig
    {
        Rig()
        {
            virtualunit::UnitConfig config;
            config.serialNumber = L"FUZZ";
            unit = virtualunit::Registry::instance().add (config);

            // Without an open connection no input could reach the decoders, so the run stops at
            // once.
            if (! connection.open (unit->vendorId(), unit->productId(), "FUZZ"))
                std::abort();
        }

        std::shared_ptr<virtualunit::Unit> unit;
        HidConnection connection;
    };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Rig rig;

    // Each input becomes one input report from the unit, whatever its length, including empty.
    rig.unit->sendInputReport (std::vector<uint8_t> (data, data + size));

    std::array<juce::uint8, WireFormat::readBufferSize> buffer {};
    const auto result = rig.connection.readReport (buffer.data(), 0);

    if (result == WireFormat::changeNotificationResult)
    {
        // A change notification carries the device number in byte 0 and its value in byte 1.
        const int index = buffer[0];
        const int value = buffer[1];

        // Only in-range, usable pairs are decoded, as the control thread would.
        if (index < 2 * numChannelParameters && isWireValueUsable (index, value))
        {
            const auto id = idOfDeviceNumber (index);
            const auto decoded = decodeWireValue (index, value, -20.0f, 20.0f);

            if (! std::isfinite (decoded))
                std::abort();

            (void) encodeStateValue (id, decoded);
        }
    }
    else if (result > 0)
    {
        (void) modeOfButtonBytes (buffer.data());

        // Any other positive result is read as a full state report; the decoded values are
        // discarded, only crashes count.
        for (int i = 0; i < 2 * numChannelParameters; ++i)
            (void) decodeWireValue (i, buffer[(size_t) i], 0.0f, 1.0f);
    }

    return 0;
}
