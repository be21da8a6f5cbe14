// Uses the installed parallel layer: a slice projected on two threads equals the
// single-threaded projector's sinogram, and its filtered back projection runs.
#include <cstdio>
#include <cstring>
#include <list>

#include "parallel/parallelprojector.h"
#include "parallel/parallelreconstructor.h"
#include "projection/linearforwardprojector.h"

// Returns 0 only when the two sinograms match in size and in every byte; the reconstruction is run
// and its element count printed, but its values are not checked.
int main()
{
    vesk::base::TImage<float, 2> slice({64, 64});
    for (std::uint64_t i = 0; i < slice.elementCount(); ++i) {
        // A row holds 64 pixels and 64 % 17 is 13, so each row starts 13 steps further along the
        // cycle and neighbouring rows differ.
        slice.pixels()[i] = static_cast<float>(i % 17);
    }
    std::list<float> angles;
    for (int i = 0; i < 90; ++i) {
        angles.push_back(2.0f * static_cast<float>(i));
    }
    vesk::base::TImage<float, 2> expected;
    LinearForwardProjector().project(slice, angles, expected);
    vesk::base::TImage<float, 2> sinogram;
    vantrics::ParallelProjector(vantrics::ParallelProjector::Model::Linear, 2).project(slice, angles, sinogram);
    // The counts are compared first because memcmp reads expected.elementCount() floats from both
    // buffers.
    if (sinogram.elementCount() != expected.elementCount() ||
        std::memcmp(sinogram.pixels(), expected.pixels(), expected.elementCount() * sizeof(float)) != 0) {
        std::puts("the parallel sinogram differs");
        return 1;
    }
    vesk::base::TImage<float, 2> reconstructed;
    vantrics::ParallelReconstructor(2).filteredBackProjection(sinogram, angles, reconstructed);
    std::printf("consumer ok %llu\n", static_cast<unsigned long long>(reconstructed.elementCount()));
    return 0;
}
