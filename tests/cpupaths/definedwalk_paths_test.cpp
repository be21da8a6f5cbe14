// Every CPU path by name, the reference path included, against the walk written out from the
// definition (tests/definedwalk.h) and the known sinograms: a change to the walk that all paths
// share is caught on any processor, not only by the paths this one happens to run.

#include <gtest/gtest.h>

#include <list>
#include <string>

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

INSTANTIATE_TEST_SUITE_P(CpuPaths, DefinedWalkOnPath,
                         ::testing::Values(CpuPath::reference, CpuPath::portable, CpuPath::avx2, CpuPath::avx512),
                         [](const ::testing::TestParamInfo<CpuPath>& info) {
                             return std::string(vantrics::detail::cpuPathName(info.param));
                         });

} // namespace
