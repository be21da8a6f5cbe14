// The weights with which a sample reads its pixels and a back walk adds to them: the one
// definition every path uses. Compiled inline wherever a `Lanes` is defined (hence -inl.h):
// raywalk.h includes it with the one-lane arithmetic of the reference walk, and each vector
// kernel source, through groupwalk-inl.h, with its own vector arithmetic inside its target
// region. Every operation is the one written, rounded on its own, in the order written, on
// every path; so the bits are the same everywhere, and a change made here is made for all.
//
// A sample of `taps` pixels reads pixel i = index (the truncation of its crossing z) and, for
// two taps, pixel i + 1 as well:
//   - one tap: the sample is pixel i, and the back walk adds the value to it;
//   - two taps: with fraction = z - i, the sample is ((b - a) * fraction) + a for pixels a and b,
//     and the back walk adds value * (1 - fraction) to the lower pixel and value * fraction to
//     the upper one. These are the weights the forward's sample gives a unit pixel:
//     ((0 - 1) * fraction) + 1 is 1 - fraction and ((1 - 0) * fraction) + 0 is the fraction,
//     each exactly as rounded, so the back walk is the forward's exact transpose.

// The sample of step z from its pixels: `b` is read only for two taps.
template <int taps>
inline typename Lanes::Floats sampleTaps(const typename Lanes::Floats& a, const typename Lanes::Floats& b,
                                         const typename Lanes::Floats& z,
                                         const typename Lanes::Ints& index) noexcept
{
    if constexpr (taps == 2) {
        const typename Lanes::Floats fraction = Lanes::sub(z, Lanes::toFloats(index));
        return Lanes::add(Lanes::mul(Lanes::sub(b, a), fraction), a);
    } else {
        static_cast<void>(b);
        static_cast<void>(z);
        static_cast<void>(index);
        return a;
    }
}

// What a back walk adds to the pixels of step z for `value`: `lower` to pixel index, and for two
// taps `upper` to the pixel above it (one tap: both are the value).
template <int taps>
inline void scatterWeights(const typename Lanes::Floats& value, const typename Lanes::Floats& z,
                           const typename Lanes::Ints& index, typename Lanes::Floats& lower,
                           typename Lanes::Floats& upper) noexcept
{
    if constexpr (taps == 2) {
        const typename Lanes::Floats fraction = Lanes::sub(z, Lanes::toFloats(index));
        lower = Lanes::mul(value, Lanes::sub(Lanes::broadcast(1.0f), fraction));
        upper = Lanes::mul(value, fraction);
    } else {
        static_cast<void>(z);
        static_cast<void>(index);
        lower = value;
        upper = value;
    }
}
