#ifndef VANTRICS_TOOLS_ATOMICFILE_H
#define VANTRICS_TOOLS_ATOMICFILE_H

#include <cstddef>
#include <string>

namespace vantrics::tool {

// An output file that appears whole or not at all. The constructor creates a temporary file
// in the target's folder (mkstemp, so the name cannot be taken over and no shell is
// involved); the caller writes through fd(); commit() flushes it to disk and renames it
// into place. A temporary that is not committed is removed by the destructor, and by the
// handler of removeTemporariesOnSignal() when the run is interrupted.
class AtomicFile {
public:
    // Throws ToolError when the folder does not exist or is not writable.
    explicit AtomicFile(std::string target);
    ~AtomicFile();

    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int fd() const noexcept { return fd_; }
    const std::string& target() const noexcept { return target_; }
    const std::string& temporaryPath() const noexcept { return temporary_; }

    // Writes `size` bytes at the current position, retrying short writes. Throws ToolError.
    void write(const void* data, std::size_t size);

    // fsync, close, give the file the permissions of a newly created file, rename it over
    // the target and sync the folder. Throws ToolError; the temporary is then removed.
    void commit();

    // Installs handlers for SIGINT, SIGTERM and SIGHUP that remove every temporary not yet
    // committed and then end the process by the same signal.
    static void removeTemporariesOnSignal();

private:
    void discard() noexcept;

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    int slot_ = -1;
};

} // namespace vantrics::tool

#endif
