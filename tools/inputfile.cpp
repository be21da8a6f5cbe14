#include "inputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "toolerror.h"

namespace vantrics::tool {

InputFile::InputFile(const std::string& path)
{
    // Opened without blocking, so that a FIFO or a device is refused by its type rather
    // than waited on; regular files then read as usual.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        throw ToolError("cannot open '" + path + "': " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw ToolError("'" + path + "' is not a regular file");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (file_ = ::fdopen(fd, "rb")) == nullptr) {
        const int error = errno;
        ::close(fd);
        throw ToolError("cannot open '" + path + "': " + std::strerror(error));
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
}

InputFile::~InputFile()
{
    std::fclose(file_);
}

} // namespace vantrics::tool
