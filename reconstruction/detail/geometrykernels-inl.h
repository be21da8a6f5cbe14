// The pixel-driven back projection of geometrykernels.h, written once for every path: each
// path's source defines VANTRICS_GEOMETRY_TARGET (its target attribute, or nothing) and an
// operations type V (lanes, the float and integer vectors and their element-wise operations),
// and includes this inside an unnamed namespace, so that each path has its own copy, built for
// its instruction set alone. The steps are geometrykernels.h's, operation for operation; a row's
// pixels left over after the last whole vector go through ScalarOps, the reference's own
// operations, which round each step exactly as a vector lane does.
//
// V provides: lanes; types F (floats) and I (integers); splat, load, store, add, sub, mul, div,
// floor (towards minus infinity), abs, min and max (x86's: min(a, b) = a < b ? a : b,
// max(a, b) = a > b ? a : b), greater (a mask), select(mask, a, b) (a where the mask is set),
// truncate (float to integer, for whole-numbered floats), addInt (integer plus a constant) and
// gather(row, i, first, end) (row[i] for i in [first, end), else 0, reading nothing outside).

#ifndef VANTRICS_GEOMETRY_TARGET
#error "define VANTRICS_GEOMETRY_TARGET before including geometrykernels-inl.h"
#endif

struct ScalarOps {
    static constexpr std::int32_t lanes = 1;
    using F = float;
    using I = std::int32_t;
    using M = bool;
    static F splat(float v) noexcept { return v; }
    static F load(const float* p) noexcept { return *p; }
    static void store(float* p, F v) noexcept { *p = v; }
    static F add(F a, F b) noexcept { return a + b; }
    static F sub(F a, F b) noexcept { return a - b; }
    static F mul(F a, F b) noexcept { return a * b; }
    static F div(F a, F b) noexcept { return a / b; }
    static F floor(F a) noexcept { return __builtin_floorf(a); }
    static F abs(F a) noexcept { return __builtin_fabsf(a); }
    static F min(F a, F b) noexcept { return a < b ? a : b; }
    static F max(F a, F b) noexcept { return a > b ? a : b; }
    static M greater(F a, F b) noexcept { return a > b; }
    static F select(M m, F a, F b) noexcept { return m ? a : b; }
    static I truncate(F a) noexcept { return static_cast<I>(a); }
    static I addInt(I a, std::int32_t b) noexcept { return a + b; }
    static F gather(const float* row, I i, std::int32_t first, std::int32_t end) noexcept
    {
        return (i >= first && i < end) ? row[i] : 0.0f;
    }
};

// atan(z): reduced to |z| <= tan(pi / 8) by atan(z) = pi / 2 - atan(1 / z) (|z| > tan(3 pi / 8))
// and pi / 4 + atan((z - 1) / (z + 1)) (between), then z + z^3 P(z^2), P of degree 3 fitted in
// double by least squares over the reduced range (error below 3e-8 there). Both reductions are
// computed and one selected, as the vector lanes must.
template <class V>
VANTRICS_GEOMETRY_TARGET inline typename V::F atanOf(typename V::F z) noexcept
{
    using F = typename V::F;
    const F a = V::abs(z);
    const auto large = V::greater(a, V::splat(2.41421356f));
    const auto middle = V::greater(a, V::splat(0.414213562f));
    const F inverted = V::div(V::splat(-1.0f), a);
    const F turned = V::div(V::sub(a, V::splat(1.0f)), V::add(a, V::splat(1.0f)));
    const F r = V::select(large, inverted, V::select(middle, turned, a));
    const F base =
        V::select(large, V::splat(1.57079633f), V::select(middle, V::splat(0.785398163f), V::splat(0.0f)));
    const F r2 = V::mul(r, r);
    F p = V::splat(0.0788236856f);
    p = V::add(V::mul(p, r2), V::splat(-0.138170898f));
    p = V::add(V::mul(p, r2), V::splat(0.199710339f));
    p = V::add(V::mul(p, r2), V::splat(-0.333327264f));
    const F magnitude = V::add(base, V::add(V::mul(V::mul(p, r2), r), r));
    return V::select(V::greater(V::splat(0.0f), z), V::sub(V::splat(0.0f), magnitude), magnitude);
}

// One row of the filtered rows read at sample coordinates d.
template <class V>
VANTRICS_GEOMETRY_TARGET inline typename V::F readRow(const float* row, std::int32_t first, std::int32_t end,
                                                      typename V::F d) noexcept
{
    using F = typename V::F;
    const F clamped =
        V::min(V::max(d, V::splat(static_cast<float>(first - 2))), V::splat(static_cast<float>(end + 1)));
    const F lower = V::floor(clamped);
    const F f = V::sub(clamped, lower);
    const auto i = V::truncate(lower);
    const F a = V::gather(row, i, first, end);
    const F b = V::gather(row, V::addInt(i, 1), first, end);
    return V::add(V::mul(V::sub(b, a), f), a);
}

// What pixels (x, one y) take from one angle's row.
template <class V, RayFamily family>
VANTRICS_GEOMETRY_TARGET inline typename V::F term(const GeometryRows& g, const float* row, float c, float s,
                                                   float yc, float ys, typename V::F x) noexcept
{
    using F = typename V::F;
    const F t = V::add(V::mul(x, V::splat(c)), V::splat(ys));
    if constexpr (family == RayFamily::Parallel) {
        const F d = V::add(V::mul(t, V::splat(g.scale)), V::splat(g.centre));
        return readRow<V>(row, g.first, g.end, d);
    } else {
        const F l = V::add(V::sub(V::splat(yc), V::mul(x, V::splat(s))), V::splat(g.sourceToAxis));
        if constexpr (family == RayFamily::FanFlat) {
            const F v = V::div(V::splat(1.0f), l);
            const F q = V::mul(V::splat(g.sourceToAxis), v);
            const F d = V::add(V::mul(V::mul(t, v), V::splat(g.scale)), V::splat(g.centre));
            return V::mul(V::mul(q, q), readRow<V>(row, g.first, g.end, d));
        } else {
            const F angle = atanOf<V>(V::div(t, l));
            const F w = V::div(V::splat(g.sourceSquared), V::add(V::mul(t, t), V::mul(l, l)));
            const F d = V::add(V::mul(angle, V::splat(g.scale)), V::splat(g.centre));
            return V::mul(w, readRow<V>(row, g.first, g.end, d));
        }
    }
}

// Rows of the slice that one pass over the angles updates: a few thousand pixels, which stay
// in the first-level cache while the angles' rows stream past.
inline std::int32_t geometryTileRows(std::int32_t columns) noexcept
{
    const std::int32_t rows = columns > 0 ? 4096 / columns : 1;
    return rows < 1 ? 1 : rows;
}

template <class V, RayFamily family>
VANTRICS_GEOMETRY_TARGET void backprojectFamily(const GeometryRows& g, const GeometryPixels& pixels, float* slice,
                                                std::int32_t rowBegin, std::int32_t rowEnd) noexcept
{
    const std::int32_t columns = pixels.columns;
    const std::int32_t tileRows = geometryTileRows(columns);
    for (std::int32_t tile = rowBegin; tile < rowEnd; tile += tileRows) {
        const std::int32_t tileEnd = rowEnd < tile + tileRows ? rowEnd : tile + tileRows;
        for (std::int32_t i = 0; i < g.count; ++i) {
            const float* row = g.rows + static_cast<std::size_t>(i) * g.rowStride;
            const float c = g.cosines[i];
            const float s = g.sines[i];
            for (std::int32_t r = tile; r < tileEnd; ++r) {
                const float y = pixels.ys[r];
                const float yc = y * c;
                const float ys = y * s;
                float* out = slice + static_cast<std::size_t>(r) * static_cast<std::size_t>(columns);
                std::int32_t k = 0;
                for (; k + V::lanes <= columns; k += V::lanes) {
                    const auto value = term<V, family>(g, row, c, s, yc, ys, V::load(pixels.xs + k));
                    V::store(out + k, V::add(V::load(out + k), value));
                }
                for (; k < columns; ++k) {
                    out[k] = out[k] + term<ScalarOps, family>(g, row, c, s, yc, ys, pixels.xs[k]);
                }
            }
        }
    }
}

template <class V>
VANTRICS_GEOMETRY_TARGET void backprojectAll(const GeometryRows& g, const GeometryPixels& pixels, float* slice,
                                             std::int32_t rowBegin, std::int32_t rowEnd) noexcept
{
    switch (g.family) {
    case RayFamily::Parallel:
        backprojectFamily<V, RayFamily::Parallel>(g, pixels, slice, rowBegin, rowEnd);
        return;
    case RayFamily::FanFlat:
        backprojectFamily<V, RayFamily::FanFlat>(g, pixels, slice, rowBegin, rowEnd);
        return;
    case RayFamily::FanArc:
        backprojectFamily<V, RayFamily::FanArc>(g, pixels, slice, rowBegin, rowEnd);
        return;
    }
}
