// Reconstructs a projected disk through the installed headers and libraries only.
#include <cmath>
#include <cstdio>
#include <list>

#include "projection/linearforwardprojector.h"
#include "reconstruction/cgls.h"
#include "reconstruction/filteredbackprojection.h"

int main()
{
    // The 64 x 64 slice is indexed as row * 64 + column, so the pixel checked at the end, 32 * 64
    // + 32, is the middle of the disk.
    vesk::base::TImage<float, 2> slice({64, 64});
    for (int r = 0; r < 64; ++r) {
        for (int k = 0; k < 64; ++k) {
            // The comparison is strict: column 51 of row 32 (19 * 19 = 361) is inside, column 52
            // (400) is not.
            slice.pixels()[r * 64 + k] = (k - 32) * (k - 32) + (r - 32) * (r - 32) < 400 ? 1.0f : 0.0f;
        }
    }
    std::list<float> angles;
    for (int i = 0; i < 90; ++i) {
        // Angles run from 0 to 178 degrees; 180 would repeat the first view mirrored.
        angles.push_back(2.0f * static_cast<float>(i));
    }
    vesk::base::TImage<float, 2> sinogram;
    LinearForwardProjector().project(slice, angles, sinogram);
    vesk::base::TImage<float, 2> fbp;
    vantrics::FilteredBackProjection().reconstruct(sinogram, angles, fbp);
    vesk::base::TImage<float, 2> cgls;
    vantrics::IterativeOptions options;
    options.iterations = 10;
    vantrics::Cgls(options).reconstruct(sinogram, angles, cgls);
    const float centre = fbp.pixels()[32 * 64 + 32];
    // The disk is 1 at its centre, and ten CGLS iterations get the wider tolerance.
    if (std::fabs(centre - 1.0f) > 0.05f || std::fabs(cgls.pixels()[32 * 64 + 32] - 1.0f) > 0.1f) {
        std::printf("consumer failed: %g %g\n", centre, cgls.pixels()[32 * 64 + 32]);
        return 1;
    }
    std::printf("consumer ok\n");
    return 0;
}
