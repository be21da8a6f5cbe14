#include "stackprojector.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/core/timage.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnforwardprojector.h"
#include "toolerror.h"

namespace vantrics::tool {

namespace {

struct SharedWork {
    SharedWork(const ImageStack& slices, ImageStack& sinograms, const std::list<float>& angles,
               const StackProjector::Progress& progress)
        : slices(slices), sinograms(sinograms), angles(angles), progress(progress)
    {
    }

    const ImageStack& slices;
    ImageStack& sinograms;
    const std::list<float>& angles;
    const StackProjector::Progress& progress;
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::uint64_t done = 0;
    std::exception_ptr failure;
    std::mutex mutex;
};

template <class Projector>
void work(SharedWork& shared)
{
    try {
        Projector projector;
        std::list<float> angles = shared.angles; // project() takes the list by reference
        const std::uint64_t width = shared.slices.columns();
        vesk::base::TImage<float, 2> slice({width, width});
        vesk::base::TImage<float, 2> sinogram;
        const std::size_t sliceBytes = shared.slices.slicePixels() * sizeof(float);
        const std::size_t sinogramBytes = shared.sinograms.slicePixels() * sizeof(float);
        while (!shared.failed.load()) {
            const std::uint64_t index = shared.next.fetch_add(1);
            if (index >= shared.slices.count()) {
                break;
            }
            std::memcpy(slice.pixels(), shared.slices.slice(index), sliceBytes);
            projector.project(slice, angles, sinogram);
            // Every worker writes its own slices of the output: no lock needed.
            std::memcpy(shared.sinograms.slice(index), sinogram.pixels(), sinogramBytes);
            const std::lock_guard<std::mutex> lock(shared.mutex);
            ++shared.done;
            if (shared.progress) {
                shared.progress(shared.done, shared.slices.count());
            }
        }
    } catch (...) {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        if (!shared.failure) {
            shared.failure = std::current_exception();
        }
        shared.failed.store(true);
    }
}

} // namespace

StackProjector::StackProjector(ProjectorKind kind, std::list<float> anglesDegrees,
                               unsigned threads)
    : kind_(kind), angles_(std::move(anglesDegrees)), threads_(std::max(1u, threads))
{
}

ImageStack StackProjector::project(const ImageStack& slices, const Progress& progress) const
{
    if (slices.columns() != slices.rows()) {
        throw ToolError("the slice is " + std::to_string(slices.columns()) + " x " +
                        std::to_string(slices.rows()) +
                        " pixels (columns x rows); the projectors need a square slice");
    }
    ImageStack sinograms(slices.columns(), angles_.size(), slices.count(), slices.stacked());
    SharedWork shared(slices, sinograms, angles_, progress);
    const std::uint64_t workers = std::min<std::uint64_t>(threads_, slices.count());
    void (*const body)(SharedWork&) =
        kind_ == ProjectorKind::Nearest ? work<NNForwardProjector> : work<LinearForwardProjector>;
    std::vector<std::thread> threads;
    threads.reserve(workers);
    try {
        for (std::uint64_t t = 1; t < workers; ++t) {
            threads.emplace_back(body, std::ref(shared));
        }
    } catch (...) {
        // No thread could be started: the others (and this one) still do all the work.
    }
    body(shared);
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (shared.failure) {
        std::rethrow_exception(shared.failure);
    }
    return sinograms;
}

std::list<float> StackProjector::evenAngles(std::uint64_t count, double start, double stop)
{
    std::list<float> angles;
    const double span = stop - start;
    for (std::uint64_t i = 0; i < count; ++i) {
        angles.push_back(static_cast<float>(start + span * static_cast<double>(i) /
                                                        static_cast<double>(count)));
    }
    return angles;
}

const char* StackProjector::name(ProjectorKind kind) noexcept
{
    return kind == ProjectorKind::Nearest ? "nn" : "linear";
}

} // namespace vantrics::tool
