// npycopy IN OUT: reads IN with the tool's .npy reader and writes it to OUT with the
// tool's writer, so that a test can hand both to NumPy. A refused file ends with its
// message on standard error and status 1.
#include <cstdio>
#include <exception>

#include "atomicfile.h"
#include "npyfile.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: npycopy IN OUT\n");
        return 2;
    }
    try {
        const vantrics::tool::ImageStack image = vantrics::tool::NpyFile::read(argv[1]);
        vantrics::tool::AtomicFile file(argv[2]);
        vantrics::tool::NpyFile::write(file, image);
        file.commit();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
