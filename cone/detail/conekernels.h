#ifndef VANTRICS_CONE_DETAIL_CONEKERNELS_H
#define VANTRICS_CONE_DETAIL_CONEKERNELS_H

// The cone-beam Joseph walk's entry points, one table per instruction set, chosen at run time.
// Internal: included by the cone layer's sources and its own tests.
//
// Every length below is in voxels, every position in voxel index coordinates: voxel (z, y, x)
// has its centre at (x, y, z). For view i and detector pixel (row r, column k) the walk takes,
// each operation a single-precision one rounded on its own, in this order,
//
//     p   = (pixel0 + k * du) + r * dv                       (each of the three axes)
//     dir = p - source   (cone beam)   or   source  (parallel beam: the direction)
//
// The main axis a of the ray is x if |dir_x| >= |dir_y| and |dir_x| >= |dir_z|, else y if
// |dir_y| >= |dir_z|, else z; b and c are the other two axes in increasing order. With
//
//     sb = dir_b / dir_a,  sc = dir_c / dir_a,  b0 = p_b - p_a * sb,  c0 = p_c - p_a * sc,
//     L  = voxelSize * sqrt((1 + sb * sb) + sc * sc)
//
// the ray samples every voxel plane k of axis a at b = b0 + k * sb, c = c0 + k * sc (one
// expression for each sample, never a running sum). With fb = floor(b), wb1 = b - fb,
// wb0 = 1 - wb1 (and so for c) the sample's four taps are the voxels (fb, fc) (fb + 1, fc)
// (fb, fc + 1) (fb + 1, fc + 1) across, of weights wb0 * wc0, wb1 * wc0, wb0 * wc1, wb1 * wc1;
// a tap outside the volume reads 0 and receives nothing. A cone-beam ray samples only the
// planes on the source's side towards the pixel: k >= source_a where dir_a > 0, k <= source_a
// where dir_a < 0. A sample counts where it is on the ray and one of its taps is inside.
//
// Forward: the ray's value is L * sum, the sum taken over the counted samples in increasing k
// from 0, each sample ((v00 * w00 + v10 * w10) + v01 * w01) + v11 * w11 with outside taps 0.
// Back: every counted sample adds (value * L) * w to each of its taps inside, in the order of
// the views, then the rows, then the columns; a ray meets each voxel at one sample at most, so
// this is the order of every voxel's sum, whatever the threads or the instruction set.
//
// An entry point works on a box of the volume: planes and taps outside it are left alone (the
// forward projection reads the whole volume, a block of the back projection writes its own).

#include <cstdint>
#include <vector>

#if !defined(VANTRICS_X86_KERNELS)
#error "VANTRICS_X86_KERNELS is set by the build: link the target with vantrics_flags"
#endif

namespace vantrics::detail {

// One view, in voxel index coordinates, rounded to float once.
struct ConeViewSetup {
    float source[3];
    float pixel0[3];
    float du[3];
    float dv[3];
};

struct ConeSetup {
    std::vector<ConeViewSetup> views;
    bool parallel = false;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::int32_t size[3] = {0, 0, 0};   // x, y, z
    std::int64_t stride[3] = {0, 0, 0}; // 1, X, X * Y
    float voxelSize = 1.0f;
};

// Voxels [lo, hi) along x, y, z.
struct ConeBox {
    std::int32_t lo[3];
    std::int32_t hi[3];
};

// Rows [rowBegin, rowEnd) of views [viewBegin, viewEnd) of the projections of `volume`, into
// `projections` (the whole set, (view, row, column), column fastest); reads the voxels of `box`
// only.
using ConeForwardKernel = void (*)(const ConeSetup& setup, const float* volume, const ConeBox& box,
                                   std::int64_t viewBegin, std::int64_t viewEnd, std::int32_t rowBegin,
                                   std::int32_t rowEnd, float* projections);
// Adds the back projection of every view of `projections` into the voxels of `box` of `volume`,
// and writes no other voxel.
using ConeBackKernel = void (*)(const ConeSetup& setup, const float* projections, const ConeBox& box,
                                float* volume);

struct ConeKernels {
    const char* name;
    ConeForwardKernel forward;
    ConeBackKernel back;
};

enum class ConePath { portable, avx2, avx512 };

// Every path, in order of preference from the last; tests and benchmarks loop over it.
inline constexpr ConePath kConePaths[] = {ConePath::portable, ConePath::avx2, ConePath::avx512};

bool conePathAvailable(ConePath path) noexcept;
// The path the projector takes: the best the processor offers. The vector paths address a
// volume with 32-bit offsets, so a volume of 2^31 voxels or more takes the portable one.
ConePath bestConePath(std::uint64_t volumeElements) noexcept;
const ConeKernels& coneKernels(ConePath path) noexcept;

extern const ConeKernels kConePortableKernels;
#if VANTRICS_X86_KERNELS
extern const ConeKernels kConeAvx2Kernels;
extern const ConeKernels kConeAvx512Kernels;
#endif

} // namespace vantrics::detail

#endif
