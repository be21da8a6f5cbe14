#include "centresearch.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <exception>

#include "parallel/parallelprojector.h"
#include "reconstruction/centrefinder.h"
#include "reconstruction/detail/finitesinogram.h"
#include "reconstruction/reconstructionexception.h"
#include "slicereader.h"

namespace vantrics::tool {

namespace {

// A stack's offset is the median of the offsets of this many items (fewer only when the stack
// holds fewer), whatever the number of threads, so that the offset does not depend on it.
constexpr std::uint64_t kStackSamples = 32;

// Refuses item `index` as read when it holds a non-finite value, naming it: the search runs
// items at once, and CentreFinder alone would name the row and bin of whichever came first.
void requireFinite(const SliceReader& reader, std::uint64_t index, const CentreSearch::Image& sinogram)
{
    detail::requireFiniteRows(sinogram.pixels(), reader.shape().columns, 0, reader.shape().rows,
                              static_cast<std::int64_t>(index));
}

} // namespace

CentreSearch::CentreSearch(unsigned threads) : threads_(std::max(1u, threads)) {}

std::vector<double> CentreSearch::find(const std::vector<Image>& sinograms, const std::list<float>& angles) const
{
    std::vector<double> offsets;
    for (const Found& found : findEvery(sinograms, angles)) {
        if (found.refusal) {
            std::rethrow_exception(found.refusal);
        }
        offsets.push_back(found.offset);
    }
    return offsets;
}

std::vector<CentreSearch::Found> CentreSearch::findEvery(const std::vector<Image>& sinograms,
                                                         const std::list<float>& angles) const
{
    std::vector<Found> found(sinograms.size());
    const CentreFinder finder;
    // One sinogram per task: each find runs on one thread, from start to end, as it would alone;
    // no more threads at once than the process may use. A refusal is kept with its item, so the
    // first one in item order is the one reported, whatever ran first.
    tbb::task_arena arena(static_cast<int>(std::min(threads_, ParallelProjector::hardwareThreads())));
    arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, sinograms.size(), 1),
            [&](const tbb::blocked_range<std::size_t>& range) {
                for (std::size_t i = range.begin(); i != range.end(); ++i) {
                    try {
                        found[i].offset = finder.find(sinograms[i], angles);
                    } catch (const ReconstructionException&) {
                        found[i].refusal = std::current_exception();
                    }
                }
            },
            tbb::simple_partitioner());
    });
    return found;
}

void CentreSearch::findEach(SliceReader& reader, const std::list<float>& angles, const Visit& visit) const
{
    const std::uint64_t count = reader.shape().count;
    const std::uint64_t batch = std::min<std::uint64_t>(threads_, count);
    std::vector<Image> sinograms;
    for (std::uint64_t first = 0; first < count; first += batch) {
        const std::uint64_t size = std::min(batch, count - first);
        sinograms.resize(size);
        for (std::uint64_t i = 0; i < size; ++i) {
            if (sinograms[i].dims()[0] != reader.shape().columns ||
                sinograms[i].dims()[1] != reader.shape().rows) {
                sinograms[i] = Image({reader.shape().columns, reader.shape().rows});
            }
            reader.read(first + i, sinograms[i].pixels());
            requireFinite(reader, first + i, sinograms[i]);
        }
        const std::vector<double> offsets = find(sinograms, angles);
        for (std::uint64_t i = 0; i < size; ++i) {
            visit(first + i, sinograms[i], offsets[i]);
        }
    }
}

std::vector<std::uint64_t> CentreSearch::sampleItems(std::uint64_t count, std::uint64_t samples)
{
    std::vector<std::uint64_t> items;
    if (samples >= count) {
        for (std::uint64_t i = 0; i < count; ++i) {
            items.push_back(i);
        }
        return items;
    }
    // Item (2 i + 1) count / (2 samples): the middle of each of `samples` equal parts.
    for (std::uint64_t i = 0; i < samples; ++i) {
        items.push_back(((2 * i + 1) * count) / (2 * samples));
    }
    return items;
}

double CentreSearch::findStack(SliceReader& reader, const std::list<float>& angles) const
{
    const std::vector<std::uint64_t> items = sampleItems(reader.shape().count, kStackSamples);
    std::vector<Image> sinograms;
    sinograms.reserve(items.size());
    for (const std::uint64_t item : items) {
        sinograms.emplace_back(Image({reader.shape().columns, reader.shape().rows}));
        reader.read(item, sinograms.back().pixels());
        requireFinite(reader, item, sinograms.back());
    }
    // Items with no centre (rows the sample does not reach, say) are left out; the stack is
    // refused, with the first item's reason, only when none of them has one.
    const std::vector<Found> found = findEvery(sinograms, angles);
    std::vector<double> offsets;
    for (const Found& item : found) {
        if (!item.refusal) {
            offsets.push_back(item.offset);
        }
    }
    if (offsets.empty()) {
        std::rethrow_exception(found.front().refusal);
    }
    std::sort(offsets.begin(), offsets.end());
    const std::size_t n = offsets.size();
    // The median; of an even count, the mean of the middle two.
    return n % 2 == 1 ? offsets[n / 2] : 0.5 * (offsets[n / 2 - 1] + offsets[n / 2]);
}

} // namespace vantrics::tool
