#ifndef VANTRICS_TESTS_TOOL_HDF5FIXTURES_H
#define VANTRICS_TESTS_TOOL_HDF5FIXTURES_H

#include <hdf5.h>

#include <string>
#include <vector>

#include "imagestack.h"

namespace vantrics::tool::test {

// Small HDF5 files, sound or hostile, made with the library's C API alone.
class Hdf5Fixture {
public:
    // Creates (truncates) the file.
    explicit Hdf5Fixture(const std::string& path);
    ~Hdf5Fixture();
    Hdf5Fixture(const Hdf5Fixture&) = delete;
    Hdf5Fixture& operator=(const Hdf5Fixture&) = delete;

    // A dataset of `dims` (slowest first) of `type` in the file, with the groups on its
    // path; `values` (converted by the library) are written unless empty, so that a
    // chunked dataset may declare far more than the file holds. `creation` is a dataset
    // creation property list or H5P_DEFAULT.
    void array(const std::string& name, const std::vector<hsize_t>& dims, const std::vector<double>& values,
               hid_t type = H5T_IEEE_F32LE, hid_t creation = H5P_DEFAULT);
    // A stack of items in `layout`: sinograms [i, :, :] or projections [:, i, :], in float32,
    // chunked as `chunk` (contiguous when empty), deflated when asked.
    void stack(const std::string& name, const ImageStack& items, bool projections,
               const std::vector<hsize_t>& chunk = {}, bool deflate = false);
    void textAttribute(const std::string& object, const char* name, const std::string& text);

    // Closes the file; the destructor does it otherwise.
    void close();

private:
    hid_t file_ = -1;
};

// Replaces the first occurrence of `from` in the file's bytes by `to` (of the same size);
// false when there is none.
bool patchFile(const std::string& path, const std::string& from, const std::string& to);

} // namespace vantrics::tool::test

#endif
