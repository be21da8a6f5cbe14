// The figures of docs/conebeam.rst's FDK section (not a test; run by bench/fdk_figure.py):
// FDK of the head phantom from its cone-beam projections in closed form, 256^3 voxels from 360
// projections of 256 x 256 pixels at a cone half angle of 10 degrees, beside the 2-D FBP of the
// central slice from its parallel-beam sinogram in closed form at the same sampling (256 bins
// of one voxel, the same 360 angles). Prints the flat-region RMS error of the central slice of
// both and their ratio, and that of FDK at slices away from the central plane; writes the
// central slices (axial and sagittal) of the truth and of FDK as raw float32 256 x 256 files
// into the folder given.
//
//   vantrics_fdk_accuracy [folder]

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "cone/fdk.h"
#include "conephantom.h"
#include "reconstruction/filteredbackprojection.h"

namespace {

namespace test = vantrics::test;
constexpr std::uint64_t kSide = 256;
constexpr int kAngles = 360;
constexpr double kPi = 3.14159265358979323846;

std::array<double, 3> centre(std::uint64_t x, std::uint64_t y, std::uint64_t z)
{
    return {static_cast<double>(x) - kSide / 2, static_cast<double>(y) - kSide / 2,
            static_cast<double>(z) - kSide / 2};
}

// The RMS error over the flat region of slice z (voxels 2 from every surface, inside the
// phantom) of `values` (kSide x kSide, row y, column x).
double flatError(const std::vector<test::Ellipsoid>& phantom, const float* values, std::uint64_t z)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (std::uint64_t y = 0; y < kSide; ++y) {
        for (std::uint64_t x = 0; x < kSide; ++x) {
            const std::array<double, 3> p = centre(x, y, z);
            const double want = test::density(phantom, p);
            if (want == 0.0 || test::edgeDistance(phantom, p) < 2.0) {
                continue;
            }
            const double error = values[y * kSide + x] - want;
            sum += error * error;
            ++count;
        }
    }
    return std::sqrt(sum / static_cast<double>(count));
}

void writeRaw(const std::string& path, const std::vector<float>& values)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(values.data(), sizeof(float), values.size(), file) != values.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(file);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : "";
    std::vector<float> angles;
    for (int i = 0; i < kAngles; ++i) {
        angles.push_back(static_cast<float>(i) * 360.0f / kAngles);
    }
    // Magnification 2, pixels of 2: one voxel at the axis. The outermost row's centre at
    // 127 * 2 = 254 from the middle of a detector 2 R away: R = 254 / (2 tan 10 degrees).
    const double r = 254.0 / (2.0 * std::tan(10.0 * kPi / 180.0));
    const vantrics::ConeGeometry geometry = vantrics::ConeGeometry::circular(
        {kSide, kSide, kSide, 1.0, 0, 0, 0}, {kSide, kSide, 2.0, 2.0, 0, 0}, angles, r, r);
    const std::vector<test::Ellipsoid> phantom = test::headPhantom(115.0);

    vesk::base::TImage<float, 3> volume;
    vantrics::Fdk(geometry).reconstruct(test::coneProjections(phantom, geometry), volume);

    // The central slice's parallel-beam sinogram: bin b at angle t sees the line
    // x cos t + y sin t = b - W/2 of the plane z = 0.
    vesk::base::TImage<float, 2> sinogram(std::vector<std::uint64_t>{kSide, static_cast<std::uint64_t>(kAngles)});
    std::list<float> angleList(angles.begin(), angles.end());
    for (int i = 0; i < kAngles; ++i) {
        const double t = static_cast<double>(angles[i]) * kPi / 180.0;
        for (std::uint64_t b = 0; b < kSide; ++b) {
            const double u = static_cast<double>(b) - kSide / 2;
            sinogram.pixels()[i * kSide + b] = static_cast<float>(test::lineIntegral(
                phantom, {u * std::cos(t), u * std::sin(t), 0.0}, {-std::sin(t), std::cos(t), 0.0}));
        }
    }
    vesk::base::TImage<float, 2> slice;
    vantrics::FilteredBackProjection().reconstruct(sinogram, angleList, slice);

    const float* fdk = volume.pixels();
    const std::uint64_t plane = kSide * kSide;
    const double fdkError = flatError(phantom, fdk + (kSide / 2) * plane, kSide / 2);
    const double fbpError = flatError(phantom, slice.pixels(), kSide / 2);
    std::printf("central slice, flat-region RMS error: FDK %.5f, parallel-beam FBP %.5f, ratio %.3f\n", fdkError,
                fbpError, fdkError / fbpError);
    for (const int offset : {-80, -40, 40, 80}) {
        const std::uint64_t z = static_cast<std::uint64_t>(static_cast<int>(kSide / 2) + offset);
        std::printf("slice z = %+d, flat-region RMS error: FDK %.5f\n", offset,
                    flatError(phantom, fdk + z * plane, z));
    }

    if (!folder.empty()) {
        std::vector<float> truthAxial(plane), truthSagittal(plane), fdkAxial(plane), fdkSagittal(plane);
        for (std::uint64_t a = 0; a < kSide; ++a) {
            for (std::uint64_t b = 0; b < kSide; ++b) {
                truthAxial[a * kSide + b] = static_cast<float>(test::density(phantom, centre(b, a, kSide / 2)));
                fdkAxial[a * kSide + b] = fdk[(kSide / 2) * plane + a * kSide + b];
                // Sagittal: the plane x = 0, z down the rows, y along the columns.
                truthSagittal[a * kSide + b] = static_cast<float>(test::density(phantom, centre(kSide / 2, b, a)));
                fdkSagittal[a * kSide + b] = fdk[a * plane + b * kSide + kSide / 2];
            }
        }
        writeRaw(folder + "/truth_axial.f32", truthAxial);
        writeRaw(folder + "/truth_sagittal.f32", truthSagittal);
        writeRaw(folder + "/fdk_axial.f32", fdkAxial);
        writeRaw(folder + "/fdk_sagittal.f32", fdkSagittal);
        writeRaw(folder + "/fbp_axial.f32", std::vector<float>(slice.pixels(), slice.pixels() + plane));
    }
    return 0;
}
