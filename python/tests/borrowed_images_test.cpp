// What the operators need of the memory they are given, for the binding to hand them a NumPy
// array's own memory (borrowedImage): nothing but the pixels of the image. Inputs and
// outputs are placed against an unreadable page: with their last pixel ending right before
// it, with their first pixel right after it, or with their first pixel 4 bytes after it
// (aligned for a float, not for a vector); and wrapped in a buffer the library does not own.
// A load or store outside the image, a gather or masked lane included, faults; so does an
// aligned vector access to a misaligned image. Every result must equal, bit for bit, the
// same call on images of the library's own (32-byte aligned, 64 bytes of padding).

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "base/core/timage.h"
#include "borrowedimage.h"
#include "parallel/parallelprojector.h"
#include "parallel/parallelreconstructor.h"
#include "projection/detail/backprojection.h"
#include "projection/detail/projectslice.h"
#include "projection/detail/raywalk.h"
#include "projection/linearbackprojector.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnbackprojector.h"
#include "projection/nnforwardprojector.h"
#include "reconstruction/centrefinder.h"
#include "reconstruction/cgls.h"
#include "reconstruction/filteredbackprojection.h"
#include "reconstruction/sirt.h"

namespace {

using Image = vesk::base::TImage<float, 2>;
using vantrics::detail::CpuPath;
using vantrics::detail::LinearSampler;
using vantrics::detail::NearestSampler;
using vantrics::python::borrowedImage;

// Where the floats lie next to the unreadable page.
enum class Placement {
    endsAtGuard,      // the last pixel ends where the page begins
    startsAtGuard,    // the first pixel starts where the page ends
    startsAfterGuard, // the first pixel starts 4 bytes after the page ends: not vector-aligned
};

const Placement kPlacements[] = {Placement::endsAtGuard, Placement::startsAtGuard, Placement::startsAfterGuard};

const char* nameOf(Placement placement)
{
    switch (placement) {
    case Placement::endsAtGuard:
        return "ending at a guard page";
    case Placement::startsAtGuard:
        return "starting at a guard page";
    default:
        return "4 bytes after a guard page";
    }
}

// `count` floats against an inaccessible page, with another inaccessible page on the far side.
class GuardedFloats {
public:
    GuardedFloats(std::size_t count, Placement placement)
    {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t lead = placement == Placement::startsAfterGuard ? sizeof(float) : 0;
        const std::size_t bytes = count * sizeof(float);
        const std::size_t dataPages = (lead + bytes + page - 1) / page;
        size_ = (dataPages + 2) * page;
        void* mapping = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) {
            return;
        }
        mapping_ = static_cast<char*>(mapping);
        if (dataPages > 0 && mprotect(mapping_ + page, dataPages * page, PROT_READ | PROT_WRITE) != 0) {
            return;
        }
        char* first = placement == Placement::endsAtGuard ? mapping_ + page + dataPages * page - bytes
                                                          : mapping_ + page + lead;
        data_ = reinterpret_cast<float*>(first);
    }
    ~GuardedFloats()
    {
        if (mapping_ != nullptr) {
            munmap(mapping_, size_);
        }
    }
    GuardedFloats(const GuardedFloats&) = delete;
    GuardedFloats& operator=(const GuardedFloats&) = delete;

    float* data() const { return data_; }

private:
    char* mapping_ = nullptr;
    std::size_t size_ = 0;
    float* data_ = nullptr;
};

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// "" when the images hold the same dims and bits, else where they first differ.
std::string difference(const Image& expected, const Image& actual)
{
    if (expected.dims()[0] != actual.dims()[0] || expected.dims()[1] != actual.dims()[1]) {
        return "dims differ";
    }
    for (std::uint64_t i = 0; i < expected.elementCount(); ++i) {
        if (bitsOf(expected.pixels()[i]) != bitsOf(actual.pixels()[i])) {
            return "pixel " + std::to_string(i) + ": " + std::to_string(expected.pixels()[i]) + " and " +
                   std::to_string(actual.pixels()[i]);
        }
    }
    return "";
}

std::vector<float> randomValues(std::size_t count, std::mt19937& random)
{
    std::uniform_real_distribution<float> value(-1.0f, 2.0f);
    std::vector<float> values(count);
    for (float& v : values) {
        v = value(random);
    }
    return values;
}

// Both stepping axes, the diagonals and the axes themselves, more than one batch of the walk
// (kAnglesPerWalk) of each axis.
std::list<float> manyAngles()
{
    std::list<float> angles;
    for (int i = 0; i < 90; ++i) {
        angles.push_back(2.0f * static_cast<float>(i) + 0.25f);
    }
    angles.insert(angles.end(), {0.0f, 45.0f, 90.0f, 135.0f, 180.0f, -30.0f, 400.0f});
    return angles;
}

// A few angles over a half turn, for the slower reconstructions.
std::list<float> fewAngles(int count)
{
    std::list<float> angles;
    for (int i = 0; i < count; ++i) {
        angles.push_back(180.0f * static_cast<float>(i) / static_cast<float>(count));
    }
    return angles;
}

const std::vector<std::uint64_t>& widths()
{
    static const std::vector<std::uint64_t> list = [] {
        std::vector<std::uint64_t> w;
        for (std::uint64_t i = 1; i <= 40; ++i) {
            w.push_back(i);
        }
        w.push_back(511);
        w.push_back(512);
        return w;
    }();
    return list;
}

// One call of an operation: reads `input`, writes `output`.
using Call = std::function<void(Image& input, Image& output)>;

// What a call is run on: the dims of its input, and of its output.
struct Shapes {
    std::vector<std::uint64_t> input;
    std::vector<std::uint64_t> output;
};

// Runs `call` on library-owned images and on guarded borrowed ones, in both placements, and
// compares. With `inPlace`, the call must have written into the borrowed output itself.
void expectSameOnBorrowedMemory(const Call& call, const Shapes& shapes, bool inPlace, std::mt19937& random,
                                const std::string& what)
{
    const std::size_t inputCount = shapes.input[0] * shapes.input[1];
    const std::size_t outputCount = shapes.output[0] * shapes.output[1];
    const std::vector<float> values = randomValues(inputCount, random);
    Image ownInput(shapes.input);
    std::copy(values.begin(), values.end(), ownInput.pixels());
    Image ownOutput;
    call(ownInput, ownOutput);

    for (const Placement placement : kPlacements) {
        const GuardedFloats inputMemory(inputCount, placement);
        const GuardedFloats outputMemory(outputCount, placement);
        ASSERT_NE(inputMemory.data(), nullptr);
        ASSERT_NE(outputMemory.data(), nullptr);
        std::copy(values.begin(), values.end(), inputMemory.data());
        std::fill(outputMemory.data(), outputMemory.data() + outputCount, std::nanf(""));
        {
            Image input = borrowedImage<2>(inputMemory.data(), shapes.input);
            Image output = borrowedImage<2>(outputMemory.data(), shapes.output);
            call(input, output);
            ASSERT_EQ(difference(ownOutput, output), "") << what << ", " << nameOf(placement);
            if (inPlace) {
                ASSERT_EQ(output.pixels(), outputMemory.data()) << what << ": not written in place";
            }
            ASSERT_EQ(input.pixels(), inputMemory.data()) << what << ": the input was replaced";
        }
        // The images gave up the buffers without freeing the memory (it is still mapped and
        // unchanged) and the input was only read.
        ASSERT_EQ(std::memcmp(inputMemory.data(), values.data(), inputCount * sizeof(float)), 0) << what;
    }
}

// ---------------------------------------------------------------------------------------
// Every CPU path by name, both samplers, forward and back.

class BorrowedImagesOnPath : public ::testing::TestWithParam<CpuPath> {
protected:
    void SetUp() override
    {
        if (!vantrics::detail::cpuPathAvailable(GetParam())) {
            GTEST_SKIP() << "this processor lacks the " << vantrics::detail::cpuPathName(GetParam()) << " path";
        }
    }
};

template <class Sampler>
void checkSampler(CpuPath path, const char* sampler, std::mt19937& random)
{
    const std::list<float> angles = manyAngles();
    for (const std::uint64_t w : widths()) {
        const std::string where =
            std::string(vantrics::detail::cpuPathName(path)) + ", " + sampler + ", width " + std::to_string(w);
        expectSameOnBorrowedMemory(
            [&](Image& slice, Image& sinogram) {
                vantrics::detail::projectSlice<Sampler>(slice, angles, sinogram, path);
            },
            {{w, w}, {w, angles.size()}}, true, random, "forward, " + where);
        expectSameOnBorrowedMemory(
            [&](Image& sinogram, Image& slice) {
                vantrics::detail::backprojectSlice<Sampler>(sinogram, 0.75f, angles, slice, path);
            },
            {{w, angles.size()}, {w, w}}, true, random, "back, " + where);
        // A band of rows, as the parallel layer splits a slice.
        expectSameOnBorrowedMemory(
            [&](Image& sinogram, Image& slice) {
                slice.resize({w, w});
                std::fill(slice.pixels(), slice.pixels() + w * w, 0.0f);
                vantrics::detail::backprojectSliceRows<Sampler>(sinogram, 0.75f, angles, slice, w / 3, w - w / 4,
                                                                path);
            },
            {{w, angles.size()}, {w, w}}, true, random, "back rows, " + where);
    }
}

TEST_P(BorrowedImagesOnPath, ProjectorsTouchOnlyTheImagesPixels)
{
    std::mt19937 random(31);
    checkSampler<NearestSampler>(GetParam(), "nearest", random);
    checkSampler<LinearSampler>(GetParam(), "linear", random);
}

// The reference path and every vector path the library has (kVectorPaths).
std::vector<CpuPath> everyPath()
{
    std::vector<CpuPath> paths{CpuPath::reference};
    paths.insert(paths.end(), std::begin(vantrics::detail::kVectorPaths),
                 std::end(vantrics::detail::kVectorPaths));
    return paths;
}

INSTANTIATE_TEST_SUITE_P(CpuPaths, BorrowedImagesOnPath, ::testing::ValuesIn(everyPath()),
                         [](const ::testing::TestParamInfo<CpuPath>& info) {
                             return std::string(vantrics::detail::cpuPathName(info.param));
                         });

// ---------------------------------------------------------------------------------------
// The classes the binding calls, on the path the library picks, with the same memory.

struct Operation {
    const char* name;
    bool sinogramInput; // else a slice
    bool inPlace;       // writes the output image it is given
    int angles;         // 0: manyAngles()
    std::function<void(Image&, std::list<float>&, Image&)> call;
};

vantrics::FbpOptions fbpOptions(vantrics::BackProjectionKind kind)
{
    vantrics::FbpOptions options;
    options.filter = vantrics::FilterKind::Hann;
    options.circleMask = true;
    options.centreOffset = 0.5;
    options.backProjection = kind;
    return options;
}

vantrics::IterativeOptions iterativeOptions(vantrics::ProjectorKind kind, bool circle)
{
    vantrics::IterativeOptions options;
    options.projector = kind;
    options.iterations = 3;
    options.centreOffset = -0.25;
    options.supportCircle = circle;
    options.nonNegative = circle;
    return options;
}

const Operation kOperations[] = {
    {"NNForwardProjector", false, true, 0,
     [](Image& in, std::list<float>& a, Image& out) { ::NNForwardProjector().project(in, a, out); }},
    {"LinearForwardProjector", false, true, 0,
     [](Image& in, std::list<float>& a, Image& out) { ::LinearForwardProjector().project(in, a, out); }},
    {"NNBackProjector", true, true, 0,
     [](Image& in, std::list<float>& a, Image& out) { ::NNBackProjector().backproject(in, 2.0f, a, out); }},
    {"LinearBackProjector", true, true, 0,
     [](Image& in, std::list<float>& a, Image& out) { ::LinearBackProjector().backproject(in, 2.0f, a, out); }},
    {"ParallelProjector::project", false, false, 0,
     [](Image& in, std::list<float>& a, Image& out) {
         vantrics::ParallelProjector(vantrics::ParallelProjector::Model::Linear, 3).project(in, a, out);
     }},
    {"ParallelProjector::backproject", true, false, 0,
     [](Image& in, std::list<float>& a, Image& out) {
         vantrics::ParallelProjector(vantrics::ParallelProjector::Model::Nearest, 3).backproject(in, 1.0f, a, out);
     }},
    {"FilteredBackProjection, pixel-driven", true, true, 24,
     [](Image& in, std::list<float>& a, Image& out) {
         vantrics::FilteredBackProjection(fbpOptions(vantrics::BackProjectionKind::PixelDriven))
             .reconstruct(in, a, out);
     }},
    {"FilteredBackProjection, matched linear", true, true, 24,
     [](Image& in, std::list<float>& a, Image& out) {
         vantrics::FilteredBackProjection(fbpOptions(vantrics::BackProjectionKind::MatchedLinear))
             .reconstruct(in, a, out);
     }},
    {"ParallelReconstructor::filteredBackProjection", true, false, 24,
     [](Image& in, std::list<float>& a, Image& out) {
         vantrics::ParallelReconstructor(3).filteredBackProjection(
             in, a, out, fbpOptions(vantrics::BackProjectionKind::MatchedNearest));
     }},
    {"Sirt", true, true, 12,
     [](Image& in, std::list<float>& a, Image& out) {
         vantrics::Sirt(iterativeOptions(vantrics::ProjectorKind::Linear, false)).reconstruct(in, a, out);
     }},
    {"Sirt, support circle", true, true, 12,
     [](Image& in, std::list<float>& a, Image& out) {
         vantrics::Sirt(iterativeOptions(vantrics::ProjectorKind::Nearest, true)).reconstruct(in, a, out);
     }},
    {"Cgls", true, true, 12,
     [](Image& in, std::list<float>& a, Image& out) {
         vantrics::Cgls(iterativeOptions(vantrics::ProjectorKind::Linear, false)).reconstruct(in, a, out);
     }},
};

TEST(BorrowedImages, OperatorsTouchOnlyTheImagesPixels)
{
    std::mt19937 random(37);
    for (const Operation& operation : kOperations) {
        std::list<float> angles = operation.angles == 0 ? manyAngles() : fewAngles(operation.angles);
        for (const std::uint64_t w : widths()) {
            const Shapes shapes =
                operation.sinogramInput ? Shapes{{w, angles.size()}, {w, w}} : Shapes{{w, w}, {w, angles.size()}};
            expectSameOnBorrowedMemory([&](Image& in, Image& out) { operation.call(in, angles, out); }, shapes,
                                       operation.inPlace, random,
                                       std::string(operation.name) + ", width " + std::to_string(w));
        }
    }
}

// The centre finder reads a sinogram the same way.
TEST(BorrowedImages, CentreFinderReadsOnlyTheSinogram)
{
    std::mt19937 random(41);
    std::list<float> angles; // a full turn: mirrored rows
    for (int i = 0; i < 36; ++i) {
        angles.push_back(10.0f * static_cast<float>(i));
    }
    for (const std::uint64_t w : {std::uint64_t{5}, std::uint64_t{33}, std::uint64_t{40}, std::uint64_t{511}}) {
        const std::vector<float> values = randomValues(w * angles.size(), random);
        Image own({w, angles.size()});
        std::copy(values.begin(), values.end(), own.pixels());
        const double expected = vantrics::CentreFinder().find(own, angles);
        for (const Placement placement : kPlacements) {
            const GuardedFloats memory(values.size(), placement);
            ASSERT_NE(memory.data(), nullptr);
            std::copy(values.begin(), values.end(), memory.data());
            const Image borrowed = borrowedImage<2>(memory.data(), {w, angles.size()});
            const double found = vantrics::CentreFinder().find(borrowed, angles);
            EXPECT_EQ(std::memcmp(&found, &expected, sizeof found), 0)
                << "width " << w << ", " << nameOf(placement);
        }
    }
}

} // namespace
