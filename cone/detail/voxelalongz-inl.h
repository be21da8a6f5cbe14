// The voxel-driven back projection along z (voxelMapsAlongZ: every circular scan), written once
// for the AVX2 and AVX-512 sources: kLanes voxels along z at a time, their samples on one pair of
// detector columns with one weight for the whole column of voxels. Included by each source
// inside its anonymous namespace, after its lane count kLanes, its Constants, termsAlongZ and
// the lane type `Lanes` (splat, add, mul, load, store of kLanes floats, each one instruction
// with the target attribute VANTRICS_VOXEL_TARGET), so that both give the same IEEE operations
// in the same order.

VANTRICS_VOXEL_TARGET void alongZ(const VoxelProjections& projections, float* volume, std::int64_t sizeX,
                                  std::int64_t sizeY, const VoxelBox& box, const Constants& k) noexcept
{
    using Floats = Lanes::Floats;
    const std::int32_t nx = box.x1 - box.x0;
    const std::int32_t ny = box.y1 - box.y0;
    const std::int32_t nz = box.z1 - box.z0;
    const std::int32_t groups = (nz + kLanes - 1) / kLanes;
    const std::int32_t depth = groups * kLanes;
    // The box along z: voxel (x, y, z) at local[((x - x0) * ny + (y - y0)) * depth + (z - z0)].
    thread_local std::vector<float> buffer;
    buffer.resize(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(depth));
    float* local = buffer.data();
    for (std::int32_t x = 0; x < nx; ++x) {
        for (std::int32_t y = 0; y < ny; ++y) {
            float* column = local + (static_cast<std::size_t>(x) * ny + y) * depth;
            for (std::int32_t z = 0; z < nz; ++z) {
                column[z] = volume[((box.z0 + z) * sizeY + box.y0 + y) * sizeX + box.x0 + x];
            }
        }
    }
    const std::int32_t pitch = voxelColumnPitch(projections.rows);
    for (std::int32_t i = 0; i < projections.count; ++i) {
        const float* pixels = projections.pixels + static_cast<std::size_t>(i) * projections.stride;
        const VoxelMap& map = projections.maps[i];
        const Floats m12 = Lanes::splat(map.m[1][2]);
        const Floats m13 = Lanes::splat(map.m[1][3]);
        const bool rising = map.m[1][2] > 0.0f;
        for (std::int32_t x = 0; x < nx; ++x) {
            const auto fx = static_cast<float>(box.x0 + x);
            const float cx = map.m[0][0] * fx;
            const Floats rx = Lanes::splat(map.m[1][0] * fx);
            const float dx = map.m[2][0] * fx;
            for (std::int32_t y = 0; y < ny; ++y) {
                const auto fy = static_cast<float>(box.y0 + y);
                // (M02 * Z) + M03 is M03 for every Z (voxelMapsAlongZ): one column and one
                // weight for the whole column of voxels.
                const float nc = cx + ((map.m[0][1] * fy) + map.m[0][3]);
                const float d = dx + ((map.m[2][1] * fy) + map.m[2][3]);
                const float q = 1.0f / d;
                const float column = nc * q;
                float* sums = local + (static_cast<std::size_t>(x) * ny + y) * depth;
                if (!(d > 0.0f && column >= -1.0f && column < static_cast<float>(projections.columns))) {
                    // Every term is +0, which a sum of -0 still feels.
                    for (std::int32_t g = 0; g < groups; ++g) {
                        Lanes::store(sums + g * kLanes, Lanes::add(Lanes::load(sums + g * kLanes), k.zero));
                    }
                    continue;
                }
                const float c = __builtin_floorf(column);
                const Floats fc = Lanes::splat(column - c);
                const Floats weight = Lanes::splat(projections.distanceWeight ? q * q : 1.0f);
                const Floats qs = Lanes::splat(q);
                const Floats ry = Lanes::splat(map.m[1][1] * fy);
                const float* left = pixels + (static_cast<std::int32_t>(c) + 1) * pitch;
                for (std::int32_t g = 0; g < groups; ++g) {
                    const Floats zs =
                        Lanes::add(Lanes::splat(static_cast<float>(box.z0 + g * kLanes)), k.laneOffsets);
                    const Floats nr = Lanes::add(rx, Lanes::add(ry, Lanes::add(Lanes::mul(m12, zs), m13)));
                    const Floats sum = Lanes::add(Lanes::load(sums + g * kLanes),
                                                  termsAlongZ(left, pitch, rising, nr, qs, fc, weight, k));
                    Lanes::store(sums + g * kLanes, sum);
                }
            }
        }
    }
    for (std::int32_t x = 0; x < nx; ++x) {
        for (std::int32_t y = 0; y < ny; ++y) {
            const float* column = local + (static_cast<std::size_t>(x) * ny + y) * depth;
            for (std::int32_t z = 0; z < nz; ++z) {
                volume[((box.z0 + z) * sizeY + box.y0 + y) * sizeX + box.x0 + x] = column[z];
            }
        }
    }
}
