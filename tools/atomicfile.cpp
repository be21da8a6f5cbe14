#include "atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>

#include "toolerror.h"

namespace vantrics::tool {

namespace {

// Temporaries that a signal handler must remove. Fixed storage, because the handler may
// only call async-signal-safe functions: it reads the flags and paths and calls unlink.
constexpr int kPendingSlots = 8;
constexpr std::size_t kPendingPathSize = 4096;
char pendingPaths[kPendingSlots][kPendingPathSize];
std::atomic<bool> pendingUsed[kPendingSlots];
std::mutex pendingMutex;

int registerPending(const std::string& path)
{
    if (path.size() >= kPendingPathSize) {
        return -1;
    }
    const std::lock_guard<std::mutex> lock(pendingMutex);
    for (int slot = 0; slot < kPendingSlots; ++slot) {
        if (!pendingUsed[slot].load()) {
            std::memcpy(pendingPaths[slot], path.c_str(), path.size() + 1);
            pendingUsed[slot].store(true);
            return slot;
        }
    }
    return -1;
}

void unregisterPending(int slot)
{
    if (slot >= 0) {
        pendingUsed[slot].store(false);
    }
}

extern "C" void removePendingAndReraise(int signalNumber)
{
    for (int slot = 0; slot < kPendingSlots; ++slot) {
        if (pendingUsed[slot].load()) {
            ::unlink(pendingPaths[slot]);
        }
    }
    // SA_RESETHAND has restored the default action: the signal, delivered once this
    // handler returns, ends the process as it would have without the tool's handler.
    std::raise(signalNumber);
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string systemError(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

mode_t currentUmask()
{
    // The only portable way to read the mask is to set it; the tool does this on its main
    // thread, before it starts workers.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target))
{
    if (target_.empty() || target_.back() == '/') {
        throw ToolError("output '" + target_ + "' names no file");
    }
    const std::string folder = folderOf(target_);
    std::string pattern = folder + "/." + baseNameOf(target_) + ".XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        throw ToolError(systemError("cannot create a file in '" + folder + "'", errno));
    }
    temporary_ = pattern;
    slot_ = registerPending(temporary_);
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    unregisterPending(slot_);
    slot_ = -1;
}

void AtomicFile::write(const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw ToolError(systemError("cannot write '" + target_ + "'", errno));
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void AtomicFile::commit()
{
    if (fd_ < 0) {
        throw ToolError("'" + target_ + "' is already written");
    }
    // mkstemp creates the file readable by its owner only; the result should carry the
    // permissions any other new file of the user gets.
    if (::fchmod(fd_, 0666 & ~currentUmask()) != 0 || ::fsync(fd_) != 0) {
        const int error = errno;
        discard();
        throw ToolError(systemError("cannot write '" + target_ + "'", error));
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        discard();
        throw ToolError(systemError("cannot write '" + target_ + "'", error));
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        discard();
        throw ToolError(systemError("cannot rename the output into '" + target_ + "'", error));
    }
    temporary_.clear();
    unregisterPending(slot_);
    slot_ = -1;
    // Makes the rename itself durable. A folder that cannot be synced is not an error: the
    // file is complete either way.
    const int folder = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

void AtomicFile::removeTemporariesOnSignal()
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = removePendingAndReraise;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

} // namespace vantrics::tool
