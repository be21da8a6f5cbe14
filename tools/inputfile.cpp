#include "inputfile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "toolerror.h"

namespace vantrics::tool {

InputFile::InputFile(const std::string& path) : file_(std::fopen(path.c_str(), "rb"))
{
    if (file_ == nullptr) {
        throw ToolError("cannot open '" + path + "': " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(::fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(file_);
        throw ToolError("'" + path + "' is not a regular file");
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
}

InputFile::~InputFile()
{
    std::fclose(file_);
}

} // namespace vantrics::tool
