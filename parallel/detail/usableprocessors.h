#ifndef VANTRICS_PARALLEL_DETAIL_USABLEPROCESSORS_H
#define VANTRICS_PARALLEL_DETAIL_USABLEPROCESSORS_H

#include <string>

namespace vantrics::detail {

// The threads this process may run at once (at least 1): the processors of its affinity mask,
// bounded by the CPU quota of its control group and by the task library's default
// concurrency. The affinity mask is read on every call, as it may change while the process
// runs; the quota once.
unsigned usableProcessors() noexcept;

// The CPU quota of the control group a process belongs to, in whole processors rounded up
// (0: no quota), from the texts of its /proc/self/mountinfo and /proc/self/cgroup. The quota
// files are read below `root` (empty for the running system): cgroup v2's cpu.max and v1's
// cpu.cfs_quota_us and cpu.cfs_period_us, in the group and every group above it up to the
// mount, the smallest quota counting.
unsigned cgroupProcessorQuota(const std::string& mountinfo, const std::string& cgroups, const std::string& root);

} // namespace vantrics::detail

#endif
