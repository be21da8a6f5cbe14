// Every CPU path by name, the reference path included, against the walk written out from the
// definition (tests/definedwalk.h) and the known sinograms: a change to the walk that all paths
// share is caught on any processor, not only by the paths this one happens to run.

#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "definedwalk.h"
#include "definedwalkcases.h"
#include "projection/detail/projectslice.h"
#include "projection/detail/raywalk.h"
#include "testsupport.h"

namespace {

using vantrics::detail::CpuPath;
using vantrics::test::Image;
using namespace vantrics::test::defined;

class DefinedWalkOnPath : public ::testing::TestWithParam<CpuPath> {
protected:
    void SetUp() override
    {
        if (!vantrics::detail::cpuPathAvailable(GetParam())) {
            GTEST_SKIP() << "this processor lacks the " << vantrics::detail::cpuPathName(GetParam()) << " path";
        }
    }

    Projection onPath() const
    {
        const CpuPath path = GetParam();
        return [path](Sampling sampling, Image& slice, std::list<float>& angles, Image& sinogram) {
            if (sampling == Sampling::nearest) {
                vantrics::detail::projectSlice<vantrics::detail::NearestSampler>(slice, angles, sinogram, path);
            } else {
                vantrics::detail::projectSlice<vantrics::detail::LinearSampler>(slice, angles, sinogram, path);
            }
        };
    }
};

TEST_P(DefinedWalkOnPath, RandomSlicesAndAngles)
{
    expectDefinedResults(onPath(), randomCases());
}

TEST_P(DefinedWalkOnPath, EdgeAnglesOnOddAndEvenWidths)
{
    expectDefinedResults(onPath(), edgeCases());
}

TEST_P(DefinedWalkOnPath, KnownSinograms)
{
    expectKnownAnswers(onPath());
}

// The reference and every path of the table, whichever this build has.
std::vector<CpuPath> everyPath()
{
    std::vector<CpuPath> paths{CpuPath::reference};
    paths.insert(paths.end(), std::begin(vantrics::detail::kVectorPaths),
                 std::end(vantrics::detail::kVectorPaths));
    return paths;
}

INSTANTIATE_TEST_SUITE_P(CpuPaths, DefinedWalkOnPath, ::testing::ValuesIn(everyPath()),
                         [](const ::testing::TestParamInfo<CpuPath>& info) {
                             return std::string(vantrics::detail::cpuPathName(info.param));
                         });

} // namespace
