// Output files appear complete or not at all, with ordinary permissions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "atomicfile.h"
#include "testfiles.h"
#include "toolerror.h"

namespace vantrics::tool::test {
namespace {

// Follows one write from hidden temporary to finished file. The AtomicFile lives in an inner
// scope, so the checks after it also cover what its destructor does once a commit has succeeded.
TEST(AtomicFile, CommitRenamesTheTemporaryIntoPlace)
{
    ScratchFolder folder;
    const std::string target = folder.file("out.bin");
    {
        AtomicFile file(target);
        // The temporary's path starts with the scratch folder's path, so cutting that length plus
        // one for the slash leaves the bare name that entries() lists.
        file.write("abc", 3);
        // Until the commit only the hidden temporary exists.
        EXPECT_EQ(folder.entries(),
                  std::vector<std::string>{file.temporaryPath().substr(folder.path().size() + 1)});
        file.commit();
    }
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(readBytes(target), "abc");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // umask of 022 the expected mode is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// Leaving the scope without a commit stands for a run that fails midway. The first half has no
// earlier target, so the folder must end up empty; the second half has one, which must keep its
// old bytes.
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

// Each refusal must come from the constructor, before any write. The three names stand for a
// missing parent folder, a path that ends in a slash and so names no file, and an empty path.
TEST(AtomicFile, RefusesAFolderThatIsMissingOrAName)
{
    ScratchFolder folder;
    EXPECT_THROW(AtomicFile(folder.file("missing/out.bin")), ToolError);
    EXPECT_THROW(AtomicFile(folder.path() + "/"), ToolError);
    EXPECT_THROW(AtomicFile(""), ToolError);
    EXPECT_TRUE(folder.entries().empty());
}

// The mask 07777 keeps the set-ID and sticky bits that 0777 would hide, so the 06755 case below
// can see that they are dropped. The check is an EXPECT because an ASSERT cannot be used in a
// function that returns a value; if stat fails, the zeroed struct gives mode 0.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The mode an ordinary new file gets: read and write for everyone, less the umask, which is set to
// 0 for a moment to read it and then restored.
mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes `content` to `target` through an AtomicFile and commits it.
void replace(const std::string& target, const std::string& content)
{
    AtomicFile file(target);
    file.write(content.data(), content.size());
    file.commit();
}

TEST(AtomicFile, AReplacedFileKeepsItsPermissionBits)
{
    // Set-user-ID, set-group-ID and sticky bits are not carried over.
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {{0600, 0600}, {0640, 0640}, {0755, 0755}, {0444, 0444}, {06755, 0755}};
    for (const auto& c : cases) {
        // A fresh folder for each case keeps the file of one case, which may be read-only, from
        // standing in the way of the next.
        ScratchFolder folder;
        const std::string target = folder.file("out.bin");
        writeBytes(target, "old");
        // The mode is set with chmod because the umask does not apply to it, while it would trim a
        // mode given at creation.
        ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
        // This must work for mode 0444 too: a rename needs write permission on the folder, not on
        // the file it replaces.
        replace(target, "new");
        EXPECT_EQ(readBytes(target), "new");
        EXPECT_EQ(modeOf(target), c.after) << std::oct << c.before;
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.bin"});
    }
}

// A rename onto the link's own path would put a regular file where the link was. So each step
// checks both that the link is still a link and that the bytes arrived at the file it leads to.
TEST(AtomicFile, ASymbolicLinkIsWrittenThroughAndStays)
{
    ScratchFolder folder;
    std::filesystem::create_directory(folder.file("data"));
    std::filesystem::create_directory(folder.file("links"));
    const std::string real = folder.file("data/real.bin");
    writeBytes(real, "old");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    // A relative link in another folder, a link to that link, and a dangling link.
    std::filesystem::create_symlink("../data/real.bin", folder.file("links/rel.bin"));
    std::filesystem::create_symlink(folder.file("links/rel.bin"), folder.file("chain.bin"));
    // The folder data exists but absent.bin does not, so writing through this link has to create
    // the file there.
    std::filesystem::create_symlink("data/absent.bin", folder.file("dangling.bin"));

    replace(folder.file("links/rel.bin"), "through the link");
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("links/rel.bin")));
    EXPECT_EQ(readBytes(real), "through the link");
    EXPECT_EQ(modeOf(real), 0640u);

    replace(folder.file("chain.bin"), "through two links");
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("chain.bin")));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("links/rel.bin")));
    EXPECT_EQ(readBytes(real), "through two links");

    replace(folder.file("dangling.bin"), "made where the link leads");
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("dangling.bin")));
    EXPECT_EQ(readBytes(folder.file("data/absent.bin")), "made where the link leads");
    // There was no earlier file to take permission bits from, so the umask decides, unlike for
    // real.bin, which keeps its 0640.
    EXPECT_EQ(modeOf(folder.file("data/absent.bin")), newFileMode());

    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"chain.bin", "dangling.bin", "data", "links"}));
    // entries() lists only the top level, so a temporary left beside the real files would show
    // only here.
    EXPECT_EQ(ScratchFolder::entriesOf(folder.file("data")), (std::vector<std::string>{"absent.bin", "real.bin"}));
}

TEST(AtomicFile, AFailedRenameIsReportedAndLeavesNoTemporary)
{
    // A target that turns into a folder after the file was made: the rename fails.
    ScratchFolder folder;
    const std::string target = folder.file("out.bin");
    AtomicFile file(target);
    file.write("abc", 3);
    // The folder has to appear after the constructor has run, since the constructor itself refuses
    // an existing folder, as the end of this test shows.
    std::filesystem::create_directory(target);
    writeBytes(target + "/inside", "x"); // a folder that is not empty cannot be replaced
    try {
        file.commit();
        FAIL() << "the commit succeeded";
    } catch (const ToolError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot rename the output into '" + target + "'"), std::string::npos)
            << e.what();
    }
    // The file object is still alive here, so the failed commit itself must have removed the
    // temporary; the destructor has not run yet.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.bin"});
    EXPECT_TRUE(std::filesystem::is_directory(target));

    // A folder that is already there is refused before anything is made.
    try {
        AtomicFile again(target);
        FAIL() << "an existing folder was accepted as a target";
    } catch (const ToolError& e) {
        EXPECT_NE(std::string(e.what()).find("is a folder"), std::string::npos) << e.what();
    }
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.bin"});
}

TEST(AtomicFile, CommitAllReplacesEveryTargetOrNone)
{
    // Which of the two targets exist before; the second fails to rename.
    for (const bool firstExisted : {true, false}) {
        // The first target must return to its earlier state when the second cannot be replaced: to
        // its old bytes if it existed, to being absent if it did not.
        ScratchFolder folder;
        const std::string first = folder.file("first.bin");
        const std::string second = folder.file("second.bin");
        if (firstExisted) {
            writeBytes(first, "old first");
        }
        {
            AtomicFile a(first);
            AtomicFile b(second);
            a.write("new first", 9);
            b.write("new second", 10);
            // Made only after both objects exist, so that both constructors pass and the failure
            // comes inside commitAll.
            std::filesystem::create_directory(second);
            writeBytes(second + "/inside", "x");
            EXPECT_THROW(AtomicFile::commitAll({&a, &b}), ToolError);
        }
        if (firstExisted) {
            EXPECT_EQ(readBytes(first), "old first");
            // The exact list also shows that no temporary and no saved copy of the old first file
            // remains.
            EXPECT_EQ(folder.entries(), (std::vector<std::string>{"first.bin", "second.bin"}));
        } else {
            EXPECT_EQ(folder.entries(), std::vector<std::string>{"second.bin"}) << "the new first file stayed";
        }
    }

    // Both succeed: both replaced, nothing else left.
    ScratchFolder folder;
    writeBytes(folder.file("first.bin"), "old first");
    writeBytes(folder.file("second.bin"), "old second");
    {
        AtomicFile a(folder.file("first.bin"));
        AtomicFile b(folder.file("second.bin"));
        a.write("new first", 9);
        b.write("new second", 10);
        AtomicFile::commitAll({&a, &b});
    }
    EXPECT_EQ(readBytes(folder.file("first.bin")), "new first");
    EXPECT_EQ(readBytes(folder.file("second.bin")), "new second");
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"first.bin", "second.bin"}));
}

TEST(AtomicFile, SameFileSeesOneFileThroughAnySpellingOrLink)
{
    // The setup runs in a fresh folder, then a and b are taken relative to that folder and
    // compared.
    struct Case {
        const char* name;
        std::function<void(const ScratchFolder&)> setup;
        const char* a;
        const char* b;
        bool same;
    };
    // The row that uses sub/../x needs a real sub folder. The row "existing and absent" has none,
    // so there sameFile must answer false for a path whose folder is missing.
    const auto sub = [](const ScratchFolder& f) { std::filesystem::create_directory(f.file("sub")); };
    const auto existing = [](const ScratchFolder& f) { writeBytes(f.file("x"), "x"); };
    const Case cases[] = {
        {"same name, absent", [](const ScratchFolder&) {}, "x", "x", true},
        {"same name, existing", existing, "x", "x", true},
        {"dot folder", [](const ScratchFolder&) {}, "x", "./x", true},
        {"through a parent", sub, "sub/../x", "x", true},
        {"other name", existing, "x", "y", false},
        {"same name, other folder", sub, "sub/x", "x", false},
        {"existing and absent", existing, "x", "sub/x", false},
        {"symbolic link",
         [](const ScratchFolder& f) {
             writeBytes(f.file("x"), "x");
             std::filesystem::create_symlink("x", f.file("l"));
         },
         "l", "x", true},
        {"dangling link", [](const ScratchFolder& f) { std::filesystem::create_symlink("x", f.file("l")); }, "x",
         "l", true},
        {"hard link",
         [](const ScratchFolder& f) {
             // Two hard links are equal names of one file, and neither path leads to the other.
             // Resolving links cannot show that they are the same; only the identity of the file
             // can.
             writeBytes(f.file("x"), "x");
             std::filesystem::create_hard_link(f.file("x"), f.file("h"));
         },
         "h", "x", true},
        {"copy",
         [](const ScratchFolder& f) {
             // Equal bytes in two separate files must not count as the same file.
             writeBytes(f.file("x"), "x");
             writeBytes(f.file("y"), "x");
         },
         "x", "y", false},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        c.setup(folder);
        EXPECT_EQ(AtomicFile::sameFile(folder.file(c.a), folder.file(c.b)), c.same) << c.name;
    }
}

TEST(AtomicFile, LongNamesAreWrittenUpToTheLimitOfTheFolder)
{
    ScratchFolder folder;
    // The limit belongs to the file system of this folder. pathconf gives -1 when it fails or
    // there is no limit, and the next assertion stops the test before such a value is used as a
    // length.
    const long nameMax = ::pathconf(folder.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 16);
    // A temporary named after its target with something added would be too long just below the
    // limit. With a limit of 255 the lengths tried are 247, 254 and 255.
    for (const long length : {nameMax - 8, nameMax - 1, nameMax}) {
        const std::string name(static_cast<std::size_t>(length), 'n');
        replace(folder.file(name), "long");
        EXPECT_EQ(readBytes(folder.file(name)), "long") << length;
        std::filesystem::remove(folder.file(name));
    }
    const std::string tooLong(static_cast<std::size_t>(nameMax) + 1, 'n');
    try {
        AtomicFile file(folder.file(tooLong));
        FAIL() << "a name beyond the limit was accepted";
    } catch (const ToolError& e) {
        EXPECT_NE(std::string(e.what()).find("a file name of " + std::to_string(nameMax + 1) + " bytes is longer"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(folder.entries().empty());
}

} // namespace
} // namespace vantrics::tool::test
