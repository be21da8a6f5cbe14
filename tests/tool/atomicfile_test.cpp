// Output files appear complete or not at all, with ordinary permissions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "atomicfile.h"
#include "testfiles.h"
#include "toolerror.h"

namespace vantrics::tool::test {
namespace {

TEST(AtomicFile, CommitRenamesTheTemporaryIntoPlace)
{
    ScratchFolder folder;
    const std::string target = folder.file("out.bin");
    {
        AtomicFile file(target);
        file.write("abc", 3);
        // Until the commit only the hidden temporary exists.
        EXPECT_EQ(folder.entries(), std::vector<std::string>{file.temporaryPath().substr(folder.path().size() + 1)});
        file.commit();
    }
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(readBytes(target), "abc");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(AtomicFile, AnUncommittedFileLeavesTheTargetAsItWas)
{
    ScratchFolder folder;
    const std::string target = folder.file("out.bin");
    {
        AtomicFile file(target);
        file.write("partial", 7);
    }
    EXPECT_TRUE(folder.entries().empty());

    writeBytes(target, "old");
    {
        AtomicFile file(target);
        file.write("new", 3);
    }
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(readBytes(target), "old");
}

TEST(AtomicFile, RefusesAFolderThatIsMissingOrAName)
{
    ScratchFolder folder;
    EXPECT_THROW(AtomicFile(folder.file("missing/out.bin")), ToolError);
    EXPECT_THROW(AtomicFile(folder.path() + "/"), ToolError);
    EXPECT_THROW(AtomicFile(""), ToolError);
    EXPECT_TRUE(folder.entries().empty());
}

} // namespace
} // namespace vantrics::tool::test
