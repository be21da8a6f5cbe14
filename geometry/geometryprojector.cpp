/*
 * Projects slices to sinograms and back along rays computed once, when a projector is built. The
 * constructor puts the geometry, model, ray table and kernels into one const State, which copies
 * of the projector share. forward() and back() take the same path: check the input's size, pick
 * the model's kernel, run it in pieces on a task arena into a new image, then move that image into
 * the output. Since the output is touched last, input and output may be the same object.
 */
#include "geometry/geometryprojector.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "geometry/detail/geometrykernels.h"
#include "geometry/detail/raytable.h"
#include "geometry/detail/throw.h"
#include "parallel/detail/usableprocessors.h"

namespace vantrics {

struct GeometryProjector::State {
    State(const Geometry& g, ProjectorModel m, unsigned t)
        : geometry(g),
          model(m),
          threads(t),
          rays(detail::buildRayTable(g)),
          kernels(detail::chosenGeometryKernels())
    {
    }
    Geometry geometry;
    ProjectorModel model;
    unsigned threads;
    detail::RayTable rays;
    const detail::GeometryKernels& kernels;
};

namespace {

std::string sizeText(const std::uint64_t* dims)
{
    return std::to_string(dims[0]) + " x " + std::to_string(dims[1]);
}

// The kernels get bare pixel pointers and no image sizes, so both dims are compared here, before
// the result is allocated.
void checkSize(const vesk::base::TImage<float, 2>& image, const std::array<std::uint64_t, 2>& size,
               const char* what)
{
    if (image.dims()[0] != size[0] || image.dims()[1] != size[1]) {
        VANTRICS_GEOMETRY_THROW(std::string("the ") + what + " is " + sizeText(image.dims()) +
                                " but the geometry's is " + sizeText(size.data()));
    }
}

unsigned threadsFor(unsigned configured)
{
    return configured != 0 ? configured : detail::usableProcessors();
}

} // namespace

GeometryProjector::GeometryProjector(const Geometry& geometry, ProjectorModel model, unsigned threads)
{
    // An enum can hold other values through a cast, and forward() and back() treat whatever is not
    // Linear as Nearest, so an unknown value has to be stopped here.
    if (model != ProjectorModel::Linear && model != ProjectorModel::Nearest) {
        VANTRICS_GEOMETRY_THROW("unknown projector model");
    }
    state_ = std::make_shared<const State>(geometry, model, threads);
}

GeometryProjector::~GeometryProjector() = default;
// Declaring the copies leaves no implicit moves: std::move on a projector copies it, so state_ is
// never null and the accessors need no check.
GeometryProjector::GeometryProjector(const GeometryProjector&) noexcept = default;
GeometryProjector& GeometryProjector::operator=(const GeometryProjector&) noexcept = default;

const Geometry& GeometryProjector::geometry() const noexcept
{
    return state_->geometry;
}

ProjectorModel GeometryProjector::model() const noexcept
{
    return state_->model;
}

unsigned GeometryProjector::threads() const noexcept
{
    return state_->threads;
}

const char* GeometryProjector::cpuPath() const noexcept
{
    return state_->kernels.name;
}

void GeometryProjector::forward(const vesk::base::TImage<float, 2>& slice,
                                vesk::base::TImage<float, 2>& sinogram) const
{
    const State& state = *state_;
    checkSize(slice, state.geometry.sliceSize(), "slice");
    const auto size = state.geometry.sinogramSize();
    vesk::base::TImage<float, 2> result({size[0], size[1]});
    const detail::RayView view = detail::viewOf(state.rays);
    const auto kernel =
        state.model == ProjectorModel::Linear ? state.kernels.forwardLinear : state.kernels.forwardNearest;
    const float* pixels = slice.pixels();
    float* out = result.pixels();
    // Each ray is summed alone: any split of the angles gives the same bits.
    tbb::task_arena arena(static_cast<int>(threadsFor(state.threads)));
    // execute() returns only once the loop is done, so the lambdas may capture locals by reference
    // and the result is complete before it is moved out.
    arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<std::int64_t>(0, view.angles),
            [&](const tbb::blocked_range<std::int64_t>& r) { kernel(view, pixels, out, r.begin(), r.end()); });
    });
    sinogram = std::move(result);
}

void GeometryProjector::back(const vesk::base::TImage<float, 2>& sinogram,
                             vesk::base::TImage<float, 2>& slice) const
{
    const State& state = *state_;
    checkSize(sinogram, state.geometry.sinogramSize(), "sinogram");
    const auto size = state.geometry.sliceSize();
    vesk::base::TImage<float, 2> result({size[0], size[1]});
    result.fill(0.0f);
    const detail::RayView view = detail::viewOf(state.rays);
    const auto kernel =
        state.model == ProjectorModel::Linear ? state.kernels.backLinear : state.kernels.backNearest;
    const float* values = sinogram.pixels();
    float* out = result.pixels();
    const unsigned threads = threadsFor(state.threads);
    // Every pixel sums its rays in the same order whatever the blocks: the blocks only share
    // out the work. Several per thread even out rays that cross some blocks only.
    const std::int64_t blocks = threads == 1 ? 1 : std::min<std::int64_t>(view.columns, 4 * std::int64_t{threads});
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] {
        tbb::parallel_for(std::int64_t{0}, blocks, [&](std::int64_t block) {
            // One block's end is the next one's begin, so each column falls in exactly one block
            // and no two tasks get the same column. With 10 columns and 2 threads there are
            // min(10, 8) = 8 blocks, beginning at 0, 1, 2, 3, 5, 6, 7 and 8; the last ends at 10.
            const std::int64_t begin = view.columns * block / blocks;
            const std::int64_t end = view.columns * (block + 1) / blocks;
            kernel(view, values, out, begin, end);
        });
    });
    slice = std::move(result);
}

} // namespace vantrics
