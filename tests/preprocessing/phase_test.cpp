// Phase retrieval against the filter's definition, a discrete Fourier transform written out
// here in double precision; the same bits in either order and at any thread count; the
// refusals. (python/tests/test_preprocessing.py checks it against NumPy's FFT too.)

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "../testsupport.h"
#include "preprocessing/detail/paganin.h"
#include "preprocessing/preprocessingexception.h"
#include "preprocessing/preprocessor.h"
#include "stacks.h"

namespace {

using vantrics::PhaseOptions;
using vantrics::PreprocessingException;
using vantrics::Preprocessor;
using vantrics::StackAxes;
using vantrics::test::randomStack;
using vantrics::test::sameStackBits;
using vantrics::test::Stack;
using vantrics::test::swapOrder;
namespace detail = vantrics::detail;

// Lengths are in metres and the energy in keV. The values make the filter strong: the wavelength
// is about 6.2e-11 m and the factor on |f|² about 1.75e-8 m², so at the highest column frequency,
// 2.5e5 per metre, the divisor is near 1100.
PhaseOptions someOptions(bool pad)
{
    PhaseOptions options;
    options.energyKeV = 20.0f;
    options.distance = 0.3f;
    options.pixelSize = 2e-6f;
    options.deltaOverBeta = 300.0f;
    options.pad = pad;
    return options;
}

// The definition: extend by edge values (centred), 2-D DFT, divide by 1 + π λ z (δ/β) |f|²,
// inverse DFT, cut out.
std::vector<double> referencePaganin(const std::vector<float>& projection, std::size_t rows, std::size_t columns,
                                     const PhaseOptions& options)
{
    // The lengths come from the tested code, so this reference cannot reveal a wrong one; they are
    // checked by numbers in a test of their own. For 5 x 7 they are 10 x 16 with padding and 5 x 8
    // without, so the columns grow even then.
    const std::size_t pr = detail::paganinLength(rows, options.pad, false);
    const std::size_t pc = detail::paganinLength(columns, options.pad, true);
    // The division rounds down: 7 columns in 16 start at 4, and 7 in 8 start at 0, which puts the
    // one extra column at the right edge.
    const long oy = static_cast<long>((pr - rows) / 2);
    const long ox = static_cast<long>((pc - columns) / 2);
    // The index is signed because positions before the projection are negative. With an offset of
    // 2, row 0 of the padded array gives -2 and reads row 0; positions past the end read the last
    // row or column.
    const auto clamp = [](long i, std::size_t n) {
        return static_cast<std::size_t>(std::max(0L, std::min(i, static_cast<long>(n) - 1)));
    };
    std::vector<std::complex<double>> padded(pr * pc);
    for (std::size_t y = 0; y < pr; ++y) {
        for (std::size_t x = 0; x < pc; ++x) {
            padded[y * pc + x] = projection[clamp(static_cast<long>(y) - oy, rows) * columns +
                                            clamp(static_cast<long>(x) - ox, columns)];
        }
    }
    // The constant is Planck's constant times the speed of light in keV metres, which gives the
    // wavelength in metres.
    const double lambda = 1.23984198433e-9 / options.energyKeV;
    const double a = M_PI * lambda * options.distance * options.deltaOverBeta;
    std::vector<std::complex<double>> spectrum(pr * pc);
    for (std::size_t ky = 0; ky < pr; ++ky) {
        for (std::size_t kx = 0; kx < pc; ++kx) {
            std::complex<double> sum = 0;
            for (std::size_t y = 0; y < pr; ++y) {
                for (std::size_t x = 0; x < pc; ++x) {
                    const double phase =
                        -2 * M_PI * (static_cast<double>(ky * y) / pr + static_cast<double>(kx * x) / pc);
                    sum += padded[y * pc + x] * std::polar(1.0, phase);
                }
            }
            // Indices above half the length stand for negative frequencies: of 10 rows, index 9 is
            // -1, not 9. Without the wrap the filter would damp slow variations as if they were
            // the fastest. The sign given to the middle index does not matter, as the frequency is
            // squared.
            const double fy = (ky <= pr / 2 ? double(ky) : double(ky) - double(pr)) / (pr * options.pixelSize);
            const double fx = (kx <= pc / 2 ? double(kx) : double(kx) - double(pc)) / (pc * options.pixelSize);
            spectrum[ky * pc + kx] = sum / (1.0 + a * (fx * fx + fy * fy));
        }
    }
    std::vector<double> out(rows * columns);
    for (std::size_t y = 0; y < rows; ++y) {
        for (std::size_t x = 0; x < columns; ++x) {
            std::complex<double> sum = 0;
            // The same offsets as in the padding, so that pixel (0, 0) of the result is pixel (0,
            // 0) of the projection.
            const std::size_t py = y + oy;
            const std::size_t px = x + ox;
            for (std::size_t ky = 0; ky < pr; ++ky) {
                for (std::size_t kx = 0; kx < pc; ++kx) {
                    const double phase =
                        2 * M_PI * (static_cast<double>(ky * py) / pr + static_cast<double>(kx * px) / pc);
                    sum += spectrum[ky * pc + kx] * std::polar(1.0, phase);
                }
            }
            // The forward sum carries no factor, so the whole 1 / (pr * pc) belongs here. The
            // input is real and the divisor is the same for f and -f, so the imaginary part is
            // only rounding error and can be dropped.
            out[y * columns + x] = sum.real() / static_cast<double>(pr * pc);
        }
    }
    return out;
}

// Padding asks for at least twice the length. Twice 5 is 10 and fits as it is; twice 31 is 62 = 2
// * 31, and 63 has a factor 7, so 64 is next. Twice 7 is 14, and 15 = 3 * 5 has allowed factors
// but is odd, so columns go on to 16. Without padding, 7 rows stay 7 although 7 is not an allowed
// factor.
TEST(Phase, PaddedLengthsHaveFactorsTwoThreeAndFive)
{
    EXPECT_EQ(detail::paganinLength(5, true, false), 10u);
    EXPECT_EQ(detail::paganinLength(7, true, true), 16u);
    EXPECT_EQ(detail::paganinLength(31, true, false), 64u);
    EXPECT_EQ(detail::paganinLength(1, true, true), 2u);
    EXPECT_EQ(detail::paganinLength(7, false, true), 8u);
    EXPECT_EQ(detail::paganinLength(7, false, false), 7u);
    EXPECT_NEAR(detail::wavelength(12.398419843320026), 1e-10, 1e-20);
}

TEST(Phase, FilterIsItsDefinition)
{
    for (const bool pad : {true, false}) {
        const std::size_t rows = 5;
        const std::size_t columns = 7;
        const Stack values = randomStack(columns, rows, 1, 0.3f, 1.0f, 61);
        // The filter works in place, so it gets a copy; the original values are needed below to
        // see how much it changed.
        std::vector<float> projection(values.pixels(), values.pixels() + rows * columns);
        const PhaseOptions options = someOptions(pad);
        const std::vector<double> expected = referencePaganin(projection, rows, columns, options);
        // The filter takes rows before columns, the reverse of the stack's order. Sides of 5 and 7
        // differ, so exchanging them would show.
        detail::PaganinFilter filter(rows, columns, options);
        filter.apply(projection.data());
        double spread = 0;
        for (std::size_t i = 0; i < projection.size(); ++i) {
            EXPECT_NEAR(projection[i], expected[i], 2e-6) << "pad " << pad << " at " << i;
            spread = std::max(spread, std::fabs(expected[i] - values.pixels()[i]));
        }
        EXPECT_GT(spread, 0.05); // the filter does change the projection
    }
    // A uniform projection is left as it is: the zero frequency passes unchanged.
    std::vector<float> uniform(6 * 9, 0.625f);
    // This also depends on padding with edge values: padding with zeros would put a step around
    // the projection and darken it towards its borders.
    detail::PaganinFilter(6, 9, someOptions(true)).apply(uniform.data());
    for (const float v : uniform) {
        EXPECT_NEAR(v, 0.625f, 1e-6f);
    }
}

// The filter alone, one thread, several threads and the sinogram order must agree bit for bit, so
// a projection's result may depend on neither its neighbours in the stack nor the thread that
// filters it.
TEST(Phase, SameBitsInEitherOrderAtAnyThreadCount)
{
    const Stack projections = randomStack(24, 10, 7, 0.2f, 1.0f, 62); // 7 projections of 10 x 24
    // Swapping the order twice gives a separate stack in the original order, which leaves the
    // input unfiltered for the runs that follow.
    Stack one = swapOrder(swapOrder(projections));
    Preprocessor(1).retrievePhase(one, StackAxes::Projections, someOptions(true));
    // A projection holds 10 * 24 = 240 values, so this is the one at index 3, from the middle of
    // the stack.
    std::vector<float> third(projections.pixels() + 3 * 240, projections.pixels() + 4 * 240);
    detail::PaganinFilter(10, 24, someOptions(true)).apply(third.data());
    EXPECT_TRUE(std::equal(third.begin(), third.end(), one.pixels() + 3 * 240));
    // Seven projections do not divide evenly among 2 or 4 threads, so the uneven split is covered
    // too.
    for (const unsigned threads : {2u, 4u}) {
        Stack again = swapOrder(swapOrder(projections));
        Preprocessor(threads).retrievePhase(again, StackAxes::Projections, someOptions(true));
        EXPECT_TRUE(sameStackBits(again, one));
        Stack sinograms = swapOrder(projections);
        Preprocessor(threads).retrievePhase(sinograms, StackAxes::Sinograms, someOptions(true));
        // The sinogram result is swapped back first, since the comparison is made value by value
        // in projection order.
        EXPECT_TRUE(sameStackBits(swapOrder(sinograms), one));
    }
}

// The four cases are zero, a negative number, NaN and infinity, one for each parameter. The other
// parameters stay valid, so the message must name the one that was changed.
TEST(Phase, RefusesParametersThatAreNotFiniteAndPositive)
{
    Stack block = randomStack(8, 4, 3, 0.2f, 1.0f, 63);
    const vantrics::test::ImageSnapshot before(block);
    struct Bad {
        float PhaseOptions::*field;
        float value;
        const char* name;
    };
    const Bad bads[] = {{&PhaseOptions::energyKeV, 0.0f, "energy"},
                        {&PhaseOptions::distance, -1.0f, "distance"},
                        {&PhaseOptions::pixelSize, NAN, "pixel size"},
                        {&PhaseOptions::deltaOverBeta, INFINITY, "delta/beta ratio"}};
    for (const Bad& bad : bads) {
        PhaseOptions options = someOptions(true);
        options.*bad.field = bad.value;
        vantrics::test::expectThrowWithMessage<PreprocessingException>(
            [&] { Preprocessor(2).retrievePhase(block, StackAxes::Projections, options); },
            std::string("Preprocessor::retrievePhase: the ") + bad.name + " must be finite and positive");
    }
    // A refused call must leave the block as it was, which means the parameters are checked before
    // any projection is written.
    EXPECT_EQ(vantrics::test::ImageSnapshot(block), before);
}

} // namespace
