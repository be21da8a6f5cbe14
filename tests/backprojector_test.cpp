/*
 * Drives a back projector through a small concrete subclass and checks that its image call and its
 * mask call return 0 and change nothing, and that deleting it through either base class destroys
 * and frees the whole object. Calls mostly go through a base reference, so they take the virtual
 * path. Destructors append to one process-wide list, and the class's own operator delete stores
 * what it was given in static members, so evidence outlives the object. The deletion tests must
 * reset the state they check before they create an object. Log silence is measured by swapping the
 * process-wide logger sink for a counter during a test.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "base/core/timage.h"
#include "logging/logger.h"
#include "projection/backprojectorbase.h"
#include "projection/basicbackprojector.h"
#include "testsupport.h"

namespace {

using Image = vesk::base::TImage<float, 2>;
using Volume = vesk::base::TImage<float, 3>;
using vesk::logging::Logger;

// Both classes are bases for callers only, and back projectors may be deleted through
// either of them.
static_assert(std::is_abstract_v<BackProjectorBase>);
static_assert(std::is_abstract_v<BasicBackProjector>);
static_assert(std::has_virtual_destructor_v<BackProjectorBase>);
static_assert(std::has_virtual_destructor_v<BasicBackProjector>);
static_assert(std::is_base_of_v<BackProjectorBase, BasicBackProjector>);

// Entries stay in the order the destructors ran and persist from one test to the next, so a test
// that compares the whole list has to clear it first.
std::vector<std::string>& destructionLog()
{
    static std::vector<std::string> log;
    return log;
}

// Records its own destruction; as a member of the test projector it is destroyed after
// the projector's destructor body has run.
struct DestructionRecorder {
    ~DestructionRecorder() { destructionLog().push_back("member of StubBackProjector"); }
};

// What a caller adds to the stub: the volume backproject(). It also records how it is
// destroyed and freed.
class StubBackProjector : public BasicBackProjector {
public:
    using BasicBackProjector::backproject;

    ~StubBackProjector() override { destructionLog().push_back("~StubBackProjector"); }

    // Without the using declaration above, this overload would hide the inherited image version
    // for calls made on the stub itself. The -1 differs from the 0 the image tests expect, so
    // landing here by mistake would show.
    int backproject(Volume&, float, std::list<float>&, Volume&) override { return -1; }

    const std::string& loggerName() { return logger().name(); }

    static void* operator new(std::size_t size) { return ::operator new(size); }
    // With a virtual destructor the size passed in is that of the object's dynamic type, so a
    // LeafBackProjector deleted through a base pointer reports sizeof(LeafBackProjector), not the
    // stub's size.
    static void operator delete(void* pointer, std::size_t size)
    {
        freedSize = size;
        freedAddress = pointer;
        ::operator delete(pointer);
    }

    // Static because operator delete has no object to write to: the destructors have finished by
    // the time it runs.
    static std::size_t freedSize;
    static void* freedAddress;

private:
    DestructionRecorder recorder_;
};

std::size_t StubBackProjector::freedSize = 0;
void* StubBackProjector::freedAddress = nullptr;

// One more level below, to see that deletion through the library's base starts at the
// most derived class.
class LeafBackProjector : public StubBackProjector {
public:
    ~LeafBackProjector() override { destructionLog().push_back("~LeafBackProjector"); }

    // Makes this class larger than StubBackProjector, so the size check can tell the two apart.
    std::vector<double> payload = std::vector<double>(64, 1.0);
};

// Counts messages from every logger of the process while it lives.
class MessageCounter {
public:
    // The sink captures this, so the counter must stay at one address while installed; that is why
    // copying is deleted.
    MessageCounter()
        : previous_(Logger::setSink(
              [this](const std::string&, Logger::LogLevel, const std::string&, const std::string&) { ++count; }))
    {
    }
    ~MessageCounter() { Logger::setSink(previous_); }
    MessageCounter(const MessageCounter&) = delete;
    MessageCounter& operator=(const MessageCounter&) = delete;

    int count = 0;

private:
    Logger::Sink previous_;
};

using vantrics::test::ImageSnapshot;

// Pixels rise in steps of 0.25 from -1, so index 1 holds -0.75 and index 15 of a 4 by 4 image
// holds 2.75. Index 0 is then overwritten with NaN, which equals nothing, itself included:
// comparing pixels with == would fail even on an untouched image. An image without elements skips
// that write.
Image patternImage(std::uint64_t columns, std::uint64_t rows)
{
    Image image({columns, rows});
    for (std::uint64_t i = 0; i < image.elementCount(); ++i) {
        image.pixels()[i] = static_cast<float>(i) * 0.25f - 1.0f;
    }
    if (image.elementCount() > 0) {
        image.pixels()[0] = std::numeric_limits<float>::quiet_NaN();
    }
    return image;
}

// ---------------------------------------------------------------------------------------
// backproject(): returns 0 and touches nothing.

struct BackprojectCase {
    const char* label;
    std::uint64_t firstColumns, firstRows;
    std::uint64_t secondColumns, secondRows;
    std::vector<float> angles;
    float value;
    bool sameImage; // the first image passed again as the second
};

void PrintTo(const BackprojectCase& c, std::ostream* out)
{
    *out << c.label;
}

class BasicBackProjectorBackproject : public ::testing::TestWithParam<BackprojectCase> {};

TEST_P(BasicBackProjectorBackproject, ReturnsZeroAndLeavesArgumentsAsTheyWere)
{
    const BackprojectCase& c = GetParam();
    // Declared before the stub, so it is destroyed after it and counts messages from the stub's
    // construction too.
    MessageCounter messages;
    StubBackProjector stub;
    BackProjectorBase& projector = stub; // dispatched as a caller holding the base would
    Image first = patternImage(c.firstColumns, c.firstRows);
    Image secondImage = patternImage(c.secondColumns, c.secondRows);
    Image& second = c.sameImage ? first : secondImage;
    std::list<float> angles(c.angles.begin(), c.angles.end());
    // List nodes keep their address, so comparing begin() with this later reveals a list rebuilt
    // with equal values, which comparing contents would miss.
    const std::list<float>::const_iterator firstNode = angles.begin();

    const ImageSnapshot firstBefore(first);
    const ImageSnapshot secondBefore(second);
    const std::list<float> anglesBefore = angles;

    EXPECT_EQ(projector.backproject(first, c.value, angles, second), 0);

    EXPECT_EQ(ImageSnapshot(first), firstBefore);
    EXPECT_EQ(ImageSnapshot(second), secondBefore);
    EXPECT_EQ(angles, anglesBefore);
    EXPECT_EQ(angles.begin(), firstNode);
    EXPECT_EQ(messages.count, 0);
}

// SameImageTwice gives the second image size 0 by 0 because it is not passed on; the 5 by 5 first
// image serves as both arguments.
INSTANTIATE_TEST_SUITE_P(
    Arguments, BasicBackProjectorBackproject,
    ::testing::Values(BackprojectCase{"EmptyImagesEmptyList", 0, 0, 0, 0, {}, 0.0f, false},
                      BackprojectCase{"DifferentSizes", 4, 4, 3, 7, {0.0f, 45.0f, 90.0f}, 1.5f, false},
                      BackprojectCase{"SameImageTwice", 5, 5, 0, 0, {10.0f}, -2.0f, true},
                      BackprojectCase{
                          "NaNValue", 2, 3, 2, 3, {0.0f, 0.0f}, std::numeric_limits<float>::quiet_NaN(), false}),
    [](const ::testing::TestParamInfo<BackprojectCase>& info) { return std::string(info.param.label); });

TEST(BackProjectorBaseBuildMask, ReturnsZeroReadsNothingAndKeepsMaskEmpty)
{
    StubBackProjector stub;
    BackProjectorBase& projector = stub;
    std::uint64_t dims[2] = {8, 8};

    EXPECT_EQ(projector.buildMask(4.0f, dims), 0);
    // The null pointer shows that the dimensions are not read.
    EXPECT_EQ(projector.buildMask(-1.0f, nullptr), 0);
    EXPECT_EQ(projector.buildMask(std::numeric_limits<float>::infinity(), dims), 0);

    EXPECT_EQ(dims[0], 8u);
    EXPECT_EQ(dims[1], 8u);
    EXPECT_TRUE(projector.mask().empty());
    EXPECT_EQ(projector.name(), "BasicBackProjector");
}

// ---------------------------------------------------------------------------------------
// Construction and destruction.

TEST(BasicBackProjectorObject, NamedAfterItsClassWithEmptyMask)
{
    // The inner block ends the projector's life before the count is checked, so messages from its
    // destructor are included.
    MessageCounter messages;
    {
        StubBackProjector projector;
        EXPECT_EQ(projector.name(), "BasicBackProjector");
        EXPECT_EQ(projector.loggerName(), "BasicBackProjector");
        EXPECT_TRUE(projector.mask().empty());
    }
    EXPECT_EQ(messages.count, 0);
}

TEST(BasicBackProjectorObject, DeleteThroughBasePointerRunsEveryDestructorAndFreesAll)
{
    destructionLog().clear();
    StubBackProjector::freedSize = 0;
    StubBackProjector::freedAddress = nullptr;

    // Plain new finds the operator new inherited from StubBackProjector, which pairs with the
    // recording operator delete.
    LeafBackProjector* leaf = new LeafBackProjector;
    BackProjectorBase* base = leaf;
    // Saved before the delete, since the pointers to the object may not be used afterwards.
    void* const allocated = leaf;
    delete base;

    EXPECT_EQ(destructionLog(), (std::vector<std::string>{"~LeafBackProjector", "~StubBackProjector",
                                                          "member of StubBackProjector"}));
    // The deleting destructor of the most derived class frees the whole object.
    EXPECT_EQ(StubBackProjector::freedAddress, allocated);
    EXPECT_EQ(StubBackProjector::freedSize, sizeof(LeafBackProjector));
}

TEST(BasicBackProjectorObject, DeleteThroughBasicBackProjectorPointer)
{
    destructionLog().clear();
    StubBackProjector::freedSize = 0;

    // The default deleter calls delete on a BasicBackProjector pointer, which tests the middle
    // class's virtual destructor rather than the root's.
    std::unique_ptr<BasicBackProjector> owner(new LeafBackProjector);
    owner.reset();

    EXPECT_EQ(destructionLog(), (std::vector<std::string>{"~LeafBackProjector", "~StubBackProjector",
                                                          "member of StubBackProjector"}));
    EXPECT_EQ(StubBackProjector::freedSize, sizeof(LeafBackProjector));
}

} // namespace
