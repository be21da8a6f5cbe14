// The parallel layer gives, for every thread count and split, exactly the bits of the
// single-threaded operators, slice by slice.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../testsupport.h"
#include "parallel/parallelprojector.h"
#include "projection/linearbackprojector.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnbackprojector.h"
#include "projection/nnforwardprojector.h"
#include "projection/vantricexception.h"

namespace {

using vantrics::ParallelProjector;
using vantrics::test::sameBits;
using Model = ParallelProjector::Model;
using Slice = vesk::base::TImage<float, 2>;
using Stack = vesk::base::TImage<float, 3>;

// A slice with structure at every scale and no symmetry: a disc, a ramp and noise.
Slice makeSlice(std::uint64_t width, std::uint32_t seed)
{
    // A fresh image of its own for each call, so a test can rebuild the same slice from width and
    // seed alone, on whichever thread it runs.
    Slice slice({width, width});
    // Unsigned arithmetic wraps at 32 bits, so the sequence is well defined and the same seed
    // gives the same pixels on every run.
    std::uint32_t state = seed * 2654435761u + 12345u;
    const float centre = static_cast<float>(width) / 2.0f;
    for (std::uint64_t r = 0; r < width; ++r) {
        for (std::uint64_t k = 0; k < width; ++k) {
            // The state runs on from pixel to pixel and row to row, so the noise depends on the
            // visiting order: swapping the loops would change every slice.
            state = state * 1664525u + 1013904223u;
            // The factors 0.8 and 1.1 push the disc off the middle by different amounts in each
            // direction. At width 24 the centre is 12 and the disc sits at column 9.6, row 13.2,
            // so a mirrored or transposed result cannot pass for the right one.
            const float dx = static_cast<float>(k) - centre * 0.8f;
            const float dy = static_cast<float>(r) - centre * 1.1f;
            const float disc = dx * dx + dy * dy < centre * centre * 0.3f ? 1.0f : 0.0f;
            // Dropping the low 8 bits leaves 24, which a float holds exactly; scaled by 2^-24 the
            // noise lies in [0, 1).
            slice.pixels()[r * width + k] =
                disc + 0.01f * static_cast<float>(k) + static_cast<float>(state >> 8) * 0x1p-24f;
        }
    }
    return slice;
}

// Angles over [0, 180) with a step that no split aligns with.
std::list<float> makeAngles(std::uint64_t count)
{
    std::list<float> angles;
    for (std::uint64_t i = 0; i < count; ++i) {
        // The angle is worked out in double and narrowed once, so no rounding error builds up
        // along the list. With 40 angles the step is 4.5 and the list starts 0.37, 4.87, 9.37; the
        // offset keeps the first ray off the axis.
        angles.push_back(static_cast<float>(180.0 * static_cast<double>(i) / static_cast<double>(count)) + 0.37f);
    }
    return angles;
}

// Gives the expected sinogram by running the single-threaded operator of the chosen model. The
// angles come by value, so the operator works on a list private to this call and the caller's list
// stays as it was.
Slice reference(Model model, const Slice& slice, std::list<float> angles)
{
    // The pixels are copied into a separate image because the input is const here and is compared
    // or projected again by the callers.
    Slice copy({slice.dims()[0], slice.dims()[1]});
    std::memcpy(copy.pixels(), slice.pixels(), slice.elementCount() * sizeof(float));
    Slice sinogram;
    if (model == Model::Nearest) {
        NNForwardProjector().project(copy, angles, sinogram);
    } else {
        LinearForwardProjector().project(copy, angles, sinogram);
    }
    return sinogram;
}

// A sinogram of W x angles with varied values, negative ones included.
Slice makeSinogram(std::uint64_t width, std::uint64_t angles, std::uint32_t seed)
{
    // One row per angle and one column per bin, the layout that backproject expects: the angle
    // count must equal the rows.
    Slice sinogram({width, angles});
    std::uint32_t state = seed * 40503u + 7u;
    for (std::uint64_t i = 0; i < sinogram.elementCount(); ++i) {
        state = state * 1664525u + 1013904223u;
        // The 24 remaining bits scaled by 2^-22 lie in [0, 4), and the shift moves them to [-1.5,
        // 2.5). Every step is exact in float, so the input does not depend on rounding.
        sinogram.pixels()[i] = static_cast<float>(state >> 8) * 0x1p-22f - 1.5f;
    }
    return sinogram;
}

// The counterpart of reference() for the other direction. The scale is handed to the operator
// unchanged, so the expected slice already includes it.
Slice backReference(Model model, const Slice& sinogram, float scale, std::list<float> angles)
{
    Slice copy({sinogram.dims()[0], sinogram.dims()[1]});
    std::memcpy(copy.pixels(), sinogram.pixels(), sinogram.elementCount() * sizeof(float));
    Slice slice;
    if (model == Model::Nearest) {
        NNBackProjector().backproject(copy, scale, angles, slice);
    } else {
        LinearBackProjector().backproject(copy, scale, angles, slice);
    }
    return slice;
}

// The first pixel whose bits differ, or -1.
std::int64_t firstDifference(const float* expected, const float* actual, std::uint64_t count)
{
    // Bits are compared because == would accept +0 for -0 and would reject a NaN that matches. The
    // index returned tells where two results part: in a sinogram of width 33, index 70 is row 2,
    // bin 4.
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!sameBits(expected[i], actual[i])) {
            return static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

// Linux keeps one entry in this directory for each live thread of the process, the calling one
// included. The result is a snapshot: threads may start or end while it is being counted.
std::size_t threadsOfThisProcess()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// Used only in the trace text, so that a failure inside the nested loops tells which model it came
// from.
const char* name(Model model)
{
    return model == Model::Nearest ? "nn" : "linear";
}

// One input shape: width is both the side of the square slice and the number of bins, angles the
// rows of each sinogram, and slices the depth of the stack.
struct Case {
    std::uint64_t width;
    std::uint64_t angles;
    std::uint64_t slices;
};

// Odd sizes, angle counts that split unevenly into blocks, a single angle, and stacks that
// are fewer than, about as many as and more than the threads.
const Case kCases[] = {
    {33, 181, 1}, {64, 720, 1}, {17, 1, 1}, {1, 5, 3}, {45, 37, 5}, {31, 90, 17},
};
// One thread gives the undivided run, and 3 divides neither 64 bins nor 37 angles evenly. Against
// the depths above, 8 threads outnumber 5 slices while 17 slices outnumber 8 threads.
const unsigned kThreads[] = {1, 2, 3, 8};

// Takes each input along three routes, a single slice, a stack and a stream, and holds all of them
// to one set of operator results computed before the thread counts are varied.
TEST(ParallelProjector, ForwardProjectionEqualsTheOperatorForEveryThreadCount)
{
    for (const Model model : {Model::Nearest, Model::Linear}) {
        for (const Case& c : kCases) {
            const std::list<float> angles = makeAngles(c.angles);
            Stack stack({c.width, c.width, c.slices});
            std::vector<Slice> expected;
            for (std::uint64_t s = 0; s < c.slices; ++s) {
                // Each slice gets its own seed, so two slices exchanged in the stack or the stream
                // would show as differences.
                const Slice slice = makeSlice(c.width, static_cast<std::uint32_t>(s + 1));
                // Slices lie one after another in the stack: slice s starts at s times width
                // squared, so at width 31 slice 2 starts at pixel 1922.
                std::memcpy(stack.pixels() + s * slice.elementCount(), slice.pixels(),
                            slice.elementCount() * sizeof(float));
                expected.push_back(reference(model, slice, angles));
            }
            for (const unsigned threads : kThreads) {
                SCOPED_TRACE(std::string(name(model)) + " width " + std::to_string(c.width) + ", " +
                             std::to_string(c.angles) + " angles, " + std::to_string(c.slices) + " slices, " +
                             std::to_string(threads) + " threads");
                const ParallelProjector projector(model, threads);
                const std::uint64_t pixels = c.width * c.angles;

                // Starts empty, so the sizes checked below can only come from the call.
                Slice sinogram;
                // Seed 1 is the seed of stack slice 0, which is why the result is held against
                // expected[0].
                projector.project(makeSlice(c.width, 1), angles, sinogram);
                // The sizes are asserted, not merely expected: with a smaller image the comparison
                // below would read past its end.
                ASSERT_EQ(sinogram.dims()[0], c.width);
                ASSERT_EQ(sinogram.dims()[1], c.angles);
                EXPECT_EQ(firstDifference(expected[0].pixels(), sinogram.pixels(), pixels), -1);

                Stack sinograms;
                projector.project(stack, angles, sinograms);
                ASSERT_EQ(sinograms.dims()[0], c.width);
                ASSERT_EQ(sinograms.dims()[1], c.angles);
                ASSERT_EQ(sinograms.dims()[2], c.slices);
                for (std::uint64_t s = 0; s < c.slices; ++s) {
                    EXPECT_EQ(firstDifference(expected[s].pixels(), sinograms.pixels() + s * pixels, pixels), -1)
                        << "stack slice " << s;
                }

                // Filled with -1 so that a slice whose write never comes leaves filler behind
                // instead of zeros that could pass for a result.
                std::vector<float> streamed(c.slices * pixels, -1.0f);
                // Reader and writer place their data by the index they are given, never by
                // counting calls, so a result handed over under the wrong index lands in the wrong
                // place and fails the comparison.
                projector.projectStream(
                    c.slices, c.width, angles,
                    [&](std::uint64_t index, float* slice) {
                        std::memcpy(slice, stack.pixels() + index * c.width * c.width,
                                    c.width * c.width * sizeof(float));
                    },
                    [&](std::uint64_t index, const float* sinogram) {
                        std::memcpy(streamed.data() + index * pixels, sinogram, pixels * sizeof(float));
                    });
                for (std::uint64_t s = 0; s < c.slices; ++s) {
                    EXPECT_EQ(firstDifference(expected[s].pixels(), streamed.data() + s * pixels, pixels), -1)
                        << "streamed slice " << s;
                }
            }
        }
    }
}

// The same three routes for the other direction. Here the input is width by angles and the output
// width by width, so the two offsets into the flat buffers differ.
TEST(ParallelProjector, BackProjectionEqualsTheOperatorForEveryThreadCount)
{
    // A scale other than 1, so that leaving it out or applying it twice changes the pixels; 0.75
    // is exact in float.
    const float scale = 0.75f;
    for (const Model model : {Model::Nearest, Model::Linear}) {
        for (const Case& c : kCases) {
            const std::list<float> angles = makeAngles(c.angles);
            Stack stack({c.width, c.angles, c.slices});
            std::vector<Slice> expected;
            for (std::uint64_t s = 0; s < c.slices; ++s) {
                const Slice sinogram = makeSinogram(c.width, c.angles, static_cast<std::uint32_t>(s + 1));
                std::memcpy(stack.pixels() + s * sinogram.elementCount(), sinogram.pixels(),
                            sinogram.elementCount() * sizeof(float));
                expected.push_back(backReference(model, sinogram, scale, angles));
            }
            // Input and output steps must not be mixed up: for width 45 and 37 angles a sinogram
            // has 1665 pixels and a slice 2025.
            const std::uint64_t sinogramPixels = c.width * c.angles;
            const std::uint64_t pixels = c.width * c.width;
            for (const unsigned threads : kThreads) {
                SCOPED_TRACE(std::string(name(model)) + " width " + std::to_string(c.width) + ", " +
                             std::to_string(c.angles) + " angles, " + std::to_string(c.slices) + " slices, " +
                             std::to_string(threads) + " threads");
                const ParallelProjector projector(model, threads);

                Slice slice;
                projector.backproject(makeSinogram(c.width, c.angles, 1), scale, angles, slice);
                ASSERT_EQ(slice.dims()[0], c.width);
                ASSERT_EQ(slice.dims()[1], c.width);
                EXPECT_EQ(firstDifference(expected[0].pixels(), slice.pixels(), pixels), -1);

                Stack slices;
                projector.backproject(stack, scale, angles, slices);
                ASSERT_EQ(slices.dims()[0], c.width);
                ASSERT_EQ(slices.dims()[1], c.width);
                ASSERT_EQ(slices.dims()[2], c.slices);
                for (std::uint64_t s = 0; s < c.slices; ++s) {
                    EXPECT_EQ(firstDifference(expected[s].pixels(), slices.pixels() + s * pixels, pixels), -1)
                        << "stack slice " << s;
                }

                std::vector<float> streamed(c.slices * pixels, -1.0f);
                // The stream is told only the width and the angles; the size of each sinogram it
                // asks for follows from those two.
                projector.backprojectStream(
                    c.slices, c.width, scale, angles,
                    [&](std::uint64_t index, float* sinogram) {
                        std::memcpy(sinogram, stack.pixels() + index * sinogramPixels,
                                    sinogramPixels * sizeof(float));
                    },
                    [&](std::uint64_t index, const float* result) {
                        std::memcpy(streamed.data() + index * pixels, result, pixels * sizeof(float));
                    });
                for (std::uint64_t s = 0; s < c.slices; ++s) {
                    EXPECT_EQ(firstDifference(expected[s].pixels(), streamed.data() + s * pixels, pixels), -1)
                        << "streamed slice " << s;
                }
            }
        }
    }
}

// Each output is given a small size and a filler value before the failing call, so that both a
// resize and a write made before the error would be noticed.
TEST(ParallelProjector, AFailedCallThrowsTheOperatorsErrorAndLeavesTheOutput)
{
    const ParallelProjector projector(Model::Linear, 3);
    const std::list<float> angles = makeAngles(40);
    Slice sinogram({2, 2});
    sinogram.fill(7.0f);
    // Nine columns by eight rows: a slice must be square.
    const Slice notSquare({9, 8});
    EXPECT_THROW(projector.project(notSquare, angles, sinogram), VantricException);
    ASSERT_EQ(sinogram.dims()[0], 2u);
    ASSERT_EQ(sinogram.dims()[1], 2u);
    // Index 3 is the last pixel of the 2 by 2 image; the size is asserted first so that this read
    // stays inside the buffer.
    EXPECT_EQ(sinogram.pixels()[3], 7.0f);

    Stack sinograms({2, 2, 2});
    sinograms.fill(7.0f);
    EXPECT_THROW(projector.project(Stack({9, 8, 4}), angles, sinograms), VantricException);
    ASSERT_EQ(sinograms.dims()[2], 2u);
    EXPECT_EQ(sinograms.pixels()[7], 7.0f);

    // A sinogram whose rows are not one per angle.
    Slice slice({2, 2});
    slice.fill(7.0f);
    // There are 40 angles: 39 rows here is one too few, and the stack further down has 41, one too
    // many, so both sides of the rule are tried.
    EXPECT_THROW(projector.backproject(Slice({9, 39}), 1.0f, angles, slice), VantricException);
    ASSERT_EQ(slice.dims()[0], 2u);
    EXPECT_EQ(slice.pixels()[3], 7.0f);
    Stack slices({2, 2, 2});
    slices.fill(7.0f);
    EXPECT_THROW(projector.backproject(Stack({9, 41, 3}), 1.0f, angles, slices), VantricException);
    ASSERT_EQ(slices.dims()[2], 2u);
    EXPECT_EQ(slices.pixels()[7], 7.0f);
}

TEST(ParallelProjector, StreamsInOrderWithABoundedNumberOfItemsInFlight)
{
    const std::uint64_t width = 24;
    const std::uint64_t count = 60;
    const std::list<float> angles = makeAngles(30);
    for (const unsigned inFlight : {1u, 2u, 7u}) {
        SCOPED_TRACE(std::to_string(inFlight) + " in flight");
        // The third argument sets the limit on items in flight apart from the 4 threads, so the
        // loop covers limits both below and above the thread count.
        const ParallelProjector projector(Model::Nearest, 4, inFlight);
        EXPECT_EQ(projector.itemsInFlight(), inFlight);
        // The counters are atomic because the callbacks may run on different threads, and the
        // reader looks at the writer's count.
        std::atomic<std::uint64_t> read{0};
        std::atomic<std::uint64_t> written{0};
        std::atomic<std::uint64_t> mostAhead{0};
        std::atomic<bool> outOfOrder{false};
        projector.projectStream(
            count, width, angles,
            [&](std::uint64_t index, float* slice) {
                // The count of reads done so far is the index due next: item 5 may come only when
                // five items have been read.
                outOfOrder = outOfOrder || index != read.load();
                const Slice source = makeSlice(width, static_cast<std::uint32_t>(index));
                std::memcpy(slice, source.pixels(), width * width * sizeof(float));
                // The item being read counts as in flight. With a limit of 2, reading item 5 makes
                // the count 6, so at least 4 items must have been written by then.
                const std::uint64_t ahead = ++read - written.load();
                std::uint64_t most = mostAhead.load();
                // Keeps the maximum without a lock: a failed exchange reloads most, and the loop
                // ends once the stored value is at least as large. A spurious failure only costs
                // another turn.
                while (ahead > most && !mostAhead.compare_exchange_weak(most, ahead)) {
                }
            },
            [&](std::uint64_t index, const float* sinogram) {
                outOfOrder = outOfOrder || index != written.load();
                // The source is rebuilt from the index, so the check needs nothing kept from the
                // read.
                const Slice expected =
                    reference(Model::Nearest, makeSlice(width, static_cast<std::uint32_t>(index)), angles);
                EXPECT_EQ(firstDifference(expected.pixels(), sinogram, width * angles.size()), -1)
                    << "slice " << index;
                // Counted last, so an item remains in flight until its result has been checked.
                ++written;
            });
        EXPECT_FALSE(outOfOrder.load());
        EXPECT_EQ(written.load(), count);
        // An upper limit only: how far the reads really run ahead depends on how the threads are
        // scheduled.
        EXPECT_LE(mostAhead.load(), inFlight);
    }
}

// Concurrent reads and writes: every item read and written exactly once, several at once,
// no more than the items in flight ahead of the in-order notice, which follows each item and
// every one before it; the results are the operator's, for both directions.
TEST(ParallelProjector, ConcurrentStreamCallsGiveTheOperatorsResultsWithTheNoticeInOrder)
{
    const std::uint64_t width = 24;
    const std::uint64_t count = 90;
    const std::list<float> angles = makeAngles(30);
    const float scale = 0.5f;
    for (const bool forward : {true, false}) {
        for (const unsigned threads : {1u, 4u}) {
            const unsigned inFlight = 3 * threads;
            SCOPED_TRACE(std::string(forward ? "forward, " : "back, ") + std::to_string(threads) + " threads");
            const ParallelProjector projector(Model::Linear, threads, inFlight);
            // The sizes change places with the direction: 24 by 24 is 576 pixels for a slice, 24
            // by 30 is 720 for a sinogram.
            const std::uint64_t inPixels = forward ? width * width : width * angles.size();
            const std::uint64_t outPixels = forward ? width * angles.size() : width * width;
            // Sized once, up front: atomics can be neither copied nor moved, so these vectors
            // could not grow later. Overlapping calls then touch separate elements, which needs no
            // lock.
            std::vector<std::atomic<int>> reads(count);
            std::vector<std::atomic<int>> writes(count);
            std::vector<std::vector<float>> results(count);
            std::atomic<std::uint64_t> readCount{0};
            std::atomic<int> busy{0};
            std::atomic<int> mostBusy{0};
            std::atomic<bool> overlapSeen{false};
            std::atomic<std::int64_t> waitedMicroseconds{0};
            std::atomic<std::uint64_t> noticed{0};
            std::atomic<std::uint64_t> mostAhead{0};
            std::atomic<bool> noticeWrong{false};
            // Wraps the body of every read and write and counts how many are inside at once. The
            // peak in mostBusy is what later proves that calls overlapped, whether two reads, two
            // writes or one of each.
            const auto during = [&](auto&& call) {
                const int now = ++busy;
                int most = mostBusy.load();
                while (now > most && !mostBusy.compare_exchange_weak(most, now)) {
                }
                // Until another thread has come in beside one of them once, each call waits for one
                // to, within a budget of 3 s in all: two processors shared with other work still see
                // it happen, and a stream that runs the calls one at a time fails in bounded time.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                // The budget is shared by all calls and grows by 200 for each sleep, so it runs
                // out after 15,000 sleeps in total. With one thread no partner can come, and the
                // loop is skipped.
                while (threads > 1 && !overlapSeen.load() && waitedMicroseconds.load() < 3'000'000) {
                    // The caller counts itself, so 2 means that one other call is inside.
                    if (busy.load() >= 2) {
                        overlapSeen = true;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    waitedMicroseconds += 200;
                }
                // The work runs while busy still includes this call, so overlap during the work
                // itself is counted too.
                call();
                --busy;
            };
            vantrics::StreamCalls calls;
            // Both flags are set before the stream starts; they are what allows the callbacks to
            // overlap, which the plain two-callback form above is tested not to do.
            calls.concurrentReads = true;
            calls.concurrentWrites = true;
            calls.read = [&](std::uint64_t index, float* pixels) {
                during([&] {
                    ++reads[index];
                    const Slice source =
                        forward ? makeSlice(width, static_cast<std::uint32_t>(index))
                                : makeSinogram(width, angles.size(), static_cast<std::uint32_t>(index));
                    std::memcpy(pixels, source.pixels(), inPixels * sizeof(float));
                    // The distance is taken from the in-order notice, not from the writes, since
                    // an item written early still waits for those before it. With 12 allowed and
                    // 20 noticed, the count of reads may reach 32.
                    const std::uint64_t ahead = ++readCount - noticed.load();
                    std::uint64_t most = mostAhead.load();
                    while (ahead > most && !mostAhead.compare_exchange_weak(most, ahead)) {
                    }
                });
            };
            calls.write = [&](std::uint64_t index, const float* pixels) {
                during([&] {
                    ++writes[index];
                    // The pixels are copied out here, because the pointer belongs to the stream
                    // and the comparison waits until the stream has ended.
                    results[index].assign(pixels, pixels + outPixels);
                });
            };
            calls.written = [&](std::uint64_t index) {
                // In order, and only once the item and all before it are written.
                noticeWrong = noticeWrong || index != noticed.load() || writes[index].load() != 1;
                ++noticed;
            };
            if (forward) {
                projector.projectStream(count, width, angles, calls);
            } else {
                projector.backprojectStream(count, width, scale, angles, calls);
            }
            EXPECT_FALSE(noticeWrong.load());
            EXPECT_EQ(noticed.load(), count);
            EXPECT_LE(mostAhead.load(), inFlight);
            // Overlap is demanded only where more than one thread exists to produce it.
            if (threads > 1) {
                EXPECT_GT(mostBusy.load(), 1) << "no two reads or writes ran at once";
            }
            // Compared on the test's own thread once the stream has returned, so a fatal assertion
            // here leaves the test directly.
            for (std::uint64_t i = 0; i < count; ++i) {
                ASSERT_EQ(reads[i].load(), 1) << "item " << i;
                ASSERT_EQ(writes[i].load(), 1) << "item " << i;
                const Slice expected =
                    forward ? reference(Model::Linear, makeSlice(width, static_cast<std::uint32_t>(i)), angles)
                            : backReference(Model::Linear,
                                            makeSinogram(width, angles.size(), static_cast<std::uint32_t>(i)),
                                            scale, angles);
                ASSERT_EQ(firstDifference(expected.pixels(), results[i].data(), outPixels), -1) << "item " << i;
            }
        }
    }
}

TEST(ParallelProjector, AStreamStopsAtTheFirstFailureAndRethrowsIt)
{
    const ParallelProjector projector(Model::Linear, 3, 4);
    const std::uint64_t width = 16;
    for (const bool concurrent : {false, true}) {
        for (const bool failInWrite : {false, true}) {
            SCOPED_TRACE(std::string(concurrent ? "concurrent" : "in order") +
                         (failInWrite ? ", write" : ", read"));
            // Plain integers, not atomics: this relies on the notices coming one at a time and
            // having ended before projectStream returns or throws.
            std::uint64_t noticed = 0;
            std::uint64_t lastNoticed = 0;
            vantrics::StreamCalls calls;
            calls.concurrentReads = concurrent;
            calls.concurrentWrites = concurrent;
            // Items 37 and 38 both fail, 38 first in time when they run at once: the failure
            // raised is still the first item's.
            const auto slowFirst = [](std::uint64_t index) {
                // The delay makes item 38 throw about 30 ms before item 37 when both are running,
                // so passing on whichever error came first in time would give the wrong item.
                if (index == 37) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                }
            };
            calls.read = [&](std::uint64_t index, float* slice) {
                if (!failInWrite && (index == 37 || index == 38)) {
                    slowFirst(index);
                    throw std::runtime_error("slice " + std::to_string(index) + " is unreadable");
                }
                // The content does not matter here, only the order of calls and errors; zeros
                // merely give the projector defined input.
                std::memset(slice, 0, width * width * sizeof(float));
            };
            calls.write = [&](std::uint64_t index, const float*) {
                if (failInWrite && (index == 37 || index == 38)) {
                    slowFirst(index);
                    throw std::runtime_error("slice " + std::to_string(index) + " cannot be written");
                }
            };
            calls.written = [&](std::uint64_t index) {
                ++noticed;
                lastNoticed = index;
            };
            try {
                projector.projectStream(100, width, makeAngles(20), calls);
                // ADD_FAILURE records the error and carries on, where FAIL would leave the test
                // and skip the remaining combinations.
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                // The text carries the item's number, which tells the error of item 37 from that
                // of item 38.
                EXPECT_NE(std::string(e.what()).find("slice 37"), std::string::npos) << e.what();
            }
            // Items are noticed in order and none from the failing one on; a failure is raised
            // once every item before it is written, except a read in order, which may drop
            // items before it that were still in flight.
            if (failInWrite || concurrent) {
                // Items 0 to 36 come before the failing one, which makes 37 notices.
                EXPECT_EQ(noticed, 37u);
            } else {
                EXPECT_LE(noticed, 37u);
            }
            // With no notice at all, noticed - 1 would wrap round to the largest 64-bit value.
            if (noticed > 0) {
                // Indexes start at 0, so after n notices in order the last one is n - 1.
                EXPECT_EQ(lastNoticed, noticed - 1);
            }
        }
    }
}

TEST(ParallelProjector, SeveralCallersAtOnceGetTheSingleThreadedResults)
{
    // Each caller asks for every hardware thread.
    const ParallelProjector projector(Model::Linear, 0);
    const std::uint64_t width = 101;
    const std::list<float> angles = makeAngles(177);
    std::vector<std::thread> callers;
    // Guards failures, which all callers may append to.
    std::mutex mutex;
    std::vector<std::string> failures;
    for (std::uint32_t t = 0; t < 6; ++t) {
        // The loop variable t is captured by value, since it changes while the thread runs. The
        // rest is captured by reference and stays alive because every caller is joined below.
        callers.emplace_back([&, t] {
            // Each caller has its own seed, so work mixed up between callers would give a wrong
            // sinogram instead of an identical one.
            const Slice slice = makeSlice(width, t);
            const Slice expected = reference(Model::Linear, slice, angles);
            // Repeating the call keeps the callers busy side by side long enough to overlap and to
            // be counted below.
            for (int repeat = 0; repeat < 20; ++repeat) {
                Slice sinogram;
                projector.project(slice, angles, sinogram);
                if (firstDifference(expected.pixels(), sinogram.pixels(), expected.elementCount()) != -1) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    failures.push_back("caller " + std::to_string(t));
                }
            }
        });
    }
    // While they run, the process holds the callers and one pool of workers for the
    // machine, not a pool per caller: at most the hardware's threads beside the callers.
    std::size_t most = 0;
    // Fifty looks about a millisecond apart, keeping the highest count. A short peak between two
    // looks can be missed, so the figure is a lower bound on the true peak.
    for (int look = 0; look < 50; ++look) {
        most = std::max(most, threadsOfThisProcess());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // All callers must have ended before failures is read below without the lock.
    for (std::thread& caller : callers) {
        caller.join();
    }
    // The 1 is the test's own thread. With 6 callers on a machine of 8 hardware threads the limit
    // is 15.
    EXPECT_LE(most, 1 + callers.size() + ParallelProjector::hardwareThreads()) << most << " threads";
    // The message is built only when the check fails, so front() is never called on an empty list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " results differ, first: " << failures.front();
}

} // namespace
