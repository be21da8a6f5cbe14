// Loads a shared library by path with every symbol bound at once. The program has no run
// path of its own, so the library's dependencies must be found through the library's.
#include <cstdio>
#include <dlfcn.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: loader LIBRARY\n", stderr);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen failed: %s\n", dlerror());
        return 1;
    }
    std::puts("loaded");
    return dlclose(library) == 0 ? 0 : 1;
}
