/*
 * Loads a raw scan from HDF5 into memory and derives line integrals and reconstructed slices from
 * it. The constructor does all the file access: it reads the counts, averages the flats and darks
 * per pixel, brings the angles to degrees and closes the file. The const methods then work from
 * those members alone, so they can be called in any order and as often as wanted. A slice is
 * computed from a fresh sinogram of its row, with nothing cached between calls.
 */
#include "referencechain.h"

#include <hdf5.h>

#include <cmath>
#include <list>
#include <stdexcept>

#include "reconstruction/filteredbackprojection.h"

namespace vantrics::test {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Dataset {
    std::vector<hsize_t> dims;
    std::vector<double> values;
};

// HDF5 converts the stored type to double during the read, so uint16 counts, float32 counts and
// float64 angles all pass through here. NaN and infinities in float data survive and are dealt
// with in sinogram.
Dataset readAll(hid_t file, const char* name)
{
    const hid_t data = H5Dopen2(file, name, H5P_DEFAULT);
    if (data < 0) {
        throw std::runtime_error(std::string("reference chain: no dataset ") + name);
    }
    const hid_t space = H5Dget_space(data);
    Dataset result;
    result.dims.resize(static_cast<std::size_t>(H5Sget_simple_extent_ndims(space)));
    H5Sget_simple_extent_dims(space, result.dims.data(), nullptr);
    result.values.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    const herr_t status = H5Dread(data, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, result.values.data());
    // Both handles are closed before the status is examined, so a failed read does not leave them
    // open when it throws.
    H5Sclose(space);
    H5Dclose(data);
    if (status < 0) {
        throw std::runtime_error(std::string("reference chain: cannot read ") + name);
    }
    return result;
}

// Gives an empty string when the dataset or the attribute is absent, which the constructor then
// treats as degrees.
std::string unitsOf(hid_t file)
{
    const hid_t theta = H5Dopen2(file, "/exchange/theta", H5P_DEFAULT);
    std::string units;
    if (theta >= 0 && H5Aexists(theta, "units") > 0) {
        const hid_t attribute = H5Aopen(theta, "units", H5P_DEFAULT);
        const hid_t type = H5Aget_type(attribute);
        // The extra zero byte ends the text even when the stored string fills its whole size, as
        // the three letters "rad" do in a type of size 3.
        std::vector<char> text(H5Tget_size(type) + 1, '\0');
        H5Aread(attribute, type, text.data());
        units = text.data();
        H5Tclose(type);
        H5Aclose(attribute);
    }
    if (theta >= 0) {
        H5Dclose(theta);
    }
    return units;
}

// The mean over the first axis of an image stack.
std::vector<double> mean(const Dataset& stack)
{
    // The stack must have three axes and at least one image, since the sums are divided by the
    // length of the first.
    const std::size_t pixels = stack.dims[1] * stack.dims[2];
    std::vector<double> result(pixels, 0.0);
    for (std::size_t i = 0; i < stack.dims[0]; ++i) {
        for (std::size_t p = 0; p < pixels; ++p) {
            result[p] += stack.values[i * pixels + p];
        }
    }
    for (double& v : result) {
        v /= static_cast<double>(stack.dims[0]);
    }
    return result;
}

} // namespace

ReferenceChain::ReferenceChain(const std::string& path)
{
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) {
        throw std::runtime_error("reference chain: cannot open " + path);
    }
    // The file is a plain HDF5 handle with no owner object, so the catch block closes it before
    // passing on an error from any of the reads.
    try {
        Dataset data = readAll(file, "/exchange/data");
        angles_ = data.dims[0];
        rows_ = data.dims[1];
        columns_ = data.dims[2];
        data_ = std::move(data.values);
        flat_ = mean(readAll(file, "/exchange/data_white"));
        dark_ = mean(readAll(file, "/exchange/data_dark"));
        degrees_ = readAll(file, "/exchange/theta").values;
        const std::string units = unitsOf(file);
        // A prefix match, so "rad" and "radians" both convert while other text leaves the values
        // as degrees. It is case-sensitive.
        if (units.rfind("rad", 0) == 0) {
            for (double& t : degrees_) {
                t = t * 180.0 / kPi;
            }
        }
    } catch (...) {
        H5Fclose(file);
        throw;
    }
    H5Fclose(file);
}

// Works through one projection at a time in two passes: the first computes the line and marks the
// good bins, the second fills the bad ones. The row must be below rows().
vesk::base::TImage<float, 2> ReferenceChain::sinogram(std::uint64_t row) const
{
    const std::uint64_t w = columns_;
    vesk::base::TImage<float, 2> result({w, angles_});
    std::vector<double> line(w);
    std::vector<bool> good(w);
    for (std::uint64_t a = 0; a < angles_; ++a) {
        for (std::uint64_t k = 0; k < w; ++k) {
            const double open = flat_[row * w + k] - dark_[row * w + k];
            const double counts = data_[(a * rows_ + row) * w + k];
            // The division comes before the test of open: a zero denominator gives an infinity or
            // NaN, which the next line marks as bad. With flat 20100, dark 100 and counts 10100
            // the transmission is 0.5 and the line integral 0.693.
            const double transmission = (counts - dark_[row * w + k]) / open;
            good[k] = open > 0.0 && std::isfinite(counts) && std::isfinite(transmission) && transmission > 0.0;
            line[k] = good[k] ? -std::log(transmission) : 0.0;
        }
        // Filling reads only bins marked good and never writes back to line, so a filled value
        // cannot feed its neighbour.
        for (std::uint64_t k = 0; k < w; ++k) {
            double value = line[k];
            if (!good[k]) {
                std::int64_t left = static_cast<std::int64_t>(k) - 1;
                std::uint64_t right = k + 1;
                while (left >= 0 && !good[static_cast<std::uint64_t>(left)]) {
                    --left;
                }
                while (right < w && !good[right]) {
                    ++right;
                }
                if (left >= 0 && right < w) {
                    // With good bins 3 and 6 holding 1.0 and 1.6, bin 4 has f = 1/3 and gets 1.2,
                    // and bin 5 gets 1.4. A gap at the end of the row copies its one good
                    // neighbour, and a row with no good bin stays 0.
                    const double f = static_cast<double>(static_cast<std::int64_t>(k) - left) /
                                     static_cast<double>(static_cast<std::int64_t>(right) - left);
                    value = line[static_cast<std::uint64_t>(left)] * (1.0 - f) + line[right] * f;
                } else if (left >= 0) {
                    value = line[static_cast<std::uint64_t>(left)];
                } else if (right < w) {
                    value = line[right];
                }
            }
            result.pixels()[a * w + k] = static_cast<float>(value);
        }
    }
    return result;
}

vesk::base::TImage<float, 2> ReferenceChain::slice(std::uint64_t row, double centreOffset) const
{
    // The angles keep the file's order, which is also the order of the sinogram's second axis.
    std::list<float> angles;
    for (const double t : degrees_) {
        angles.push_back(static_cast<float>(t));
    }
    FbpOptions options;
    options.centreOffset = centreOffset;
    vesk::base::TImage<float, 2> result;
    FilteredBackProjection(options).reconstruct(sinogram(row), angles, result);
    return result;
}

} // namespace vantrics::test
