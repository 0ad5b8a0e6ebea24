// Finding known sounds in a recording of the sink's monitor: where each of a few sound
// files was played, and how long a tone lasted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorv::test {

// One place where one of the sounds was found.
struct Found {
    std::size_t sound = 0;  // index into the sounds looked for
    double at = 0;          // where it starts in the recording, seconds
    double match = 0;       // normalised correlation with the recording there, 0..1
};

// Where the sounds (mono, at the recording's rate) were played in the recording, in the
// order of their starts. Each sound may be played any number of times, at any volume,
// over other sound and over the others: the best match of all is taken out of the
// recording and the search goes on until no match reaches `enough` (1 for the sound
// alone, near 0 for unrelated sound). The comparison keeps what lies below a few
// kilohertz, where a thunder clap holds its rumble. A sound that starts again while it
// plays is heard as its second start.
std::vector<Found> findSounds(const std::vector<std::int16_t>& recording,
                              const std::vector<std::vector<float>>& sounds, double enough);

std::string describe(const std::vector<Found>& found, const std::vector<std::string>& names);

// The longest stretch of the recording in which `frequency` stands at half of its
// loudest or more, judged in windows of 10 ms a millisecond apart: a tone that starts and
// stops sharply is found for its length to within a millisecond or two.
struct ToneSpan {
    double start = 0;   // seconds
    double length = 0;  // seconds
    double level = 0;   // the tone's loudest, 0..32767 scale
};
ToneSpan loudestToneSpan(const std::vector<std::int16_t>& recording, double frequency);

}  // namespace quorv::test
