#include "atomicfile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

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

// The first ending signal, which ends the process once its handler has removed the
// temporaries.
std::atomic<int> endingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may touch lock-free atomics only");

extern "C" void removePendingAndReraise(int signalNumber)
{
    // A second signal (a double Ctrl-C) may land on another thread while the first one's
    // handler is still removing the temporaries: the handler stays installed until then, and
    // the later calls leave the ending to the first, so the process cannot die half-way.
    int none = 0;
    if (!endingSignal.compare_exchange_strong(none, signalNumber)) {
        return;
    }
    for (int slot = 0; slot < kPendingSlots; ++slot) {
        if (pendingUsed[slot].load()) {
            ::unlink(pendingPaths[slot]);
        }
    }
    // The default action once the clean-up is done. The signal is blocked while its handler
    // runs, so it is delivered when this returns and ends the process as it would have
    // without the tool's handler.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    ::raise(signalNumber);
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

// The path that a rename onto `path` replaces: `path` with the symbolic links of its last
// component followed (the folders before it the system resolves itself).
std::string followLinks(const std::string& path)
{
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        std::vector<char> link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<std::size_t>(length) >= link.size()) {
            return current; // changed under us; creating the temporary reports the folder
        }
        const std::string text(link.data(), static_cast<std::size_t>(length));
        if (text.empty()) {
            return current;
        }
        current = text.front() == '/' ? text : folderOf(current) + "/" + text;
    }
    throw ToolError("output '" + path + "': too many levels of symbolic links");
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
    final_ = followLinks(target_);
    struct stat info {};
    if (::stat(final_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            throw ToolError("output '" + target_ + "' is a folder");
        }
        if (!S_ISREG(info.st_mode)) {
            throw ToolError("output '" + target_ + "' is not a regular file");
        }
        replaces_ = true;
        mode_ = info.st_mode & 0777;
    } else {
        mode_ = 0666 & ~currentUmask();
    }

    const std::string folder = folderOf(final_);
    std::string name = baseNameOf(final_);
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t nameMax = limit > 0 ? static_cast<std::size_t>(limit) : 255;
    if (name.size() > nameMax) {
        throw ToolError("output '" + target_ + "': a file name of " + std::to_string(name.size()) +
                        " bytes is longer than the " + std::to_string(nameMax) + " its folder allows");
    }
    // "." + name + ".XXXXXX": the name is shortened in the temporary when the whole would
    // not fit, since only the random part has to be unique.
    const std::size_t extra = 8;
    if (name.size() + extra > nameMax) {
        name.resize(nameMax - extra);
    }
    std::string pattern = folder + "/." + name + ".XXXXXX";
    // The signals whose handler removes the temporaries wait while the file is made and
    // registered: one arriving in between would leave it behind. The tool makes its outputs
    // before it starts other threads, which could take the signal instead.
    sigset_t handled;
    sigset_t previous;
    sigemptyset(&handled);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGXCPU}) {
        sigaddset(&handled, signalNumber);
    }
    ::pthread_sigmask(SIG_BLOCK, &handled, &previous);
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    const int error = errno;
    if (fd_ >= 0) {
        temporary_ = pattern;
        slot_ = registerPending(temporary_);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd_ < 0) {
        throw ToolError(systemError("cannot create a file in '" + folder + "'", error));
    }
}

AtomicFile::~AtomicFile()
{
    discard();
}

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

void AtomicFile::startFlush() noexcept
{
#ifdef __linux__
    // Pages already on their way are skipped: each call starts only the new ones.
    if (fd_ >= 0) {
        static_cast<void>(::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE));
    }
#endif
}

void AtomicFile::prepare()
{
    if (fd_ < 0) {
        throw ToolError("'" + target_ + "' is already written");
    }
    // mkstemp creates the file readable by its owner only.
    if (::fchmod(fd_, mode_) != 0 || ::fsync(fd_) != 0) {
        throw ToolError(systemError("cannot write '" + target_ + "'", errno));
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        throw ToolError(systemError("cannot write '" + target_ + "'", errno));
    }
}

void AtomicFile::commit()
{
    commitAll({this});
}

void AtomicFile::commitAll(const std::vector<AtomicFile*>& files)
{
    const auto discardAll = [&files]() {
        for (AtomicFile* file : files) {
            file->discard();
        }
    };
    try {
        for (AtomicFile* file : files) {
            file->prepare();
        }
    } catch (...) {
        discardAll();
        throw;
    }

    // Before any target is replaced, every one but the last that exists gets a second
    // name (a hard link), from which it comes back should a later rename fail. Where the
    // file system has no hard links the old file cannot be kept.
    struct Backup {
        std::string path;
        int slot = -1;
        bool existed = false;
    };
    std::vector<Backup> backups(files.size());
    const auto dropBackups = [&backups]() {
        for (Backup& backup : backups) {
            if (!backup.path.empty()) {
                ::unlink(backup.path.c_str());
            }
            unregisterPending(backup.slot);
            backup = Backup{};
        }
    };
    for (std::size_t i = 0; i + 1 < files.size(); ++i) {
        struct stat info {};
        backups[i].existed = ::lstat(files[i]->final_.c_str(), &info) == 0;
        const std::string path = files[i]->temporary_ + ".old";
        if (backups[i].existed) {
            // Registered before it exists, so that no signal finds it unregistered.
            const int slot = registerPending(path);
            if (::link(files[i]->final_.c_str(), path.c_str()) == 0) {
                backups[i].path = path;
                backups[i].slot = slot;
            } else {
                unregisterPending(slot);
            }
        }
    }

    for (std::size_t i = 0; i < files.size(); ++i) {
        AtomicFile& file = *files[i];
        if (::rename(file.temporary_.c_str(), file.final_.c_str()) != 0) {
            const int error = errno;
            for (std::size_t j = 0; j < i; ++j) {
                if (!backups[j].path.empty()) {
                    if (::rename(backups[j].path.c_str(), files[j]->final_.c_str()) == 0) {
                        backups[j].path.clear();
                    }
                } else if (!backups[j].existed) {
                    ::unlink(files[j]->final_.c_str());
                }
            }
            dropBackups();
            discardAll();
            throw ToolError(systemError("cannot rename the output into '" + file.target_ + "'", error));
        }
        file.temporary_.clear();
        unregisterPending(file.slot_);
        file.slot_ = -1;
    }
    dropBackups();

    // Makes the renames themselves durable. A folder that cannot be synced is not an
    // error: the files are complete either way.
    for (AtomicFile* file : files) {
        const int folder = ::open(folderOf(file->final_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }
}

bool AtomicFile::sameFile(const std::string& a, const std::string& b)
{
    const std::string finalA = followLinks(a);
    const std::string finalB = followLinks(b);
    struct stat infoA {};
    struct stat infoB {};
    const bool existsA = ::stat(finalA.c_str(), &infoA) == 0;
    const bool existsB = ::stat(finalB.c_str(), &infoB) == 0;
    if (existsA || existsB) {
        return existsA && existsB && infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
    }
    if (baseNameOf(finalA) != baseNameOf(finalB)) {
        return false;
    }
    if (::stat(folderOf(finalA).c_str(), &infoA) != 0 || ::stat(folderOf(finalB).c_str(), &infoB) != 0) {
        return folderOf(finalA) == folderOf(finalB);
    }
    return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
}

void AtomicFile::removeTemporariesOnSignal()
{
    // Each handler blocks the other ending signals on its thread while it runs.
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGXCPU}) {
        sigaddset(&ending, signalNumber);
    }
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGXCPU}) {
        struct sigaction action {};
        action.sa_handler = removePendingAndReraise;
        action.sa_mask = ending;
        ::sigaction(signalNumber, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

} // namespace vantrics::tool
