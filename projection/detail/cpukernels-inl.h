// The walks of one instruction set as dispatch takes them, and its table (CpuKernels in
// walkkernels.h). Compiled inline into each kernel source (hence -inl.h): the source includes it
// inside its own namespace, after groupwalk-inl.h and backwalk-inl.h and outside its target
// region, so that every source builds its table the same way from its own walks.

// AngleWalk, AnglesWalk and AnglesBackWalk (raywalk.h), with the gather indices that fit.
template <class Sampler>
void walkOne(const float* slice, std::int32_t width, const AngleGeometry& geometry, float* row)
{
    walkAngleLanes<Sampler>(slice, width, geometry, row, wideIndices(GatherIndices::fitting, width));
}

template <class Sampler>
void walkSeveral(const float* slice, std::int32_t width, const AngleGeometry* geometries, std::int32_t count,
                 float* rows)
{
    walkAnglesLanes<Sampler>(slice, width, geometries, count, rows, wideIndices(GatherIndices::fitting, width));
}

template <class Sampler>
void walkBack(const float* const* rows, const AngleGeometry* geometries, std::int32_t count, std::int32_t width,
              float* slice, const BackBand& band)
{
    backWalkAnglesLanes<Sampler>(rows, geometries, count, width, slice, band);
}

template <class Sampler>
void walkStaged(const float* const* rows, const AngleGeometry* geometries, std::int32_t count, std::int32_t width,
                float* slice, bool clear, const RowGate& gate)
{
    backWalkStagedLanes<Sampler>(rows, geometries, count, width, slice, clear, gate);
}

// This instruction set's table; the source's k...Kernels is a copy of it.
constexpr CpuKernels kKernels = {
    &walkOne<NearestSampler>,    &walkOne<LinearSampler>,    &walkSeveral<NearestSampler>,
    &walkSeveral<LinearSampler>, &walkBack<NearestSampler>,  &walkBack<LinearSampler>,
    &walkStaged<NearestSampler>, &walkStaged<LinearSampler>, &carryLanesOf,
};
