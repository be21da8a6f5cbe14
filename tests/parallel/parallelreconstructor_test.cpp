// The parallel reconstructions give, for every thread count and split, exactly the bits of
// the single-threaded classes, slice by slice.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../testsupport.h"
#include "parallel/parallelreconstructor.h"
#include "reconstruction/cgls.h"
#include "reconstruction/filteredbackprojection.h"
#include "reconstruction/iterativemethod.h"
#include "reconstruction/reconstructionexception.h"
#include "reconstruction/sirt.h"

namespace {

using vantrics::Cgls;
using vantrics::FbpOptions;
using vantrics::FilteredBackProjection;
using vantrics::IterativeKind;
using vantrics::IterativeMethod;
using vantrics::IterativeOptions;
using vantrics::ParallelReconstructor;
using vantrics::Sirt;
using vantrics::test::sameBits;
using Slice = vesk::base::TImage<float, 2>;
using Stack = vesk::base::TImage<float, 3>;

// A sinogram-like image: smooth rows with a bump that moves with the angle, and noise.
Slice makeSinogram(std::uint64_t width, std::uint64_t angles, std::uint32_t seed)
{
    Slice sinogram({width, angles});
    // Unsigned arithmetic wraps by definition, so the same width, angle count and seed always
    // rebuild the same image. The tests rely on this when they call the function again with seed 0
    // and compare the result with slice 0 of a stack.
    std::uint32_t state = seed * 2654435761u + 1u;
    for (std::uint64_t a = 0; a < angles; ++a) {
        for (std::uint64_t k = 0; k < width; ++k) {
            state = state * 1664525u + 1013904223u;
            // The bump's centre moves from 0.3 of the width at the first angle towards 0.7 at the
            // last. With width 40 and 21 angles it starts at bin 12 and ends near bin 27.2.
            const float centre =
                static_cast<float>(width) * (0.3f + 0.4f * static_cast<float>(a) / static_cast<float>(angles));
            // Distance from the centre as a fraction of the width. The bump is non-zero while it
            // stays under 0.2 and peaks at 10 * 0.04 = 0.4. The noise takes the top 24 bits of the
            // state, which a float holds exactly, and stays below 2^-4, so no value is negative.
            const float d = (static_cast<float>(k) - centre) / static_cast<float>(width);
            sinogram.pixels()[a * width + k] =
                10.0f * (d * d < 0.04f ? 0.04f - d * d : 0.0f) + static_cast<float>(state >> 8) * 0x1p-28f;
        }
    }
    return sinogram;
}

// Spaces the angles evenly from 0 up to, but not including, 180: a count of 10 gives 0, 18, ...
// 162. Each is worked out in double and rounded to float once, so no error builds up along the
// list. A count of zero gives an empty list.
std::list<float> makeAngles(std::uint64_t count)
{
    std::list<float> angles;
    for (std::uint64_t i = 0; i < count; ++i) {
        angles.push_back(static_cast<float>(180.0 * static_cast<double>(i) / static_cast<double>(count)));
    }
    return angles;
}

// The length comes from the expected slice alone, so actual must point to at least that many
// floats. Callers whose output might have another size have to check it first. An expected slice
// with no elements matches anything.
bool sameSlice(const Slice& expected, const float* actual)
{
    for (std::uint64_t i = 0; i < expected.elementCount(); ++i) {
        if (!sameBits(expected.pixels()[i], actual[i])) {
            return false;
        }
    }
    return true;
}

// These are configurations rather than classes: FbpMatched and CglsNearest run the same classes as
// Fbp and Cgls with other options.
enum class Method { Fbp, FbpMatched, Sirt, Cgls, CglsNearest };

// Labels for the failure traces, so that a mismatch inside the nested loops tells which
// configuration it came from.
const char* name(Method method)
{
    switch (method) {
    case Method::Fbp:
        return "fbp";
    case Method::FbpMatched:
        return "fbp-matched";
    case Method::Sirt:
        return "sirt";
    case Method::Cgls:
        return "cgls";
    case Method::CglsNearest:
        return "cgls-nearest";
    }
    // Reached just for a value outside the enumerators; it gives every path a return value.
    // Leaving out a default case lets a compiler warn when a new enumerator has no label.
    return "";
}

// The reference run and the parallel run both take their options from here, so a difference in
// bits cannot come from a difference in settings. Change the settings here, not at one of the
// callers.
FbpOptions fbpOptions(Method method)
{
    FbpOptions options;
    options.filter = vantrics::FilterKind::Hann;
    options.centreOffset = 0.25;
    options.circleMask = true;
    // Plain Fbp keeps the default back projection, so the two configurations differ in this one
    // field.
    if (method == Method::FbpMatched) {
        options.backProjection = vantrics::BackProjectionKind::MatchedLinear;
    }
    return options;
}

// Shared by the reference and the parallel runs, as fbpOptions is. Four iterations feed each
// result into the next, so a difference in one projection can carry on into the final bits.
IterativeOptions iterativeOptions(Method method)
{
    IterativeOptions options;
    options.iterations = 4;
    // Sirt alone runs with the non-negative constraint; both Cgls configurations run without it.
    options.nonNegative = method == Method::Sirt;
    if (method == Method::CglsNearest) {
        options.projector = vantrics::ProjectorKind::Nearest;
        options.supportCircle = false;
    }
    return options;
}

// Gives the reference result on the calling thread. A new reconstructor and a new slice are made
// for each call, so nothing carries over from one method or slice to the next.
Slice alone(Method method, const Slice& sinogram, const std::list<float>& angles)
{
    Slice slice;
    switch (method) {
    case Method::Fbp:
    case Method::FbpMatched:
        FilteredBackProjection(fbpOptions(method)).reconstruct(sinogram, angles, slice);
        break;
    case Method::Sirt:
        Sirt(iterativeOptions(method)).reconstruct(sinogram, angles, slice);
        break;
    case Method::Cgls:
    case Method::CglsNearest:
        Cgls(iterativeOptions(method)).reconstruct(sinogram, angles, slice);
        break;
    }
    return slice;
}

// One slice (on every thread: the filter and back projection in bands, or each projection of
// the iterations shared out) or a stack, by the method.
template <class Image>
void reconstructOf(const ParallelReconstructor& r, Method method, const Image& sinograms,
                   const std::list<float>& angles, Image& slices)
{
    // The Image type picks the overload: a Slice calls the one-slice form and a Stack the
    // many-slice form. Both FBP configurations fall to the last branch, so a new iterative Method
    // needs its own condition here and in streamOf.
    if (method == Method::Sirt) {
        r.sirt(sinograms, angles, slices, iterativeOptions(method));
    } else if (method == Method::Cgls || method == Method::CglsNearest) {
        r.cgls(sinograms, angles, slices, iterativeOptions(method));
    } else {
        r.filteredBackProjection(sinograms, angles, slices, fbpOptions(method));
    }
}

// The same choice of method as reconstructOf, for the streaming calls. Here the image sizes come
// from count, width and the number of angles, as there is no image to take them from; read fills
// one sinogram and write receives one finished slice.
void streamOf(const ParallelReconstructor& r, Method method, std::uint64_t count, std::uint64_t width,
              const std::list<float>& angles, const ParallelReconstructor::Reader& read,
              const ParallelReconstructor::Writer& write)
{
    if (method == Method::Sirt) {
        r.sirtStream(count, width, angles, read, write, iterativeOptions(method));
    } else if (method == Method::Cgls || method == Method::CglsNearest) {
        r.cglsStream(count, width, angles, read, write, iterativeOptions(method));
    } else {
        r.filteredBackProjectionStream(count, width, angles, read, write, fbpOptions(method));
    }
}

// For each method and shape, the reference slices are computed once with alone, then one slice, a
// stack and a stream are compared with them at each thread count.
TEST(ParallelReconstructor, EverySliceEqualsTheSingleThreadedClassForEveryThreadCount)
{
    // The slice counts fall on both sides of the thread counts: 9 slices outnumber even 8 threads,
    // while 1 and 2 leave threads over. Widths are odd and even, and the first shape has more
    // angles than bins while the others have fewer.
    const struct {
        std::uint64_t width;
        std::uint64_t angles;
        std::uint64_t slices;
    } cases[] = {{33, 40, 1}, {31, 23, 5}, {24, 17, 9}, {70, 30, 2}};
    for (const Method method :
         {Method::Fbp, Method::FbpMatched, Method::Sirt, Method::Cgls, Method::CglsNearest}) {
        for (const auto& c : cases) {
            const std::list<float> angles = makeAngles(c.angles);
            Stack sinograms({c.width, c.angles, c.slices});
            std::vector<Slice> expected;
            // Slice s of the stack starts s * sinogramPixels floats in. For width 31 and 23 angles
            // that is 713 per slice, so slice 2 starts at 1426. The results are width by width and
            // use pixels as their step instead.
            const std::uint64_t sinogramPixels = c.width * c.angles;
            const std::uint64_t pixels = c.width * c.width;
            for (std::uint64_t s = 0; s < c.slices; ++s) {
                // The slice index is the seed, so the slices differ and a result stored under the
                // wrong index does not match.
                const Slice sinogram = makeSinogram(c.width, c.angles, static_cast<std::uint32_t>(s));
                std::memcpy(sinograms.pixels() + s * sinogramPixels, sinogram.pixels(),
                            sinogramPixels * sizeof(float));
                expected.push_back(alone(method, sinogram, angles));
            }
            for (const unsigned threads : {1u, 2u, 3u, 8u}) {
                SCOPED_TRACE(std::string(name(method)) + " width " + std::to_string(c.width) + ", " +
                             std::to_string(c.slices) + " slices, " + std::to_string(threads) + " threads");
                // One reconstructor serves the single slice, the stack and the stream in turn, so
                // anything left behind by one call would show in the next.
                const ParallelReconstructor reconstructor(threads);
                {
                    Slice slice;
                    // Seed 0 rebuilds slice 0 of the stack, which is why expected[0] is the
                    // reference here.
                    reconstructOf(reconstructor, method, makeSinogram(c.width, c.angles, 0), angles, slice);
                    // An ASSERT, because sameSlice reads as many floats as the reference holds and
                    // would run past the end of a smaller result.
                    ASSERT_EQ(slice.elementCount(), pixels);
                    EXPECT_TRUE(sameSlice(expected[0], slice.pixels())) << "one slice";
                }
                Stack slices;
                reconstructOf(reconstructor, method, sinograms, angles, slices);
                ASSERT_EQ(slices.dims()[2], c.slices);
                for (std::uint64_t s = 0; s < c.slices; ++s) {
                    EXPECT_TRUE(sameSlice(expected[s], slices.pixels() + s * pixels)) << "stack slice " << s;
                }
                // The -1 fill makes a slice that the writer never received show up as a mismatch.
                std::vector<float> streamed(c.slices * pixels, -1.0f);
                streamOf(
                    reconstructor, method, c.slices, c.width, angles,
                    [&](std::uint64_t index, float* sinogram) {
                        // Both callbacks find their place from the index alone, so they do not
                        // depend on the order in which slices are read or finished, and different
                        // indices touch separate ranges.
                        std::memcpy(sinogram, sinograms.pixels() + index * sinogramPixels,
                                    sinogramPixels * sizeof(float));
                    },
                    [&](std::uint64_t index, const float* slice) {
                        std::memcpy(streamed.data() + index * pixels, slice, pixels * sizeof(float));
                    });
                for (std::uint64_t s = 0; s < c.slices; ++s) {
                    EXPECT_TRUE(sameSlice(expected[s], streamed.data() + s * pixels)) << "streamed slice " << s;
                }
            }
        }
    }
}

// The methods beyond SIRT and CGLS, through the generic calls: their work between projections
// is shared out over bands of rows too.
TEST(ParallelReconstructor, EveryIterativeMethodEqualsItsSingleThreadedClass)
{
    // The set member is a plain function pointer, so the lambdas in the table cannot capture
    // anything; what they need must come through the options they are given.
    const struct Kind {
        const char* name;
        IterativeKind kind;
        void (*set)(IterativeOptions&);
    } kinds[] = {
        {"sart", IterativeKind::Sart, [](IterativeOptions&) {}},
        {"os-sart, non-negative, whole square", IterativeKind::Sart,
         [](IterativeOptions& o) {
             // Neither 30 nor 17 angles divide by 4, so four subsets that share out the angles
             // cannot all be the same size.
             o.subsets = 4;
             o.nonNegative = true;
             o.supportCircle = false;
         }},
        {"mlem", IterativeKind::Mlem, [](IterativeOptions&) {}},
        {"os-em", IterativeKind::Mlem, [](IterativeOptions& o) { o.subsets = 5; }},
        {"fista-tv", IterativeKind::FistaTv,
         [](IterativeOptions& o) {
             o.tvWeight = 0.05f;
             o.nonNegative = true;
         }},
        {"pdhg-tv", IterativeKind::PdhgTv, [](IterativeOptions& o) { o.tvWeight = 0.05f; }},
    };
    // Two slices are fewer than 3 or 8 threads; five are more than 3 but fewer than 8. The table
    // thus meets both more and fewer slices than threads.
    const struct {
        std::uint64_t width;
        std::uint64_t angles;
        std::uint64_t slices;
    } cases[] = {{70, 30, 2}, {33, 17, 5}};
    for (const Kind& k : kinds) {
        // Fresh options for each kind keep one entry's subsets or weight out of the next. The
        // iteration count is set before set is called, so an entry could override it.
        IterativeOptions options;
        options.iterations = 3;
        k.set(options);
        for (const auto& c : cases) {
            const std::list<float> angles = makeAngles(c.angles);
            const std::uint64_t sinogramPixels = c.width * c.angles;
            const std::uint64_t pixels = c.width * c.width;
            Stack sinograms({c.width, c.angles, c.slices});
            std::vector<Slice> expected;
            for (std::uint64_t s = 0; s < c.slices; ++s) {
                const Slice sinogram = makeSinogram(c.width, c.angles, static_cast<std::uint32_t>(s));
                std::memcpy(sinograms.pixels() + s * sinogramPixels, sinogram.pixels(),
                            sinogramPixels * sizeof(float));
                Slice slice;
                // The reference goes through the same kind and options as the parallel calls
                // below. The object made by create lives until the end of this statement, long
                // enough for the reconstruction.
                IterativeMethod::create(k.kind, options)->reconstruct(sinogram, angles, slice);
                expected.push_back(slice);
            }
            for (const unsigned threads : {1u, 3u, 8u}) {
                SCOPED_TRACE(std::string(k.name) + ", width " + std::to_string(c.width) + ", " +
                             std::to_string(threads) + " threads");
                const ParallelReconstructor reconstructor(threads);
                Slice slice;
                reconstructor.iterative(k.kind, makeSinogram(c.width, c.angles, 0), angles, slice, options);
                EXPECT_TRUE(sameSlice(expected[0], slice.pixels())) << "one slice";
                Stack slices;
                reconstructor.iterative(k.kind, sinograms, angles, slices, options);
                for (std::uint64_t s = 0; s < c.slices; ++s) {
                    EXPECT_TRUE(sameSlice(expected[s], slices.pixels() + s * pixels)) << "stack slice " << s;
                }
                std::vector<float> streamed(c.slices * pixels, -1.0f);
                reconstructor.iterativeStream(
                    k.kind, c.slices, c.width, angles,
                    [&](std::uint64_t index, float* sinogram) {
                        std::memcpy(sinogram, sinograms.pixels() + index * sinogramPixels,
                                    sinogramPixels * sizeof(float));
                    },
                    [&](std::uint64_t index, const float* out) {
                        std::memcpy(streamed.data() + index * pixels, out, pixels * sizeof(float));
                    },
                    options);
                for (std::uint64_t s = 0; s < c.slices; ++s) {
                    EXPECT_TRUE(sameSlice(expected[s], streamed.data() + s * pixels)) << "streamed slice " << s;
                }
                // A warm start from the results runs on from each slice's own result.
                IterativeOptions warm = options;
                // With a warm start the output slice is an input too: its contents are the first
                // iterate, so it must be filled and have the right size before the call.
                warm.warmStart = true;
                Slice start({c.width, c.width});
                std::memcpy(start.pixels(), expected[0].pixels(), pixels * sizeof(float));
                // The reference and the parallel run each need their own starting slice, since a
                // run overwrites it. Sharing one would start the second run from the first one's
                // result.
                Slice onward({c.width, c.width});
                std::memcpy(onward.pixels(), expected[0].pixels(), pixels * sizeof(float));
                IterativeMethod::create(k.kind, warm)
                    ->reconstruct(makeSinogram(c.width, c.angles, 0), angles, onward);
                reconstructor.iterative(k.kind, makeSinogram(c.width, c.angles, 0), angles, start, warm);
                EXPECT_TRUE(sameSlice(onward, start.pixels())) << "warm start of one slice";
                // The stack results were compared with the references above, so slice 0 here
                // starts from the same bits as start and must end at the same bits as onward.
                Stack starts = slices;
                reconstructor.iterative(k.kind, sinograms, angles, starts, warm);
                Slice first({c.width, c.width});
                std::memcpy(first.pixels(), starts.pixels(), pixels * sizeof(float));
                EXPECT_TRUE(sameSlice(onward, first.pixels())) << "warm start of a stack";
            }
        }
    }
}

// The one-slice calls run the method on the caller's slice: its callback sees there each
// iteration's result, as the single-threaded class's does, an early stop leaves that iterate, and
// an exception from the callback leaves the last finished one.
TEST(ParallelReconstructor, TheCallbackOfOneSliceSeesEachIterateInTheCallersSlice)
{
    // Subsets and tvWeight are assigned for every kind, with zero for those where the test does
    // not exercise them.
    const struct {
        const char* name;
        IterativeKind kind;
        int subsets;
        float tvWeight;
    } kinds[] = {
        {"sirt", IterativeKind::Sirt, 0, 0.0f},         {"cgls", IterativeKind::Cgls, 0, 0.0f},
        {"os-sart", IterativeKind::Sart, 3, 0.0f},      {"os-em", IterativeKind::Mlem, 3, 0.0f},
        {"fista-tv", IterativeKind::FistaTv, 0, 0.05f}, {"pdhg-tv", IterativeKind::PdhgTv, 0, 0.05f},
    };
    const std::uint64_t width = 40;
    const std::list<float> angles = makeAngles(21);
    const Slice sinogram = makeSinogram(width, 21, 3);
    const ParallelReconstructor reconstructor(4);
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        IterativeOptions options;
        options.iterations = 4;
        options.subsets = k.subsets;
        options.tvWeight = k.tvWeight;
        // What the single-threaded class's slice holds after each iteration.
        std::vector<Slice> expected;
        // Declared ahead of the callback, which captures it by reference and reads it while
        // reconstruct is still running.
        Slice own;
        options.callback = [&](int, double) {
            // Each iterate needs its own copy of the pixels, because the next iteration overwrites
            // own. The entry for iteration n ends up at index n - 1.
            expected.emplace_back(std::vector<std::uint64_t>{width, width});
            std::memcpy(expected.back().pixels(), own.pixels(), width * width * sizeof(float));
            return true;
        };
        IterativeMethod::create(k.kind, options)->reconstruct(sinogram, angles, own);
        ASSERT_EQ(expected.size(), 4u);
        // If the second and third iterates were equal, the checks below could not tell a stop
        // after two iterations from a stop after three.
        ASSERT_FALSE(sameSlice(expected[1], expected[2].pixels())) << "the iterates must differ";

        // Deliberately the wrong size: the call has to make it 40 by 40 before the first callback,
        // not just by the time it returns.
        Slice slice({3, 3});
        int seen = 0;
        options.callback = [&](int iteration, double) {
            // Checked before the comparison, which would read 1600 floats from a slice that might
            // still hold 9. ADD_FAILURE does not leave the callback, so the return ends the run.
            if (slice.dims()[0] != width || slice.dims()[1] != width) {
                ADD_FAILURE() << "the caller's slice is not W x W at iteration " << iteration;
                return false;
            }
            // Iterations are counted from 1, so iteration 1 is compared with expected[0].
            EXPECT_TRUE(sameSlice(expected[static_cast<std::size_t>(iteration - 1)], slice.pixels()))
                << "iteration " << iteration;
            seen = iteration;
            // Returns true after iteration 1 and false after iteration 2, which stops the run
            // halfway through its four iterations.
            return iteration < 2;
        };
        reconstructor.iterative(k.kind, sinogram, angles, slice, options);
        EXPECT_EQ(seen, 2);
        EXPECT_TRUE(sameSlice(expected[1], slice.pixels())) << "stopped after the second iteration";

        // The callback runs once an iteration is complete, so a throw at iteration 3 must leave
        // the third iterate, expected[2], in the slice. The exception also has to reach the caller
        // as a std::runtime_error.
        options.callback = [&](int iteration, double) {
            if (iteration == 3) {
                throw std::runtime_error("stop");
            }
            return true;
        };
        EXPECT_THROW(reconstructor.iterative(k.kind, sinogram, angles, slice, options), std::runtime_error);
        EXPECT_TRUE(sameSlice(expected[2], slice.pixels())) << "the iterate before the exception";
    }
}

// The outputs start with a size and a value no accepted call would leave, so both a resize and a
// write before the refusal can be seen.
TEST(ParallelReconstructor, ARefusedInputThrowsTheClassesErrorAndLeavesTheOutput)
{
    const ParallelReconstructor reconstructor(3);
    const std::list<float> angles = makeAngles(10);
    const Stack wrongRows({16, 9, 4}); // 9 rows for 10 angles
    for (const Method method : {Method::Fbp, Method::Sirt, Method::Cgls}) {
        SCOPED_TRACE(name(method));
        Stack slices({2, 2, 2});
        slices.fill(7.0f);
        EXPECT_THROW(reconstructOf(reconstructor, method, wrongRows, angles, slices),
                     vantrics::ReconstructionException);
        // Confirms the old size before the last of the 2 * 2 * 2 elements is read at index 7.
        ASSERT_EQ(slices.dims()[2], 2u);
        EXPECT_EQ(slices.pixels()[7], 7.0f);
        Slice slice({2, 2});
        slice.fill(7.0f);
        EXPECT_THROW(reconstructOf(reconstructor, method, Slice({16, 9}), angles, slice),
                     vantrics::ReconstructionException);
        ASSERT_EQ(slice.dims()[0], 2u);
        EXPECT_EQ(slice.pixels()[3], 7.0f);
    }
    // The sinograms here have 10 rows for 10 angles, so the refusal is down to the iteration count
    // and not the shape.
    IterativeOptions none;
    none.iterations = 0;
    Stack slices;
    EXPECT_THROW(reconstructor.sirt(Stack({16, 10, 2}), angles, slices, none), vantrics::ReconstructionException);
}

TEST(ParallelReconstructor, ANonFiniteSinogramIsRefusedNamingTheFirstSliceRowAndBin)
{
    // Slices run at once, and bands of one slice too: the value named is the first of the
    // stack or stream, not the first a thread came upon.
    const ParallelReconstructor reconstructor(3);
    const std::uint64_t width = 16;
    const std::list<float> angles = makeAngles(10);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A stack of `count` with NaN in slice `first` (row 6, bin 9) and +inf in every slice after it.
    auto stackWith = [&](std::uint64_t count, std::uint64_t first) {
        Stack stack({width, angles.size(), count});
        for (std::uint64_t s = 0; s < count; ++s) {
            const Slice sinogram = makeSinogram(width, angles.size(), static_cast<std::uint32_t>(s));
            float* plane = stack.pixels() + s * width * angles.size();
            std::copy(sinogram.pixels(), sinogram.pixels() + sinogram.elementCount(), plane);
            // Row 6, bin 9 is element 6 * 16 + 9 = 105 of the slice. The infinities in later
            // slices sit at element 0, where a scan meets them sooner, so reporting whichever bad
            // value is found first would give the wrong message.
            if (s == first) {
                plane[6 * width + 9] = nan;
            } else if (s > first) {
                plane[0] = inf;
            }
        }
        return stack;
    };
    // The shared end of the messages; a stack or stream puts the slice number before it, and a
    // single sinogram has none.
    const std::string where = " holds a non-finite value (NaN) at row 6, bin 9: every value must be finite";
    // Turns a refusal into its message. A call that does not throw gives an empty string, which
    // fails the comparison, and an exception of another type passes through and fails the test.
    // The lambda has no declared return type, so both returns must yield the same one.
    auto refusal = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const vantrics::ReconstructionException& error) {
            return error.message();
        }
        return std::string();
    };
    for (const Method method : {Method::Fbp, Method::Sirt, Method::Cgls}) {
        SCOPED_TRACE(name(method));
        // More slices than threads (each on one thread), and fewer (each on every thread).
        for (const auto& countAndFirst : {std::pair<std::uint64_t, std::uint64_t>{7, 2}, {2, 1}}) {
            // Named copies rather than a structured binding, which clang 14's lambdas cannot capture.
            const std::uint64_t count = countAndFirst.first;
            const std::uint64_t first = countAndFirst.second;
            SCOPED_TRACE(count);
            const Stack sinograms = stackWith(count, first);
            Stack slices({2, 2, 2});
            slices.fill(7.0f);
            EXPECT_EQ(refusal([&] { reconstructOf(reconstructor, method, sinograms, angles, slices); }),
                      "the sinogram of slice " + std::to_string(first) + where);
            EXPECT_EQ(slices.dims()[2], 2u);
            EXPECT_EQ(slices.pixels()[7], 7.0f);
            std::vector<std::uint64_t> written;
            EXPECT_EQ(refusal([&] {
                          streamOf(
                              reconstructor, method, count, width, angles,
                              [&](std::uint64_t index, float* pixels) {
                                  std::copy_n(sinograms.pixels() + index * width * angles.size(),
                                              width * angles.size(), pixels);
                              },
                              [&](std::uint64_t index, const float*) { written.push_back(index); });
                      }),
                      "the sinogram of slice " + std::to_string(first) + where);
            // Slices ahead of the bad one may already have been handed to the writer when the
            // stream is refused, but neither the bad slice nor a later one may be. The test does
            // not require that any were written.
            for (const std::uint64_t index : written) {
                EXPECT_LT(index, first);
            }
        }
        // One sinogram, in bands of its rows or with its projections shared out.
        const Stack one = stackWith(1, 0);
        Slice sinogram({width, angles.size()});
        std::copy_n(one.pixels(), sinogram.elementCount(), sinogram.pixels());
        // Element 159, the last of the 16 by 10 sinogram. The message must still name the NaN at
        // row 6, even if another thread meets this infinity first.
        sinogram.pixels()[9 * width + 15] = inf;
        Slice slice({2, 2});
        slice.fill(7.0f);
        EXPECT_EQ(refusal([&] { reconstructOf(reconstructor, method, sinogram, angles, slice); }),
                  "the sinogram" + where);
        EXPECT_EQ(slice.pixels()[3], 7.0f);
    }
}

} // namespace
