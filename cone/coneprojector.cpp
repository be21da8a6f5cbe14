/*
 * Checks images against a scan geometry and hands their raw pixels to the forward or back
 * projection operators. The constructor derives the setup, the CPU path and the thread count once;
 * later calls only read them from the state. forward() and back() mirror each other and keep one
 * order: check the input's size, refuse an output that overlaps the input, resize the output, then
 * compute. Both checks come before the first write, so a call they refuse leaves the output as it
 * was.
 */
#include "cone/coneprojector.h"

#include <algorithm>
#include <array>
#include <string>

#include "cone/detail/coneoperators.h"
#include "cone/detail/throw.h"
#include "parallel/parallelprojector.h"

namespace vantrics {

// Fixed at construction. Moving a projector leaves the old one with a null state_, and every
// accessor dereferences it, so a moved-from projector may only be destroyed or assigned to.
struct ConeProjector::State {
    ConeGeometry geometry;
    detail::ConeSetup setup;
    detail::ConePath path;
    unsigned threads;
};

namespace {

std::string sizeText(const std::uint64_t* dims)
{
    return std::to_string(dims[0]) + " x " + std::to_string(dims[1]) + " x " + std::to_string(dims[2]);
}

bool sameSize(const vesk::base::TImage<float, 3>& image, const std::array<std::uint64_t, 3>& size)
{
    return std::equal(size.begin(), size.end(), image.dims());
}

// An image that already fits is not touched and keeps its buffer, which is the case
// readsWhatItWrites() has to test for shared pixels.
void fitTo(vesk::base::TImage<float, 3>& image, const std::array<std::uint64_t, 3>& size)
{
    if (!sameSize(image, size)) {
        image.resize({size[0], size[1], size[2]});
    }
}

// Whether writing `output` (resized to `size` where it has another) would change what is read
// of `input`: the same image, or an output that keeps its size and shares the input's buffer.
bool readsWhatItWrites(const vesk::base::TImage<float, 3>& input, const vesk::base::TImage<float, 3>& output,
                       const std::array<std::uint64_t, 3>& size)
{
    return &input == &output || (sameSize(output, size) && &input.buffer() == &output.buffer());
}

} // namespace

// The voxel count decides the path, as very large volumes need the portable one. The thread count
// is capped at the hardware's: with 8 processors, 0 gives 8, 3 stays 3 and 32 becomes 8.
ConeProjector::ConeProjector(const ConeGeometry& geometry, unsigned threads)
    : state_(new State{geometry, detail::makeConeSetup(geometry),
                       detail::bestConePath(geometry.volume().x * geometry.volume().y * geometry.volume().z),
                       std::min(threads == 0 ? ParallelProjector::hardwareThreads() : threads,
                                ParallelProjector::hardwareThreads())})
{
}

// Defaulted here and not in the header, because unique_ptr can delete a State only where the type
// is complete.
ConeProjector::~ConeProjector() = default;
ConeProjector::ConeProjector(ConeProjector&&) noexcept = default;
ConeProjector& ConeProjector::operator=(ConeProjector&&) noexcept = default;

void ConeProjector::forward(const vesk::base::TImage<float, 3>& volume,
                            vesk::base::TImage<float, 3>& projections) const
{
    const auto size = state_->geometry.volumeSize();
    if (!sameSize(volume, size)) {
        VANTRICS_CONE_THROW("ConeProjector::forward: the volume is " + sizeText(volume.dims()) +
                            " voxels, the geometry's " + sizeText(size.data()));
    }
    // Tested against the size the projections will have after fitTo(), and before it runs: if both
    // arguments were one image, resizing would already destroy the input.
    if (readsWhatItWrites(volume, projections, state_->geometry.projectionSize())) {
        VANTRICS_CONE_THROW("ConeProjector::forward: the projections must not be the volume or share its pixels");
    }
    // Must precede the pixels() call below, since a resize may replace the buffer that pointer
    // refers to.
    fitTo(projections, state_->geometry.projectionSize());
    detail::coneForward(state_->setup, state_->path, state_->threads, volume.pixels(), projections.pixels());
}

void ConeProjector::back(const vesk::base::TImage<float, 3>& projections,
                         vesk::base::TImage<float, 3>& volume) const
{
    const auto size = state_->geometry.projectionSize();
    if (!sameSize(projections, size)) {
        VANTRICS_CONE_THROW("ConeProjector::back: the projections are " + sizeText(projections.dims()) +
                            " pixels, the geometry's " + sizeText(size.data()));
    }
    // The size passed is the volume's, as here the volume is the output.
    if (readsWhatItWrites(projections, volume, state_->geometry.volumeSize())) {
        VANTRICS_CONE_THROW("ConeProjector::back: the volume must not be the projections or share their pixels");
    }
    fitTo(volume, state_->geometry.volumeSize());
    detail::coneBack(state_->setup, state_->path, state_->threads, projections.pixels(), volume.pixels());
}

const ConeGeometry& ConeProjector::geometry() const noexcept
{
    return state_->geometry;
}

unsigned ConeProjector::threads() const noexcept
{
    return state_->threads;
}

const char* ConeProjector::path() const noexcept
{
    return detail::coneKernels(state_->path).name;
}

} // namespace vantrics
