// The walk of one sinogram row, Lanes::kCount neighbouring bins at a time, one bin per lane.
// Compiled inline into each instruction set's source (hence -inl.h): each vector kernel source
// includes it inside its own namespace and its own target region (targetregion.h), after it has
// defined `Lanes` (its vector operations), so every instruction set gets its own copy of the same
// walk and no instance compiled for one instruction set can be picked by the linker for
// another. It is split by role:
//   sampleweights-inl.h      the samplers' weights, which the reference walk shares;
//   groupwalk-steps-inl.h    the step loops of one group or a pair of groups;
//   groupwalk-setup-inl.h    the set-up of a group, with the proof of the steps it walks untested;
//   groupwalk-drivers-inl.h  the walks of a row, a block through strips and a batch of angles.
// The back walk (backwalk-inl.h) uses the same groups, set-up and windows.
//
// Each lane runs the reference walk of its own bin (walkAngle in raywalk.h): the step range and
// first crossing come from the same binWalk, and at each step of the group a lane inside its own
// range does what the reference does at that step, in the same order and with the same float
// operations; a lane outside its range neither samples nor moves. The sums of a group therefore
// carry the bits of the reference sums.
//
// At every step the lanes of a group read neighbouring pixels of one line, about 1.42 apart at
// most, so a window of Lanes::kWindow consecutive pixels of the line serves them with two loads
// and a permute. In row stepping the line of step k is row k of the slice. In column stepping it
// is column k, which is not contiguous: the bins are walked in blocks of kBlockGroups groups and
// the steps in chunks of Lanes::kCount columns, and for each chunk the band of rows the block can
// reach is transposed into a strip on the stack, one line per column. Both read through the same
// step loop. A step whose sampling lanes do not all fall inside the window gathers from the
// slice instead, so the window is only ever a matter of speed, never of bits. Over the steps
// where every lane is known to sample inside its window (insideSteps) nothing is tested at all.
//
// Several angles of one stepping axis can be walked as a batch (walkAnglesLanes, at the end):
// they read the slice, or a strip of whole columns, one chunk of steps at a time, so that each
// chunk is fetched or transposed once for all of them.

// Where a step gathers from when its lanes miss the window: along its row (row stepping) or
// down its column (column stepping), with 32- or 64-bit offsets.
enum class Reading { alongRow, downColumn, downColumnWide };

// Where the window of a group starts: one pixel below the group's lowest ray, followed in 32.32
// fixed point, an integer running sum that costs no vector work.
struct WindowStart {
    std::int64_t position; // at the group's next step
    std::int64_t slope;    // per step
};

// The lines the windows are read from. Step k reads line k - firstStep, which starts at
// first + (k - firstStep) * stride and holds the pixels of crossing indices low onwards. The
// window start is held in [low, high], high being low + line length - Lanes::kWindow, so a
// window never leaves its line.
struct Lines {
    const float* first;
    std::size_t stride;
    std::int32_t firstStep;
    std::int32_t low;
    std::int32_t high;
};

// One group of bins: their ranges, the steps the group walks, and its running values, carried
// from one chunk of steps to the next.
struct Group {
    typename Lanes::Ints firsts;
    typename Lanes::Ints ends;
    typename Lanes::Floats z;
    typename Lanes::Floats sum;
    WindowStart window;
    std::int32_t count; // bins in the group, Lanes::kCount except at the end of the row
    std::int32_t first; // the group steps over the union of its lanes' ranges ...
    std::int32_t end;
    std::int32_t allFirst; // ... and every lane steps over their intersection
    std::int32_t allEnd;
    std::int32_t insideFirst; // steps over which every lane provably samples a pixel of its window
    std::int32_t insideEnd;
    bool estimated; // whether `window` follows the rays (moderate geometry only)
    double lowest;  // the least and greatest crossing of the rays at step 0
    double highest;
};

#include "projection/detail/sampleweights-inl.h"
#include "projection/detail/groupwalk-steps-inl.h"
#include "projection/detail/groupwalk-setup-inl.h"
#include "projection/detail/groupwalk-drivers-inl.h"
