// The processors the parallel layer takes as usable: the affinity mask, bounded by the control
// group's CPU quota, read from mount and group tables such as the kernel writes.
#include <gtest/gtest.h>

#include <sched.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "parallel/detail/usableprocessors.h"
#include "parallel/parallelprojector.h"

namespace {

using vantrics::ParallelProjector;
using vantrics::detail::cgroupProcessorQuota;

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Mount tables of a cgroup v2 system, a v1 one (cpu beside cpuacct) and a hybrid one, each
// with the mount of another file system first.
const std::string kOtherMount = "22 1 0:21 / /proc rw,nosuid - proc proc rw\n";
const std::string kV2Mounts =
    kOtherMount + "30 24 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
const std::string kV1Mounts =
    kOtherMount + "31 24 0:27 / /sys/fs/cgroup/cpu,cpuacct rw shared:9 - cgroup cgroup rw,cpu,cpuacct\n" +
    "32 24 0:28 / /sys/fs/cgroup/cpuset rw shared:10 - cgroup cgroup rw,cpuset\n";
// A container's view: its own group mounted as the root of the hierarchy.
const std::string kV2ContainerMount = "40 30 0:26 /kubepods/pod7 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n";

struct QuotaCase {
    const char* name;
    std::string mountinfo;
    std::string cgroups;
    std::vector<std::pair<std::string, std::string>> files; // below the root
    unsigned expected;
};

TEST(UsableProcessors, CgroupQuotaIsReadFromTheGroupAndTheGroupsAboveIt)
{
    const std::vector<QuotaCase> cases = {
        {"v2 without a quota",
         kV2Mounts,
         "0::/user.slice\n",
         {{"/sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}},
         0},
        {"v2 quota of 1.5 processors, rounded up",
         kV2Mounts,
         "0::/app\n",
         {{"/sys/fs/cgroup/app/cpu.max", "150000 100000\n"}},
         2},
        {"v2 quota of exactly 3 processors",
         kV2Mounts,
         "0::/app\n",
         {{"/sys/fs/cgroup/app/cpu.max", "300000 100000\n"}},
         3},
        {"v2 quota of a tenth of a processor is one",
         kV2Mounts,
         "0::/a\n",
         {{"/sys/fs/cgroup/a/cpu.max", "10000 100000\n"}},
         1},
        {"v2 parent's quota smaller than the group's",
         kV2Mounts,
         "0::/a/b\n",
         {{"/sys/fs/cgroup/a/cpu.max", "200000 100000\n"}, {"/sys/fs/cgroup/a/b/cpu.max", "800000 100000\n"}},
         2},
        {"v2 quota at the top of the mount",
         kV2Mounts,
         "0::/\n",
         {{"/sys/fs/cgroup/cpu.max", "400000 100000\n"}},
         4},
        {"v2 inside a container's mount of its own group",
         kV2ContainerMount,
         "0::/kubepods/pod7\n",
         {{"/sys/fs/cgroup/cpu.max", "250000 100000\n"}},
         3},
        {"v2 files missing", kV2Mounts, "0::/gone\n", {}, 0},
        {"v1 cpu quota of half a processor",
         kV1Mounts,
         "5:cpuset:/\n4:cpu,cpuacct:/docker/abc\n",
         {{"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "50000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
         1},
        {"v1 quota -1 is none",
         kV1Mounts,
         "4:cpu,cpuacct:/\n",
         {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v1 group of another controller is not read",
         kV1Mounts,
         "5:cpuset:/docker/abc\n",
         {{"/sys/fs/cgroup/cpuset/docker/abc/cpu.cfs_quota_us", "50000\n"},
          {"/sys/fs/cgroup/cpuset/docker/abc/cpu.cfs_period_us", "100000\n"}},
         0},
        {"hybrid: the smaller of v1's and v2's",
         kV1Mounts + "33 24 0:29 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
         "4:cpu,cpuacct:/g\n0::/g\n",
         {{"/sys/fs/cgroup/cpu,cpuacct/g/cpu.cfs_quota_us", "600000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/g/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/unified/g/cpu.max", "500000 100000\n"}},
         5},
        {"no cgroup mounts", kOtherMount, "0::/app\n", {{"/sys/fs/cgroup/app/cpu.max", "100000 100000\n"}}, 0},
        {"garbled tables", "garbage\n - \n", "no colons\n0:\n", {}, 0},
    };
    const fs::path base = fs::temp_directory_path() / ("vantrics_cgroups_" + std::to_string(::getpid()));
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const QuotaCase& test = cases[c];
        SCOPED_TRACE(test.name);
        const fs::path root = base / std::to_string(c);
        for (const auto& [path, text] : test.files) {
            writeFile(root.string() + path, text);
        }
        EXPECT_EQ(cgroupProcessorQuota(test.mountinfo, test.cgroups, root.string()), test.expected);
    }
    fs::remove_all(base);
}

unsigned affinityProcessors()
{
    cpu_set_t mask;
    EXPECT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
    return static_cast<unsigned>(CPU_COUNT(&mask));
}

std::string readText(const char* path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// What a stream of forward projections shows of the threads that run it: the concurrency of the
// arena its reads run in, and the threads that read (each read is followed by that item's
// projection on the same thread, while the next read goes to a free thread).
struct SeenThreads {
    int arenaConcurrency = 0;
    std::size_t readers = 0;
};

SeenThreads runStream(const ParallelProjector& projector)
{
    const std::uint64_t width = 192;
    std::list<float> angles;
    for (int a = 0; a < 180; ++a) {
        angles.push_back(static_cast<float>(a));
    }
    std::mutex mutex;
    std::set<std::thread::id> readers;
    std::atomic<int> concurrency{0};
    projector.projectStream(
        48, width, angles,
        [&](std::uint64_t index, float* pixels) {
            concurrency = tbb::this_task_arena::max_concurrency();
            {
                const std::lock_guard<std::mutex> lock(mutex);
                readers.insert(std::this_thread::get_id());
            }
            std::fill(pixels, pixels + width * width, static_cast<float>(index % 7));
        },
        [](std::uint64_t, const float*) {});
    return {concurrency, readers.size()};
}

TEST(UsableProcessors, DefaultThreadsAreOnePerUsableProcessorAndNoCountRunsMore)
{
    // Independently of the layer: the affinity mask, bounded by the quota of this process's group.
    unsigned usable = affinityProcessors();
    const unsigned quota =
        cgroupProcessorQuota(readText("/proc/self/mountinfo"), readText("/proc/self/cgroup"), "");
    if (quota != 0) {
        usable = std::min(usable, quota);
    }
    ASSERT_GE(usable, 1u);
    EXPECT_EQ(ParallelProjector::hardwareThreads(), usable);

    const ParallelProjector byDefault(ParallelProjector::Model::Linear, 0);
    EXPECT_EQ(byDefault.threads(), usable);
    EXPECT_EQ(byDefault.itemsInFlight(), 3 * usable);
    const SeenThreads seen = runStream(byDefault);
    EXPECT_EQ(seen.arenaConcurrency, static_cast<int>(usable));
    EXPECT_LE(seen.readers, usable);
    if (usable > 1) {
        EXPECT_GT(seen.readers, 1u) << "the stream ran on one thread";
    }

    // More than the process may use: the work is cut for them, but no more run at once.
    const ParallelProjector tooMany(ParallelProjector::Model::Nearest, usable + 7);
    EXPECT_EQ(tooMany.threads(), usable + 7);
    const SeenThreads seenTooMany = runStream(tooMany);
    EXPECT_EQ(seenTooMany.arenaConcurrency, static_cast<int>(usable));
    EXPECT_LE(seenTooMany.readers, usable);
}

} // namespace
