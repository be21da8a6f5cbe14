// The cone-beam Joseph walk, written once over a set of vector lanes V (conekernels.h defines
// it; conevectors_*.h hold the lane types). A group is V::kLanes neighbouring columns of one
// detector row; the walk sets each ray up, splits the group by main axis and steps the planes
// of each part, handing every sample to an action: ForwardSum gathers the taps into the rays'
// sums, BackScatter spreads the rays' values onto the taps. Both see the same taps and weights,
// computed here and nowhere else.
//
// Compiled inline into each kernel source (hence -inl.h): the source includes it inside its own
// namespace and target region, after <algorithm>, <cmath>, <cstdint>, conekernels.h and its lane
// type, so that every instruction set runs this one walk.

// The three axes' vectors of a group of rays.
template <class V>
struct Vec3 {
    typename V::F axis[3];
};

// One part of a group: the rays of one main axis, set up for stepping its planes.
template <class V>
struct Pass {
    using F = typename V::F;
    using M = typename V::M;
    int a, b, c;                       // main axis and the two across
    M lanes;                           // the rays of this part
    F sb, sc, b0, c0;                  // b = b0 + k * sb, c = c0 + k * sc
    F length;                          // L, the step length in the scan's unit
    F sourceA;                         // the source's coordinate on the main axis (cone beam)
    M forwards;                        // dir_a > 0
    bool ahead;                        // every plane of [kBegin, kEnd) is on every lane's ray
    std::int64_t kBegin, kEnd;         // the planes that may hold a counted sample
    std::int64_t innerBegin, innerEnd; // planes where every lane's four taps lie inside the box
};

// The planes [kBegin, kEnd) that may hold a counted sample of some lane of the pass, from a
// double-precision bound widened by two planes; the samples' own tests decide which count.
template <class V>
void boundPlanes(Pass<V>& pass, const ConeBox& box, bool parallel)
{
    alignas(64) float sb[V::kLanes], sc[V::kLanes], b0[V::kLanes], c0[V::kLanes], sa[V::kLanes];
    V::store(sb, pass.sb);
    V::store(sc, pass.sc);
    V::store(b0, pass.b0);
    V::store(c0, pass.c0);
    V::store(sa, pass.sourceA);
    const unsigned lanes = V::bits(pass.lanes);
    const unsigned forwards = V::bits(pass.forwards);
    double first = static_cast<double>(box.hi[pass.a]);
    double last = static_cast<double>(box.lo[pass.a]) - 1.0;
    // Every tap inside where the coordinate lies in [lo, hi - 1): with a margin of a hundredth
    // of a voxel and a plane at each end for the rounding of the walk's float coordinates.
    double innerFirst = static_cast<double>(box.lo[pass.a]) + 1.0;
    double innerLast = static_cast<double>(box.hi[pass.a]) - 2.0;
    const auto inner = [&](double start, double slope, int axis) {
        const double reach = std::fabs(start) + std::fabs(slope) * static_cast<double>(box.hi[pass.a]) +
                             static_cast<double>(box.hi[axis]);
        const double margin = 0.01 + 1e-6 * reach;
        const double low = static_cast<double>(box.lo[axis]) + margin;
        const double high = static_cast<double>(box.hi[axis]) - 1.0 - margin;
        if (slope == 0.0 || low > high) {
            if (low > high || start < low || start > high) {
                innerLast = innerFirst - 1.0;
            }
            return;
        }
        const double t1 = (low - start) / slope;
        const double t2 = (high - start) / slope;
        innerFirst = std::max(innerFirst, std::ceil(std::min(t1, t2)) + 1.0);
        innerLast = std::min(innerLast, std::floor(std::max(t1, t2)) - 1.0);
    };
    for (int lane = 0; lane < V::kLanes; ++lane) {
        if (((lanes >> lane) & 1u) == 0) {
            continue;
        }
        inner(b0[lane], sb[lane], pass.b);
        inner(c0[lane], sc[lane], pass.c);
        double from = static_cast<double>(box.lo[pass.a]);
        double to = static_cast<double>(box.hi[pass.a]) - 1.0;
        // The taps across reach the box where the coordinate lies in [lo - 1, hi).
        const auto across = [&](double start, double slope, int axis) {
            const double low = static_cast<double>(box.lo[axis]) - 2.0;
            const double high = static_cast<double>(box.hi[axis]) + 1.0;
            if (slope == 0.0) {
                if (start < low || start > high) {
                    to = from - 1.0;
                }
                return;
            }
            const double t1 = (low - start) / slope;
            const double t2 = (high - start) / slope;
            from = std::max(from, std::floor(std::min(t1, t2)) - 2.0);
            to = std::min(to, std::ceil(std::max(t1, t2)) + 2.0);
        };
        across(b0[lane], sb[lane], pass.b);
        across(c0[lane], sc[lane], pass.c);
        if (!parallel) {
            if (((forwards >> lane) & 1u) != 0) {
                from = std::max(from, std::floor(static_cast<double>(sa[lane])) - 1.0);
            } else {
                to = std::min(to, std::ceil(static_cast<double>(sa[lane])) + 1.0);
            }
        }
        if (from <= to) {
            first = std::min(first, from);
            last = std::max(last, to);
        }
    }
    pass.kBegin = static_cast<std::int64_t>(first);
    pass.kEnd = static_cast<std::int64_t>(last) + 1;
    // The test k >= source_a (k <= source_a) is monotonic in k: where it holds at the first
    // (last) plane for every lane, it holds at every plane.
    pass.ahead = parallel;
    if (!parallel && pass.kBegin < pass.kEnd) {
        pass.ahead = true;
        for (int lane = 0; lane < V::kLanes; ++lane) {
            if (((lanes >> lane) & 1u) != 0) {
                const bool onward = ((forwards >> lane) & 1u) != 0;
                pass.ahead = pass.ahead && (onward ? static_cast<float>(pass.kBegin) >= sa[lane]
                                                   : static_cast<float>(pass.kEnd - 1) <= sa[lane]);
            }
        }
    }
    pass.innerBegin = std::min(pass.kEnd, std::max(pass.kBegin, static_cast<std::int64_t>(innerFirst)));
    pass.innerEnd = std::max(pass.innerBegin, std::min(pass.kEnd, static_cast<std::int64_t>(innerLast) + 1));
}

// One sample of every lane of a pass at plane k: its taps, weights and what counts.
template <class V>
struct Sample {
    using F = typename V::F;
    using I = typename V::I;
    using M = typename V::M;
    I ib, ic;             // the first tap across
    typename V::O at;     // its offset in the plane
    F w00, w10, w01, w11; // (ib, ic) (ib + 1, ic) (ib, ic + 1) (ib + 1, ic + 1)
    M t00, t10, t01, t11; // the taps inside the box
    M counts;             // the lanes whose sample counts
};

// The lanes whose index lies in [lo, hi).
template <class V>
typename V::M inside(typename V::I index, std::int32_t lo, std::int32_t hi)
{
    return V::andm(V::gei(index, V::seti(lo)), V::lti(index, V::seti(hi)));
}

// With `inner`, k lies in [innerBegin, innerEnd): every tap is inside and only the ray's own
// extent decides what counts (the masks the general case would compute are all set).
template <class V>
Sample<V> sampleAt(const Pass<V>& pass, const ConeBox& box, [[maybe_unused]] bool parallel, std::int64_t k,
                   const std::int64_t* stride, bool inner)
{
    using F = typename V::F;
    using M = typename V::M;
    const F kf = V::set(static_cast<float>(k));
    // Far outside the box the coordinate is clamped, which moves no tap inside.
    const F bLow = V::set(static_cast<float>(box.lo[pass.b] - 2));
    const F bHigh = V::set(static_cast<float>(box.hi[pass.b] + 1));
    const F cLow = V::set(static_cast<float>(box.lo[pass.c] - 2));
    const F cHigh = V::set(static_cast<float>(box.hi[pass.c] + 1));
    const F bRay = V::add(pass.b0, V::mul(kf, pass.sb));
    const F cRay = V::add(pass.c0, V::mul(kf, pass.sc));
    // Inside the box the clamp changes nothing.
    const F b = inner ? bRay : V::min(V::max(bRay, bLow), bHigh);
    const F c = inner ? cRay : V::min(V::max(cRay, cLow), cHigh);
    const F fb = V::floor(b);
    const F fc = V::floor(c);
    const F one = V::set(1.0f);
    const F wb1 = V::sub(b, fb);
    const F wb0 = V::sub(one, wb1);
    const F wc1 = V::sub(c, fc);
    const F wc0 = V::sub(one, wc1);
    Sample<V> s;
    s.ib = V::toInt(fb);
    s.ic = V::toInt(fc);
    s.w00 = V::mul(wb0, wc0);
    s.w10 = V::mul(wb1, wc0);
    s.w01 = V::mul(wb0, wc1);
    s.w11 = V::mul(wb1, wc1);
    s.at = V::offsets(s.ib, s.ic, stride[pass.b], stride[pass.c]);
    M onRay = pass.lanes;
    if (!pass.ahead) {
        const M ahead = V::orm(V::andm(pass.forwards, V::ge(kf, pass.sourceA)),
                               V::andnot(pass.forwards, V::le(kf, pass.sourceA)));
        onRay = V::andm(onRay, ahead);
    }
    if (inner) {
        s.counts = onRay;
        s.t00 = s.t10 = s.t01 = s.t11 = onRay;
        return s;
    }
    const M b0in = inside<V>(s.ib, box.lo[pass.b], box.hi[pass.b]);
    const M b1in = inside<V>(V::addi(s.ib, V::seti(1)), box.lo[pass.b], box.hi[pass.b]);
    const M c0in = inside<V>(s.ic, box.lo[pass.c], box.hi[pass.c]);
    const M c1in = inside<V>(V::addi(s.ic, V::seti(1)), box.lo[pass.c], box.hi[pass.c]);
    s.t00 = V::andm(b0in, c0in);
    s.t10 = V::andm(b1in, c0in);
    s.t01 = V::andm(b0in, c1in);
    s.t11 = V::andm(b1in, c1in);
    s.counts = V::andm(onRay, V::andm(V::orm(b0in, b1in), V::orm(c0in, c1in)));
    return s;
}

// The rays of columns [column, column + V::kLanes) of `row` in `view` (columns past the
// detector's end take no part), split by main axis. `part` is called with each part's Pass in
// the order x, y, z; with `inOrder` a group whose rays differ in main axis is walked ray by ray
// instead, so that an action that writes shared voxels meets the rays in column order.
template <class V, class Part>
void walkGroup(const ConeSetup& setup, const ConeViewSetup& view, std::int32_t row, std::int32_t column,
               const ConeBox& box, bool inOrder, Part&& part)
{
    using F = typename V::F;
    using M = typename V::M;
    const F k = V::add(V::set(static_cast<float>(column)), V::iota());
    const F r = V::set(static_cast<float>(row));
    Vec3<V> p, dir;
    for (int axis = 0; axis < 3; ++axis) {
        p.axis[axis] = V::add(V::add(V::set(view.pixel0[axis]), V::mul(k, V::set(view.du[axis]))),
                              V::mul(r, V::set(view.dv[axis])));
        dir.axis[axis] =
            setup.parallel ? V::set(view.source[axis]) : V::sub(p.axis[axis], V::set(view.source[axis]));
    }
    const F ax = V::abs(dir.axis[0]);
    const F ay = V::abs(dir.axis[1]);
    const F az = V::abs(dir.axis[2]);
    const M valid = V::firstLanes(std::min<std::int32_t>(V::kLanes, setup.columns - column));
    const M isX = V::andm(V::ge(ax, ay), V::ge(ax, az));
    const M isY = V::andnot(isX, V::ge(ay, az));
    const M isZ = V::andnot(V::orm(isX, isY), valid);
    const M byAxis[3] = {V::andm(isX, valid), V::andm(isY, valid), isZ};
    const F one = V::set(1.0f);
    const F voxel = V::set(setup.voxelSize);
    const auto run = [&](int a, M lanes) {
        Pass<V> pass;
        pass.a = a;
        pass.b = a == 0 ? 1 : 0;
        pass.c = a == 2 ? 1 : 2;
        pass.lanes = lanes;
        pass.sb = V::div(dir.axis[pass.b], dir.axis[a]);
        pass.sc = V::div(dir.axis[pass.c], dir.axis[a]);
        pass.b0 = V::sub(p.axis[pass.b], V::mul(p.axis[a], pass.sb));
        pass.c0 = V::sub(p.axis[pass.c], V::mul(p.axis[a], pass.sc));
        pass.length =
            V::mul(voxel, V::sqrt(V::add(V::add(one, V::mul(pass.sb, pass.sb)), V::mul(pass.sc, pass.sc))));
        pass.sourceA = V::set(view.source[a]);
        pass.forwards = V::gt(dir.axis[a], V::set(0.0f));
        boundPlanes<V>(pass, box, setup.parallel);
        part(pass);
    };
    const unsigned all = V::bits(valid);
    const bool mixed = V::bits(byAxis[0]) != all && V::bits(byAxis[1]) != all && V::bits(byAxis[2]) != all;
    if (inOrder && mixed) {
        for (int lane = 0; lane < V::kLanes; ++lane) {
            for (int a = 0; a < 3; ++a) {
                if (((V::bits(byAxis[a]) >> lane) & 1u) != 0) {
                    run(a, V::laneMask(1u << lane));
                }
            }
        }
        return;
    }
    for (int a = 0; a < 3; ++a) {
        if (V::any(byAxis[a])) {
            run(a, byAxis[a]);
        }
    }
}

// Forward: the counted samples' values summed in increasing k, times L.
template <class V>
void forwardRay(const ConeSetup& setup, const float* volume, const ConeBox& box, const Pass<V>& pass, float* out)
{
    using F = typename V::F;
    F sum = V::set(0.0f);
    const std::int64_t sb = setup.stride[pass.b];
    const std::int64_t sc = setup.stride[pass.c];
    const auto step = [&](std::int64_t k, bool inner) {
        const Sample<V> s = sampleAt<V>(pass, box, setup.parallel, k, setup.stride, inner);
        if (!V::any(s.counts)) {
            return;
        }
        const float* plane = volume + k * setup.stride[pass.a];
        const F v00 = V::gather(plane, s.at, 0, s.t00);
        const F v10 = V::gather(plane, s.at, sb, s.t10);
        const F v01 = V::gather(plane, s.at, sc, s.t01);
        const F v11 = V::gather(plane, s.at, sb + sc, s.t11);
        const F value =
            V::add(V::add(V::add(V::mul(v00, s.w00), V::mul(v10, s.w10)), V::mul(v01, s.w01)), V::mul(v11, s.w11));
        sum = V::select(s.counts, V::add(sum, value), sum);
    };
    std::int64_t k = pass.kBegin;
    for (; k < pass.innerBegin; ++k) {
        step(k, false);
    }
    for (; k < pass.innerEnd; ++k) {
        step(k, true);
    }
    for (; k < pass.kEnd; ++k) {
        step(k, false);
    }
    V::storeMasked(out, V::mul(sum, pass.length), pass.lanes);
}

// Back: each counted sample's (value * L) * w added to its taps inside, lane by lane in order.
template <class V>
void backRay(const ConeSetup& setup, const float* in, std::int32_t lanes, const ConeBox& box, const Pass<V>& pass,
             float* volume)
{
    using F = typename V::F;
    const F q = V::mul(V::loadFirst(in, lanes), pass.length);
    const std::int64_t sb = setup.stride[pass.b];
    const std::int64_t sc = setup.stride[pass.c];
    const std::int64_t delta[4] = {0, sb, sc, sb + sc};
    alignas(64) float w[4][V::kLanes];
    alignas(64) std::int64_t at[V::kLanes];
    const auto step = [&](std::int64_t k, bool inner) {
        const Sample<V> s = sampleAt<V>(pass, box, setup.parallel, k, setup.stride, inner);
        unsigned counts = V::bits(s.counts);
        if (counts == 0) {
            return;
        }
        V::store(w[0], V::mul(q, s.w00));
        V::store(w[1], V::mul(q, s.w10));
        V::store(w[2], V::mul(q, s.w01));
        V::store(w[3], V::mul(q, s.w11));
        V::storeOffsets(at, s.at);
        float* plane = volume + k * setup.stride[pass.a];
        if (inner) {
            for (; counts != 0; counts &= counts - 1) {
                const int lane = __builtin_ctz(counts);
                float* voxel = plane + at[lane];
                voxel[0] = voxel[0] + w[0][lane];
                voxel[sb] = voxel[sb] + w[1][lane];
                voxel[sc] = voxel[sc] + w[2][lane];
                voxel[sb + sc] = voxel[sb + sc] + w[3][lane];
            }
            return;
        }
        const unsigned taps[4] = {V::bits(s.t00), V::bits(s.t10), V::bits(s.t01), V::bits(s.t11)};
        for (; counts != 0; counts &= counts - 1) {
            const int lane = __builtin_ctz(counts);
            for (int t = 0; t < 4; ++t) {
                if (((taps[t] >> lane) & 1u) != 0) {
                    float* voxel = plane + at[lane] + delta[t];
                    *voxel = *voxel + w[t][lane];
                }
            }
        }
    };
    std::int64_t k = pass.kBegin;
    for (; k < pass.innerBegin; ++k) {
        step(k, false);
    }
    for (; k < pass.innerEnd; ++k) {
        step(k, true);
    }
    for (; k < pass.kEnd; ++k) {
        step(k, false);
    }
}

// Rows [rowBegin, rowEnd) of views [viewBegin, viewEnd).
template <class V>
void forwardViews(const ConeSetup& setup, const float* volume, const ConeBox& box, std::int64_t viewBegin,
                  std::int64_t viewEnd, std::int32_t rowBegin, std::int32_t rowEnd, float* projections)
{
    const std::int64_t pixels = static_cast<std::int64_t>(setup.columns) * setup.rows;
    for (std::int64_t i = viewBegin; i < viewEnd; ++i) {
        const ConeViewSetup& view = setup.views[static_cast<std::size_t>(i)];
        for (std::int32_t row = rowBegin; row < rowEnd; ++row) {
            float* out = projections + i * pixels + static_cast<std::int64_t>(row) * setup.columns;
            for (std::int32_t column = 0; column < setup.columns; column += V::kLanes) {
                walkGroup<V>(setup, view, row, column, box, false,
                             [&](const Pass<V>& pass) { forwardRay<V>(setup, volume, box, pass, out + column); });
            }
        }
    }
}

template <class V>
void backViews(const ConeSetup& setup, const float* projections, const ConeBox& box, float* volume)
{
    const std::int64_t pixels = static_cast<std::int64_t>(setup.columns) * setup.rows;
    for (std::size_t i = 0; i < setup.views.size(); ++i) {
        const ConeViewSetup& view = setup.views[i];
        for (std::int32_t row = 0; row < setup.rows; ++row) {
            const float* in = projections + static_cast<std::int64_t>(i) * pixels +
                              static_cast<std::int64_t>(row) * setup.columns;
            for (std::int32_t column = 0; column < setup.columns; column += V::kLanes) {
                const std::int32_t lanes = std::min<std::int32_t>(V::kLanes, setup.columns - column);
                walkGroup<V>(setup, view, row, column, box, true, [&](const Pass<V>& pass) {
                    backRay<V>(setup, in + column, lanes, box, pass, volume);
                });
            }
        }
    }
}
