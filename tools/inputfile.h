#ifndef VANTRICS_TOOLS_INPUTFILE_H
#define VANTRICS_TOOLS_INPUTFILE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace vantrics::tool {

// A regular file opened for reading, closed when the object goes. Throws ToolError, naming
// the path, when the file cannot be opened or is not a regular file; a FIFO, a device or a
// folder is refused by its type, without waiting for a writer or for data.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::FILE* get() const noexcept { return file_; }
    // The size in bytes when the file was opened.
    std::uint64_t size() const noexcept { return size_; }

private:
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
};

} // namespace vantrics::tool

#endif
