// Uses the installed headers and libraries as a caller does: projects a slice, and
// catches the library's exception by its type and by its base in the support library.
#include <cstdio>
#include <list>

#include "base/core/timage.h"
#include "base/veskexception.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnforwardprojector.h"
#include "projection/vantricexception.h"

int main()
{
    // At angle 0, bin b is the sum of column b: a slice whose column k holds k + 1 in
    // every row gives bins of 16 (k + 1).
    vesk::base::TImage<float, 2> slice({16, 16});
    for (int i = 0; i < 256; ++i) {
        slice.pixels()[i] = static_cast<float>(i % 16 + 1);
    }
    std::list<float> angles = {0.0f};
    vesk::base::TImage<float, 2> sinogram;
    NNForwardProjector projector;
    projector.project(slice, angles, sinogram);
    bool columnSums = sinogram.dims()[0] == 16 && sinogram.dims()[1] == 1;
    for (int b = 0; columnSums && b < 16; ++b) {
        columnSums = sinogram.pixels()[b] == static_cast<float>(16 * (b + 1));
    }
    if (!columnSums) {
        std::printf("consumer failed: unexpected sinogram\n");
        return 1;
    }

    vesk::base::TImage<float, 3> volume;
    vesk::base::TImage<float, 3> projections;
    LinearForwardProjector linear;
    bool caughtByType = false;
    bool caughtByBase = false;
    try {
        linear.project(volume, angles, projections);
    } catch (const VantricException&) {
        caughtByType = true;
    }
    try {
        linear.project(volume, angles, projections);
    } catch (const vesk::base::VeskException& e) {
        caughtByBase = e.what() != nullptr;
    }
    if (!caughtByType || !caughtByBase) {
        std::printf("consumer failed: the exception was not caught by type\n");
        return 1;
    }
    std::printf("consumer ok\n");
    return 0;
}
