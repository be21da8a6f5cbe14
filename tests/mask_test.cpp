/*
 * Checks the circular mask a projector builds for a square slice: for each row, the first and last
 * whole column inside the inscribed circle. A table gives the rows for a few sizes, and an integer
 * computation confirms them for sizes 1 to 96. The mask is state kept in the projector, so further
 * tests check that a new build replaces it completely and that a refused build leaves both the
 * rows and the centre as they were.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "base/core/timage.h"
#include "projection/nnforwardprojector.h"
#include "projection/vantricexception.h"
#include "testsupport.h"

namespace {

using Row = ForwardProjectorBase::MaskRow;

// Copies the rows into a vector so that they can be compared with an expected list in one step.
std::vector<Row> maskOf(const NNForwardProjector& projector)
{
    return std::vector<Row>(projector.mask().begin(), projector.mask().end());
}

// The centre is a single number because the circle's two coordinates are equal, each half the
// size.
struct MaskCase {
    std::uint64_t size;
    float centre;
    std::vector<Row> rows;
};

// GoogleTest finds this through the namespace of MaskCase and uses it to print the parameter;
// otherwise it would fall back to dumping the object's bytes.
void PrintTo(const MaskCase& mask, std::ostream* out)
{
    *out << mask.size << " x " << mask.size;
}

class MaskTable : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTable, BuildsTheInscribedCircleRowByRow)
{
    const MaskCase& expected = GetParam();
    NNForwardProjector projector;
    const std::uint64_t dims[2] = {expected.size, expected.size};
    EXPECT_EQ(projector.buildMask(dims), 0);
    EXPECT_EQ(projector.maskCenter(), std::make_pair(expected.centre, expected.centre));
    EXPECT_EQ(maskOf(projector), expected.rows);
}

// For size 4 the centre is 2. Row 1 lies 1 above it, so the half width is sqrt(4 - 1) = 1.73 and
// the span 0.27 to 3.73 holds columns 1 to 3. Row 2 passes through the centre and ends at 4, one
// past the last pixel column. In {2, 1} for size 3 the first column exceeds the last, which marks
// an empty row.
INSTANTIATE_TEST_SUITE_P(
    Sizes, MaskTable,
    ::testing::Values(MaskCase{0, 0.0f, {}}, MaskCase{1, 0.5f, {{1, 0}}}, MaskCase{2, 1.0f, {{1, 1}, {0, 2}}},
                      MaskCase{3, 1.5f, {{2, 1}, {1, 2}, {1, 2}}},
                      MaskCase{4, 2.0f, {{2, 2}, {1, 3}, {0, 4}, {1, 3}}},
                      MaskCase{5, 2.5f, {{3, 2}, {1, 4}, {1, 4}, {1, 4}, {1, 4}}},
                      MaskCase{8, 4.0f, {{4, 4}, {2, 6}, {1, 7}, {1, 7}, {0, 8}, {1, 7}, {1, 7}, {2, 6}}}),
    [](const auto& info) { return "Size" + std::to_string(info.param.size); });

// For small sizes every quantity is exact in float except the square root, so the mask must
// match the exact integer test (x - c)^2 + (i - c)^2 <= c^2, with c = size / 2, worked out
// here in doubled integer coordinates.
TEST(MaskGeometry, MatchesTheExactCircleTestForSmallSizes)
{
    for (std::int64_t size = 1; size <= 96; ++size) {
        NNForwardProjector projector;
        const std::uint64_t dims[2] = {static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(size)};
        projector.buildMask(dims);
        const std::vector<Row> rows = maskOf(projector);
        // Stops the test on a wrong row count, since the loop below indexes rows up to size - 1.
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(size));
        for (std::int64_t i = 0; i < size; ++i) {
            // Both sides of the circle test are multiplied by four, which removes the halves. For
            // size 3, row 1, dy is -1: x = 1 gives 1 + 1 = 2, within 9, while x = 0 gives 9 + 1 =
            // 10 and is outside, so the row starts at 1.
            auto inside = [&](std::int64_t x) {
                const std::int64_t dx = 2 * x - size;
                const std::int64_t dy = 2 * i - size;
                return dx * dx + dy * dy <= size * size;
            };
            // Both start outside the range of x, so the first hit replaces them and a last still
            // at -1 means that no column was inside.
            std::int64_t first = size + 1;
            std::int64_t last = -1;
            // The range includes x = size, because a row through the centre reaches the circle's
            // right edge there.
            for (std::int64_t x = 0; x <= size; ++x) {
                if (inside(x)) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            }
            if (last < 0) {
                // Row 0 of an odd size touches no whole column: ceiling passes floor by one.
                EXPECT_EQ(rows[i].first, rows[i].second + 1) << "size " << size << " row " << i;
                continue;
            }
            EXPECT_EQ(rows[i], Row(first, last)) << "size " << size << " row " << i;
        }
    }
}

TEST(MaskRebuild, ASecondCallReplacesTheWholeMask)
{
    NNForwardProjector projector;
    const std::uint64_t eight[2] = {8, 8};
    const std::uint64_t two[3] = {2, 2, 99}; // entries beyond the second are not read
    // The larger mask comes first, so rows left over from it would make the second one too long.
    projector.buildMask(eight);
    projector.buildMask(two);
    EXPECT_EQ(maskOf(projector), (std::vector<Row>{{1, 1}, {0, 2}}));
    EXPECT_EQ(projector.maskCenter(), std::make_pair(1.0f, 1.0f));
}

TEST(MaskRefusal, RefusedSizesLeaveTheEarlierMask)
{
    // This is 2^31, one more than a signed 32-bit integer holds. It is used for both dims so that
    // the squareness check passes and the size limit is what refuses.
    const std::uint64_t huge = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    const std::vector<std::pair<std::vector<std::uint64_t>, std::string>> refused = {
        {{4, 5}, "Input slice does not have same number of rows as columns"},
        {{5, 4}, "Input slice does not have same number of rows as columns"},
        {{huge, huge}, "Input slice has too many rows for a mask"},
    };
    for (const auto& refusal : refused) {
        // Named, not bound: a lambda may not capture a structured binding in C++17.
        const std::vector<std::uint64_t>& dims = refusal.first;
        const std::string& message = refusal.second;
        NNForwardProjector projector;
        const std::uint64_t four[2] = {4, 4};
        // A valid mask is built first, so that the checks after the refusal have rows and a centre
        // to find unchanged.
        projector.buildMask(four);
        SCOPED_TRACE(std::to_string(dims[0]) + " x " + std::to_string(dims[1]));
        vantrics::test::expectThrowWithMessage<vesk::base::VeskException>(
            [&] { projector.buildMask(dims.data()); }, message,
            [](const vesk::base::VeskException& error) {
                EXPECT_EQ(error.name(), "VantricException");
                // The mask refusal carries no source location.
                EXPECT_FALSE(error.hasLocation());
            });
        EXPECT_EQ(maskOf(projector), (std::vector<Row>{{2, 2}, {1, 3}, {0, 4}, {1, 3}}));
        EXPECT_EQ(projector.maskCenter(), std::make_pair(2.0f, 2.0f));
    }
}

TEST(MaskInput, TakesAnImagesDimsDirectly)
{
    vesk::base::TImage<float, 2> slice({3, 3});
    NNForwardProjector projector;
    projector.buildMask(slice.dims());
    EXPECT_EQ(maskOf(projector), (std::vector<Row>{{2, 1}, {1, 2}, {1, 2}}));
}

} // namespace
