/*
 * Builds HDF5 files through the library's C API and patches bytes in finished ones. One file
 * handle, open from construction until close(), is shared by the methods: array() creates the
 * datasets, stack() orders pixels for it, and textAttribute() needs an object that already exists.
 * Close the file before patchFile() or a reader uses it, since HDF5 may still hold data in memory.
 * Failures surface as GoogleTest failures.
 */
#include "hdf5fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testfiles.h"

namespace vantrics::tool::test {

Hdf5Fixture::Hdf5Fixture(const std::string& path)
    : file_(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT))
{
    EXPECT_GE(file_, 0) << path;
}

Hdf5Fixture::~Hdf5Fixture()
{
    close();
}

void Hdf5Fixture::close()
{
    if (file_ >= 0) {
        EXPECT_GE(H5Fclose(file_), 0);
        // Makes a second call, such as the destructor's after an explicit close, do nothing.
        file_ = -1;
    }
}

void Hdf5Fixture::array(const std::string& name, const std::vector<hsize_t>& dims,
                        const std::vector<double>& values, hid_t type, hid_t creation)
{
    const hid_t space = dims.empty() ? H5Screate(H5S_SCALAR)
                                     : H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
    const hid_t links = H5Pcreate(H5P_LINK_CREATE);
    // Without this, creating "/exchange/data" fails while "/exchange" does not exist.
    H5Pset_create_intermediate_group(links, 1);
    const hid_t data = H5Dcreate2(file_, name.c_str(), type, space, links, creation, H5P_DEFAULT);
    ASSERT_GE(data, 0) << name;
    if (!values.empty()) {
        // H5S_ALL transfers the whole dataset, so `values` must hold as many numbers as `dims`
        // declares.
        EXPECT_GE(H5Dwrite(data, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0) << name;
    }
    H5Dclose(data);
    H5Pclose(links);
    H5Sclose(space);
}

void Hdf5Fixture::stack(const std::string& name, const ImageStack& items, bool projections,
                        const std::vector<hsize_t>& chunk, bool deflate)
{
    const hsize_t count = items.count();
    const hsize_t rows = items.rows();
    const hsize_t columns = items.columns();
    std::vector<double> values(count * rows * columns);
    for (hsize_t i = 0; i < count; ++i) {
        for (hsize_t r = 0; r < rows; ++r) {
            for (hsize_t c = 0; c < columns; ++c) {
                // With 3 items of 8 x 8, item 1, row 2, column 5 lands at (2 * 3 + 1) * 8 + 5 = 61
                // for projections and (1 * 8 + 2) * 8 + 5 = 85 for sinograms.
                const hsize_t at = projections ? (r * count + i) * columns + c : (i * rows + r) * columns + c;
                values[at] = items.slice(i)[r * columns + c];
            }
        }
    }
    const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
    if (!chunk.empty()) {
        H5Pset_chunk(creation, static_cast<int>(chunk.size()), chunk.data());
        // HDF5 filters work on chunks only, so a contiguous dataset ignores `deflate`.
        if (deflate) {
            H5Pset_deflate(creation, 6);
        }
    }
    const std::vector<hsize_t> dims =
        projections ? std::vector<hsize_t>{rows, count, columns} : std::vector<hsize_t>{count, rows, columns};
    array(name, dims, values, H5T_IEEE_F32LE, creation);
    H5Pclose(creation);
}

void Hdf5Fixture::textAttribute(const std::string& object, const char* name, const std::string& text)
{
    const hid_t target = H5Oopen(file_, object.c_str(), H5P_DEFAULT);
    ASSERT_GE(target, 0) << object;
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, text.size());
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t attribute = H5Acreate2(target, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    EXPECT_GE(H5Awrite(attribute, type, text.data()), 0);
    H5Aclose(attribute);
    H5Sclose(space);
    H5Tclose(type);
    H5Oclose(target);
}

bool patchFile(const std::string& path, const std::string& from, const std::string& to)
{
    std::string bytes = readBytes(path);
    const std::size_t at = bytes.find(from);
    // Equal lengths keep the offsets stored in the file valid; otherwise the file stays untouched.
    if (at == std::string::npos || from.size() != to.size()) {
        return false;
    }
    bytes.replace(at, to.size(), to);
    writeBytes(path, bytes);
    return true;
}

} // namespace vantrics::tool::test
