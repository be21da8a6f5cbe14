#ifndef VANTRICS_TOOLS_ATOMICFILE_H
#define VANTRICS_TOOLS_ATOMICFILE_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vantrics::tool {

// An output file that appears whole or not at all. The constructor checks the target and
// creates a temporary file in its folder (mkstemp, so the name cannot be taken over and no
// shell is involved); the caller writes through fd(); commit() flushes it to disk and
// renames it into place. A temporary that is not committed is removed by the destructor,
// and by the handler of removeTemporariesOnSignal() when the run is interrupted.
//
// A target that is a symbolic link is written through: the file the link leads to (or
// would lead to, for a dangling link) is replaced and the link stays. A file that is
// replaced keeps its permission bits (read, write, execute; never set-user-ID, set-group-ID
// or sticky); a new file gets those any new file of the user gets (0666 less the umask).
// The result is a new file: other hard links to the old one keep the old content, and its
// owner is the user who runs the tool.
class AtomicFile {
public:
    // Throws ToolError when the target is empty or ends in '/', is an existing folder or
    // other non-regular file, has a name longer than its folder allows, or lies in a
    // folder that does not exist or is not writable.
    explicit AtomicFile(std::string target);
    ~AtomicFile();

    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int fd() const noexcept { return fd_; }
    // As the caller named it, for messages and for the choice of format.
    const std::string& target() const noexcept { return target_; }
    // The file that commit() replaces: the target with its symbolic links followed.
    const std::string& finalPath() const noexcept { return final_; }
    const std::string& temporaryPath() const noexcept { return temporary_; }

    // Writes `size` bytes at the current position, retrying short writes. Throws ToolError.
    void write(const void* data, std::size_t size);

    // Starts writing to disk what has been written so far, without waiting for it, so that
    // commit() has only the rest to wait for: streamed outputs call it after each item, and
    // their writing to disk overlaps the work. Failures are left for commit() to report.
    void startFlush() noexcept;

    // fsync, close, give the file its permissions, rename it over the target and sync the
    // folder. Throws ToolError; the temporary is then removed.
    void commit();

    // Commits several files together: every one is flushed and closed first, and only
    // when all are complete are they renamed into place. Should a rename fail, the targets
    // already replaced get their old files back (new targets are removed), so that either
    // every target holds its new content or every target is as it was. Throws ToolError;
    // every temporary is then removed.
    static void commitAll(const std::vector<AtomicFile*>& files);

    // True when both paths name one file: the same existing file (also through symbolic
    // or hard links, or spelt differently), or the same name in the same folder.
    static bool sameFile(const std::string& a, const std::string& b);

    // Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGXCPU (a CPU-time limit reached)
    // that remove every temporary not yet committed and then end the process by the same
    // signal (a second signal meanwhile, on any thread, waits for that clean-up rather than
    // cutting it short), and ignores SIGXFSZ, so that a write beyond the file-size limit fails with
    // EFBIG and is reported like any other failed write.
    static void removeTemporariesOnSignal();

private:
    void prepare();
    void discard() noexcept;

    std::string target_;
    std::string final_;
    std::string temporary_;
    int fd_ = -1;
    int slot_ = -1;
    bool replaces_ = false; // final_ existed when the file was made
    mode_t mode_ = 0;       // the permissions the committed file gets
};

} // namespace vantrics::tool

#endif
