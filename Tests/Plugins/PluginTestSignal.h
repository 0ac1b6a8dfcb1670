#pragma once

#include <cfloat>
#include <cstdint>

/** Fills a block with values a pass-through must keep bit for bit: signed zeros, full scale,
    over full scale, a denormal and the smallest normal number, then pseudo-random samples
    that differ from block to block and from channel to channel (by seed). */
inline void fillTestSignal (float* samples, int numSamples, uint32_t seed)
{
    static constexpr float specials[] { -0.0f, 1.0f, -1.0f, 4.0f, 1.0e-40f, FLT_MIN, 0.0f };
    constexpr int numSpecials = (int) (sizeof (specials) / sizeof (specials[0]));

    uint32_t state = seed * 2654435761u + 1u;

    for (int i = 0; i < numSamples; ++i)
    {
        if (i < numSpecials)
        {
            samples[i] = specials[(i + (int) seed) % numSpecials];
            continue;
        }

        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        samples[i] = (float) ((double) state / 2147483648.0 - 1.0);
    }
}
