// A caller's program, built outside the project against the installed headers and the two
// shared libraries only.

#include <cstdio>
#include <list>
#include <vector>

#include "base/core/timage.h"
#include "base/veskexception.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnforwardprojector.h"
#include "projection/vantricexception.h"

int main()
{
    // The sixteen pixels hold 1 to 16 row by row, so each column has its own sum and a swapped or
    // shifted bin shows up.
    vesk::base::TImage<float, 2> slice({4, 4});
    for (int i = 0; i < 16; ++i) {
        slice.pixels()[i] = static_cast<float>(i + 1);
    }
    std::list<float> angles{0.0f};
    vesk::base::TImage<float, 2> sinogram;

    NNForwardProjector nearest;
    LinearForwardProjector linear;
    // At angle 0 each bin adds up one column of the slice: bin 0 is 1 + 5 + 9 + 13 = 28. The
    // linear projector agrees except in the last bin, where 0 is expected instead of 40.
    const std::vector<float> expectedNearest{28, 32, 36, 40};
    const std::vector<float> expectedLinear{28, 32, 36, 0};
    nearest.project(slice, angles, sinogram);
    if (std::vector<float>(sinogram.pixels(), sinogram.pixels() + 4) != expectedNearest) {
        std::puts("nearest-neighbour projection differs");
        return 1;
    }
    linear.project(slice, angles, sinogram);
    if (std::vector<float>(sinogram.pixels(), sinogram.pixels() + 4) != expectedLinear) {
        std::puts("linear projection differs");
        return 1;
    }

    // Exceptions thrown inside the library are caught here by type.
    vesk::base::TImage<float, 3> volume;
    try {
        // The same empty volume serves as input and output, since the call must throw before it
        // produces a result.
        nearest.project(volume, angles, volume);
        std::puts("volume projection was not refused");
        return 1;
    } catch (const VantricException& error) {
        std::printf("caught %s\n", error.what());
    }
    try {
        // One size for a two-dimensional image must be refused. The exception is caught here by
        // the base type.
        sinogram.resize({1});
        std::puts("short resize was not refused");
        return 1;
    } catch (const vesk::base::VeskException& error) {
        std::printf("caught %s\n", error.what());
    }
    std::puts("consumer ok");
    return 0;
}
