#include "parallel/detail/usableprocessors.h"

#include <sched.h>

#include <tbb/info.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace vantrics::detail {

namespace {

std::string readText(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

bool hasToken(const std::string& list, const std::string& token)
{
    const std::vector<std::string> tokens = split(list, ',');
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// Processors of `quota` per `period` microseconds, rounded up: 0 for no quota.
unsigned processorsOf(long long quota, long long period)
{
    if (quota <= 0 || period <= 0) {
        return 0;
    }
    const long long whole = quota / period + (quota % period != 0 ? 1 : 0);
    return static_cast<unsigned>(std::min<long long>(std::max<long long>(whole, 1), 1 << 30));
}

long long number(const std::string& text)
{
    std::istringstream in(text);
    long long value = 0;
    return in >> value ? value : 0;
}

// The quota of one group's folder, 0 for none.
unsigned folderQuota(const std::string& folder, bool v2)
{
    if (v2) {
        std::istringstream in(readText(folder + "/cpu.max"));
        std::string quota;
        long long period = 0;
        if (!(in >> quota >> period) || quota == "max") {
            return 0;
        }
        return processorsOf(number(quota), period);
    }
    const std::string quota = readText(folder + "/cpu.cfs_quota_us");
    const std::string period = readText(folder + "/cpu.cfs_period_us");
    return quota.empty() || period.empty() ? 0 : processorsOf(number(quota), number(period));
}

// The smallest quota from the group at `path` (as /proc/self/cgroup gives it) up to the
// hierarchy's mount at `mountPoint`, whose own root in the hierarchy is `mountRoot`.
unsigned hierarchyQuota(const std::string& root, const std::string& mountPoint, const std::string& mountRoot,
                        std::string path, bool v2)
{
    // A mount of part of the hierarchy (a container's) shows the groups below its root.
    if (mountRoot != "/" && path.compare(0, mountRoot.size(), mountRoot) == 0) {
        path = path.substr(mountRoot.size());
    }
    unsigned smallest = 0;
    while (true) {
        const unsigned quota = folderQuota(root + mountPoint + (path == "/" ? "" : path), v2);
        if (quota != 0 && (smallest == 0 || quota < smallest)) {
            smallest = quota;
        }
        const std::size_t slash = path.find_last_of('/');
        if (path.empty() || path == "/" || slash == std::string::npos) {
            break;
        }
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return smallest;
}

} // namespace

unsigned cgroupProcessorQuota(const std::string& mountinfo, const std::string& cgroups, const std::string& root)
{
    // Mount lines: id parent major:minor root mount-point options [optional fields] - type
    // source super-options.
    struct Mount {
        std::string point;
        std::string root;
    };
    Mount v2;
    Mount v1;
    for (const std::string& line : split(mountinfo, '\n')) {
        std::istringstream in(line);
        std::vector<std::string> fields{std::istream_iterator<std::string>(in),
                                        std::istream_iterator<std::string>()};
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || std::distance(dash, fields.end()) < 4) {
            continue;
        }
        const std::string& type = dash[1];
        if (type == "cgroup2" && v2.point.empty()) {
            v2 = {fields[4], fields[3]};
        } else if (type == "cgroup" && v1.point.empty() && hasToken(dash[3], "cpu")) {
            v1 = {fields[4], fields[3]};
        }
    }
    unsigned smallest = 0;
    // Group lines: hierarchy-id:controllers:path, with id 0 and no controllers for v2.
    for (const std::string& line : split(cgroups, '\n')) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        unsigned quota = 0;
        if (controllers.empty() && !v2.point.empty()) {
            quota = hierarchyQuota(root, v2.point, v2.root, path, true);
        } else if (hasToken(controllers, "cpu") && !v1.point.empty()) {
            quota = hierarchyQuota(root, v1.point, v1.root, path, false);
        }
        if (quota != 0 && (smallest == 0 || quota < smallest)) {
            smallest = quota;
        }
    }
    return smallest;
}

unsigned usableProcessors() noexcept
{
    static const unsigned quota = [] {
        try {
            return cgroupProcessorQuota(readText("/proc/self/mountinfo"), readText("/proc/self/cgroup"), "");
        } catch (...) {
            return 0u;
        }
    }();
    unsigned count = 0;
    cpu_set_t mask;
    if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
        count = static_cast<unsigned>(CPU_COUNT(&mask));
    }
    // The task library sizes its pool once, from the mask it saw first: an arena wider than
    // that pool gets a warning on standard error.
    const int pool = tbb::info::default_concurrency();
    if (pool > 0 && (count == 0 || static_cast<unsigned>(pool) < count)) {
        count = static_cast<unsigned>(pool);
    }
    if (quota != 0 && quota < count) {
        count = quota;
    }
    return std::max(count, 1u);
}

} // namespace vantrics::detail
