// Times the library's one-slice forward projection called from C++, for the comparison with
// the same call made from Python (bench/python_overhead.py runs both, in turn, in one run).
//
//   vantrics_call_timer operator|parallel nearest|linear W ANGLES REPEATS
//
// Prints one line per repetition: the seconds of one project() call on a W x W slice at
// ANGLES angles over [0, 180), into a sinogram already of the right size: the projector's own
// (operator), or the parallel layer's on one thread (parallel), which the binding calls.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

#include "base/core/timage.h"
#include "parallel/parallelprojector.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnforwardprojector.h"

namespace {

template <class Projector>
void run(Projector& projector, std::uint64_t width, int angleCount, int repeats)
{
    vesk::base::TImage<float, 2> slice({width, width});
    for (std::uint64_t i = 0; i < slice.elementCount(); ++i) {
        slice.pixels()[i] = static_cast<float>(i % 97) * 0.01f;
    }
    std::list<float> angles;
    for (int i = 0; i < angleCount; ++i) {
        angles.push_back(static_cast<float>(180.0 * i / angleCount));
    }
    vesk::base::TImage<float, 2> sinogram;
    projector.project(slice, angles, sinogram); // warm up; sizes the sinogram
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        projector.project(slice, angles, sinogram);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("%.9f\n", elapsed.count());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s operator|parallel nearest|linear W ANGLES REPEATS\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const std::string method = argv[2];
    const std::uint64_t width = std::strtoull(argv[3], nullptr, 10);
    const int angles = std::atoi(argv[4]);
    const int repeats = std::atoi(argv[5]);
    if (path == "parallel") {
        const vantrics::ParallelProjector projector(method == "nearest"
                                                        ? vantrics::ParallelProjector::Model::Nearest
                                                        : vantrics::ParallelProjector::Model::Linear,
                                                    1);
        run(projector, width, angles, repeats);
    } else if (method == "nearest") {
        NNForwardProjector projector;
        run(projector, width, angles, repeats);
    } else {
        LinearForwardProjector projector;
        run(projector, width, angles, repeats);
    }
    return 0;
}
