// The cone-beam filtered back projection (Fdk) on a circular scan that vantrics/cone.py
// describes as a tuple: ("cone", (x, y, z, voxel size, offsets), (columns, rows, pixel width,
// height, offsets), angles in degrees, source to axis, axis to detector, None).

#include "fdk.h"

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "arrays.h"
#include "base/veskexception.h"
#include "borrowedimage.h"
#include "cone/fdk.h"
#include "geometry/conegeometry.h"

namespace py = pybind11;

namespace vantrics::python {

namespace {

using Image3 = vesk::base::TImage<float, 3>;

// The kind is checked before anything else is read, because the entries that follow are filled in
// differently for other kinds. The message names the Python constructor that makes a fitting
// description.
ConeGeometry circularFrom(const py::tuple& description)
{
    if (description[0].cast<std::string>() != "cone") {
        throw py::value_error("fdk takes a circular cone-beam geometry (ConeGeometry.cone)");
    }
    const auto v = description[1].cast<py::tuple>();
    const auto d = description[2].cast<py::tuple>();
    // Read by position, in the same order as geometryFrom in cone.cpp.
    const VolumeGeometry3 volume{
        v[0].cast<std::uint64_t>(), v[1].cast<std::uint64_t>(), v[2].cast<std::uint64_t>(), v[3].cast<double>(),
        v[4].cast<double>(),        v[5].cast<double>(),        v[6].cast<double>()};
    const DetectorGeometry2 detector{d[0].cast<std::uint64_t>(), d[1].cast<std::uint64_t>(), d[2].cast<double>(),
                                     d[3].cast<double>(),        d[4].cast<double>(),        d[5].cast<double>()};
    try {
        return ConeGeometry::circular(volume, detector, description[3].cast<std::vector<float>>(),
                                      description[4].cast<double>(), description[5].cast<double>());
    } catch (const vesk::base::VeskException& e) {
        throw py::value_error(e.message());
    }
}

py::array fdk(const py::array& projections, const py::tuple& description, const std::string& filter, double cutoff,
              const std::string& scan, unsigned threads)
{
    const ConeGeometry geometry = circularFrom(description);
    FdkOptions options;
    FloatArray in = requireFloat32(projections, "projections");
    const std::array<std::uint64_t, 3> size = geometry.projectionSize();
    const std::array<std::uint64_t, 3> volume = geometry.volumeSize();
    // The size lists columns, rows, projections, while the array has them the other way round:
    // {512, 400, 360} asks for shape (360, 400, 512). The count of dimensions is tested first so
    // that shape(1) and shape(2) exist.
    if (in.ndim() != 3 || static_cast<std::uint64_t>(in.shape(0)) != size[2] ||
        static_cast<std::uint64_t>(in.shape(1)) != size[1] || static_cast<std::uint64_t>(in.shape(2)) != size[0]) {
        std::string given;
        for (py::ssize_t i = 0; i < in.ndim(); ++i) {
            given += (i > 0 ? ", " : "") + std::to_string(in.shape(i));
        }
        throw py::value_error("projections has shape (" + given + "), the geometry's is (" +
                              std::to_string(size[2]) + ", " + std::to_string(size[1]) + ", " +
                              std::to_string(size[0]) + ")");
    }
    // Allocated here because creating an array needs the GIL, which is released further down.
    FloatArray out({static_cast<py::ssize_t>(volume[2]), static_cast<py::ssize_t>(volume[1]),
                    static_cast<py::ssize_t>(volume[0])});
    try {
        options.filter = RampFilter::parse(filter);
        options.cutoff = cutoff;
        // An unknown name falls through to Automatic for a moment; the check that follows throws
        // before the options are used.
        options.scan = scan == "full" ? FdkScan::Full : scan == "short" ? FdkScan::Short : FdkScan::Automatic;
        if (scan != "full" && scan != "short" && scan != "auto") {
            throw py::value_error("scan must be \"auto\", \"full\" or \"short\", not \"" + scan + "\"");
        }
        options.threads = threads;
        // The guard belongs to the try block, so it is destroyed before the handler runs: the
        // ValueError is made with the GIL held, and no second guard is needed as in iterate in
        // cone.cpp. The ValueError for scan has to be thrown above this line for the same reason.
        py::gil_scoped_release release;
        Fdk reconstruction(geometry, options);
        const Image3 source = borrowedImage<3>(const_cast<float*>(in.data()), {size[0], size[1], size[2]});
        // The library gives this image its size, and the copy below moves its pixels to the array.
        // It must end up with the volume's pixel count, since the copy goes by the image's length.
        Image3 result;
        reconstruction.reconstruct(source, result);
        std::copy(result.pixels(), result.pixels() + result.elementCount(), out.mutable_data());
    } catch (const vesk::base::VeskException& e) {
        throw py::value_error(e.message());
    }
    return std::move(out);
}

} // namespace

// The names follow the order of fdk's parameters, and none has a default, so the caller also has
// to choose filter, cutoff and scan.
void addFdk(py::module_& module)
{
    module.def("cone_fdk", &fdk, py::arg("projections"), py::arg("description"), py::arg("filter"),
               py::arg("cutoff"), py::arg("scan"), py::arg("threads"));
}

} // namespace vantrics::python
