// vantrics_iterative_accuracy: the figures of docs/iterative.rst. Reconstructs the modified
// Shepp-Logan phantom (W x W, 512 by default) from its exact analytic sinogram and prints the
// relative RMS error over the flat region (pixels at least 2 pixels from every ellipse edge,
// as the README's accuracy tables), for the cases of the page:
//
//   few-view   60 angles over [0, 180): SIRT and CGLS at their best iteration against FISTA-TV
//              and PDHG-TV after --tv-iterations iterations, for each weight of --tv, these
//              two kept in the box [0, --upper] (1 by default, the phantom's largest value);
//              SIRT in the same box for comparison
//   limited    the 240 of 360 angles over [0, 180) that lie in [0, 120): the same
//   subsets    360 angles: SIRT-200 against OS-SART of 10 subsets, pass by pass
//   poisson    360 angles, counts of 20000 in the open beam and a peak line integral of 2 (as the
//              raw-scan fixture), Poisson noise: FBP (Hann, at cut-off 1 and at the best of 0.3
//              to 1) against MLEM and OS-EM at their best iterate, as they are and after a
//              Gaussian post-smoothing of the best of a few widths
//
// All on every hardware thread (the same bits as on one). With --folder DIR it writes there,
// as .npy, the truth and each case's best slices, for docs/iterative_figures.py.
//
//   vantrics_iterative_accuracy [--size W] [--case few-view|limited|subsets|poisson|all]
//                               [--tv A,B,...] [--tv-iterations N] [--upper U] [--relaxation L]
//                               [--trace N] [--folder DIR] [--methods fista,pdhg]
//                               [--projector linear|nearest] [--support circle|square]
//                               [--data analytic|projected] [--baselines yes|no]
//
// --trace N prints the TV methods' error every N iterations; --methods runs the TV methods
// named (both by default). --projector and --support choose the pair and the unknowns of every
// method of the few-view and limited cases (the linear pair on the support circle by default).
// --data projected replaces the analytic sinogram of those cases with the pair's own forward
// projection of the sampled phantom: data the model fits exactly, to tell how much of an error
// comes from the model's mismatch with exact line integrals. --baselines no skips SIRT and
// CGLS there.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analyticsinogram.h"
#include "atomicfile.h"
#include "imagefiles.h"
#include "parallel/parallelprojectionpair.h"
#include "parallel/parallelprojector.h"
#include "parallel/parallelreconstructor.h"
#include "reconstruction/iterativemethod.h"
#include "reconstruction/filteredbackprojection.h"

namespace {

using vantrics::IterativeKind;
using vantrics::IterativeOptions;
using vantrics::test::AnalyticSinogram;
using vantrics::test::relativeRms;
using Image = vesk::base::TImage<float, 2>;

struct Setup {
    std::uint64_t width = 512;
    std::string which = "all";
    std::vector<float> weights = {0.5f, 1.0f, 2.0f};
    int tvIterations = 400;
    float relaxation = 0.4f;
    float upper = 1.0f; // the phantom's largest value
    int trace = 0;
    vantrics::ProjectorKind projector = vantrics::ProjectorKind::Linear;
    bool supportCircle = true;
    bool baselines = true;
    bool fista = true;
    bool pdhg = true;
    bool projectedData = false; // the pair's own projection of the sampled phantom, for comparison
    std::string folder;
};

struct Truth {
    Image image;
    std::vector<std::uint8_t> flat;
};

void save(const Setup& setup, const std::string& name, const Image& slice)
{
    if (setup.folder.empty()) {
        return;
    }
    vantrics::tool::ImageStack stack(slice.dims()[0], slice.dims()[1], 1, false);
    std::memcpy(stack.slice(0), slice.pixels(), slice.elementCount() * sizeof(float));
    vantrics::tool::AtomicFile file(setup.folder + "/" + name + ".npy");
    vantrics::tool::ImageFiles::write(file, stack);
    file.commit();
}

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The method of `kind` on every thread (ParallelReconstructor::iterative runs the same), into
// `slice`, which the callback then sees after each iteration.
void run(const vantrics::ParallelReconstructor& r, IterativeKind kind, const IterativeOptions& o,
         const Image& sinogram, const std::list<float>& angles, Image& slice)
{
    const vantrics::ParallelProjector projector(o.projector, r.threads());
    vantrics::IterativeMethod::create(kind, o, std::make_shared<vantrics::ParallelProjectionPair>(projector))
        ->reconstruct(sinogram, angles, slice);
}

// Runs `kind` for `iterations`, and returns the flat-region error of its best iterate (and which
// it was), keeping that slice in `best`.
double bestOf(const vantrics::ParallelReconstructor& r, IterativeKind kind, IterativeOptions o,
              const Image& sinogram, const std::list<float>& angles, const Truth& truth, Image& best, int& at,
              double* last = nullptr, int trace = 0)
{
    double lowest = 1e300;
    Image slice;
    o.callback = [&](int iteration, double) {
        const double e = relativeRms(slice, truth.image, truth.flat);
        if (trace > 0 && iteration % trace == 0) {
            std::printf("    %d: %.5f\n", iteration, e);
        }
        if (e < lowest) {
            lowest = e;
            at = iteration;
            best = Image({slice.dims()[0], slice.dims()[1]});
            std::memcpy(best.pixels(), slice.pixels(), slice.elementCount() * sizeof(float));
        }
        if (last != nullptr) {
            *last = e;
        }
        return true;
    };
    // The method itself on the parallel pair, whose callback sees the caller's slice.
    run(r, kind, o, sinogram, angles, slice);
    return lowest;
}

void regularised(const Setup& setup, const vantrics::ParallelReconstructor& r, const char* name,
                 const std::list<float>& angles, const Truth& truth)
{
    Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), setup.width, angles);
    if (setup.projectedData) {
        vantrics::ParallelProjector(setup.projector, r.threads()).project(truth.image, angles, sinogram);
    }
    std::printf("%s: %zu angles from %g to %g degrees\n", name, angles.size(), angles.front(), angles.back());
    Image best;
    int at = 0;
    double target = 0.0;
    if (setup.baselines) {
        IterativeOptions sirt;
        sirt.iterations = 1000;
        sirt.projector = setup.projector;
        sirt.supportCircle = setup.supportCircle;
        const double sirtError = bestOf(r, IterativeKind::Sirt, sirt, sinogram, angles, truth, best, at);
        std::printf("  sirt      best of 1000: %.5f at %d\n", sirtError, at);
        save(setup, std::string(name) + "_sirt", best);
        IterativeOptions cgls;
        cgls.iterations = 300;
        cgls.projector = setup.projector;
        cgls.supportCircle = setup.supportCircle;
        const double cglsError = bestOf(r, IterativeKind::Cgls, cgls, sinogram, angles, truth, best, at);
        std::printf("  cgls      best of 300:  %.5f at %d\n", cglsError, at);
        save(setup, std::string(name) + "_cgls", best);
        target = 0.5 * std::min(sirtError, cglsError);
        // For comparison only: SIRT given the same box as the TV methods below.
        sirt.nonNegative = true;
        sirt.upper = setup.upper;
        const double boxedError = bestOf(r, IterativeKind::Sirt, sirt, sinogram, angles, truth, best, at);
        std::printf("  sirt in [0, %g], best of 1000: %.5f at %d\n", static_cast<double>(setup.upper), boxedError,
                    at);
    }
    for (const float weight : setup.weights) {
        for (const IterativeKind kind : {IterativeKind::FistaTv, IterativeKind::PdhgTv}) {
            if (!(kind == IterativeKind::FistaTv ? setup.fista : setup.pdhg)) {
                continue;
            }
            IterativeOptions o;
            o.iterations = setup.tvIterations;
            o.tvWeight = weight;
            o.nonNegative = true;
            o.upper = setup.upper;
            o.projector = setup.projector;
            o.supportCircle = setup.supportCircle;
            double last = 0.0;
            const auto start = std::chrono::steady_clock::now();
            const double lowest = bestOf(r, kind, o, sinogram, angles, truth, best, at, &last, setup.trace);
            const char* label = kind == IterativeKind::FistaTv ? "fista-tv" : "pdhg-tv";
            std::printf("  %-9s tv %-5g after %d: %.5f (best %.5f at %d)", label, static_cast<double>(weight),
                        setup.tvIterations, last, lowest, at);
            if (setup.baselines) {
                std::printf(", %s half the best of sirt and cgls (%.5f)", last <= target ? "within" : "NOT within",
                            target);
            }
            std::printf("; %.1f s\n", seconds(start));
            save(setup, std::string(name) + "_" + label + "_" + std::to_string(weight).substr(0, 4), best);
        }
    }
}

void subsets(const Setup& setup, const vantrics::ParallelReconstructor& r, const Truth& truth)
{
    const std::list<float> angles = vantrics::test::evenAngles(360);
    const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), setup.width, angles);
    Image best;
    int at = 0;
    double sirt200 = 0.0;
    IterativeOptions sirt;
    sirt.iterations = 200;
    bestOf(r, IterativeKind::Sirt, sirt, sinogram, angles, truth, best, at, &sirt200);
    std::printf("subsets: 360 angles; sirt after 200 iterations: %.5f\n", sirt200);
    IterativeOptions o;
    o.subsets = 10;
    o.iterations = 40;
    o.sartRelaxation = setup.relaxation;
    std::vector<double> errors;
    Image slice;
    o.callback = [&](int, double) {
        errors.push_back(relativeRms(slice, truth.image, truth.flat));
        return true;
    };
    run(r, IterativeKind::Sart, o, sinogram, angles, slice);
    int reached = 0;
    std::printf("  os-sart, 10 subsets, relaxation %g:", static_cast<double>(setup.relaxation));
    for (std::size_t k = 0; k < errors.size(); ++k) {
        if (k < 5 || (k + 1) % 5 == 0) {
            std::printf(" %zu: %.5f", k + 1, errors[k]);
        }
        if (reached == 0 && errors[k] <= sirt200) {
            reached = static_cast<int>(k) + 1;
        }
    }
    std::printf("\n  os-sart reaches sirt-200's error after %d passes%s\n", reached,
                reached == 0 ? " (not within 40)" : "");
}

// `image` smoothed by a Gaussian of standard deviation `sigma` pixels, rows then columns, the
// kernel cut at 3 sigma and normalised, the image taken as 0 outside.
void gaussian(const Image& image, double sigma, Image& out)
{
    const std::int64_t w = static_cast<std::int64_t>(image.dims()[0]);
    const std::int64_t reach = static_cast<std::int64_t>(std::ceil(3.0 * sigma));
    std::vector<double> kernel(static_cast<std::size_t>(2 * reach + 1));
    double total = 0.0;
    for (std::int64_t d = -reach; d <= reach; ++d) {
        kernel[static_cast<std::size_t>(d + reach)] =
            std::exp(-0.5 * static_cast<double>(d * d) / (sigma * sigma));
        total += kernel[static_cast<std::size_t>(d + reach)];
    }
    std::vector<double> rows(static_cast<std::size_t>(w * w), 0.0);
    const float* in = image.pixels();
    for (std::int64_t r = 0; r < w; ++r) {
        for (std::int64_t k = 0; k < w; ++k) {
            double sum = 0.0;
            for (std::int64_t d = std::max(-reach, -k); d <= std::min(reach, w - 1 - k); ++d) {
                sum += kernel[static_cast<std::size_t>(d + reach)] * in[r * w + k + d];
            }
            rows[static_cast<std::size_t>(r * w + k)] = sum / total;
        }
    }
    out.resize({image.dims()[0], image.dims()[1]});
    for (std::int64_t r = 0; r < w; ++r) {
        for (std::int64_t k = 0; k < w; ++k) {
            double sum = 0.0;
            for (std::int64_t d = std::max(-reach, -r); d <= std::min(reach, w - 1 - r); ++d) {
                sum +=
                    kernel[static_cast<std::size_t>(d + reach)] * rows[static_cast<std::size_t>((r + d) * w + k)];
            }
            out.pixels()[r * w + k] = static_cast<float>(sum / total);
        }
    }
}

void poisson(const Setup& setup, const vantrics::ParallelReconstructor& r, const Truth& truth)
{
    const std::list<float> angles = vantrics::test::evenAngles(360);
    Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), setup.width, angles);
    float peak = 0.0f;
    for (std::uint64_t i = 0; i < sinogram.elementCount(); ++i) {
        peak = std::max(peak, sinogram.pixels()[i]);
    }
    const double flat = 20000.0;
    const double scale = 2.0 / peak; // line integrals of at most 2
    std::mt19937_64 random(27);
    for (std::uint64_t i = 0; i < sinogram.elementCount(); ++i) {
        std::poisson_distribution<long> counts(flat * std::exp(-scale * sinogram.pixels()[i]));
        const double n = std::max<long>(1, counts(random));
        sinogram.pixels()[i] = static_cast<float>(-std::log(n / flat) / scale);
    }
    std::printf("poisson: 360 angles, %g counts in the open beam, peak line integral 2\n", flat);
    // FBP with the Hann window at its default cut-off (the Nyquist frequency), and at the best of
    // a sweep of cut-offs.
    vantrics::FbpOptions hann;
    hann.filter = vantrics::FilterKind::Hann;
    Image fbp;
    r.filteredBackProjection(sinogram, angles, fbp, hann);
    const double fbpError = relativeRms(fbp, truth.image, truth.flat);
    std::printf("  fbp hann, cut-off 1:         %.5f\n", fbpError);
    save(setup, "poisson_fbp", fbp);
    double sweptError = fbpError;
    double sweptCutoff = 1.0;
    for (int tenth = 3; tenth < 10; ++tenth) {
        hann.cutoff = tenth / 10.0;
        r.filteredBackProjection(sinogram, angles, fbp, hann);
        const double e = relativeRms(fbp, truth.image, truth.flat);
        if (e < sweptError) {
            sweptError = e;
            sweptCutoff = hann.cutoff;
        }
    }
    std::printf("  fbp hann, best cut-off of 0.3 to 1: %.5f at %g\n", sweptError, sweptCutoff);
    // MLEM and OS-EM at their best iterate, as they stand and after a Gaussian post-smoothing of
    // the iterate (the best of a few widths, each iterate smoothed with each).
    const std::vector<double> widths = {0.5, 0.75, 1.0, 1.25, 1.5};
    for (const int count : {0, 10, 40}) {
        IterativeOptions o;
        o.iterations = count == 0 ? 300 : 60;
        o.subsets = count;
        Image slice;
        Image smooth;
        double lowest = 1e300;
        int at = 0;
        double smoothLowest = 1e300;
        int smoothAt = 0;
        double smoothWidth = 0.0;
        o.callback = [&](int iteration, double) {
            const double e = relativeRms(slice, truth.image, truth.flat);
            if (e < lowest) {
                lowest = e;
                at = iteration;
            }
            for (const double width : widths) {
                gaussian(slice, width, smooth);
                const double es = relativeRms(smooth, truth.image, truth.flat);
                if (es < smoothLowest) {
                    smoothLowest = es;
                    smoothAt = iteration;
                    smoothWidth = width;
                }
            }
            return true;
        };
        run(r, IterativeKind::Mlem, o, sinogram, angles, slice);
        const char* label = count == 0 ? "mlem" : "os-em";
        std::printf("  %-5s %2d subsets, best of %d: %.5f at %d, %s fbp hann; post-smoothed: %.5f at %d, "
                    "sigma %g, %s fbp hann at its best cut-off\n",
                    label, count, o.iterations, lowest, at, lowest < fbpError ? "beats" : "does NOT beat",
                    smoothLowest, smoothAt, smoothWidth, smoothLowest < sweptError ? "beats" : "does NOT beat");
    }
}

std::vector<float> numbers(const std::string& text)
{
    std::vector<float> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        out.push_back(std::stof(item));
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    Setup setup;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--size") {
            setup.width = std::stoull(value);
        } else if (option == "--case") {
            setup.which = value;
        } else if (option == "--tv") {
            setup.weights = numbers(value);
        } else if (option == "--tv-iterations") {
            setup.tvIterations = std::stoi(value);
        } else if (option == "--relaxation") {
            setup.relaxation = std::stof(value);
        } else if (option == "--trace") {
            setup.trace = std::stoi(value);
        } else if (option == "--upper") {
            setup.upper = std::stof(value);
        } else if (option == "--projector") {
            setup.projector =
                value == "nearest" ? vantrics::ProjectorKind::Nearest : vantrics::ProjectorKind::Linear;
        } else if (option == "--support") {
            setup.supportCircle = value != "square";
        } else if (option == "--methods") {
            setup.fista = value.find("fista") != std::string::npos;
            setup.pdhg = value.find("pdhg") != std::string::npos;
        } else if (option == "--data") {
            setup.projectedData = value == "projected";
        } else if (option == "--baselines") {
            setup.baselines = value != "no";
        } else if (option == "--folder") {
            setup.folder = value;
        }
    }
    const auto phantom = AnalyticSinogram::sheppLogan();
    const Truth truth{AnalyticSinogram::render(phantom, setup.width),
                      AnalyticSinogram::region(phantom, setup.width, 2.0)};
    save(setup, "truth", truth.image);
    const vantrics::ParallelReconstructor r;
    std::printf("%llu x %llu, flat-region relative RMS, %u threads\n",
                static_cast<unsigned long long>(setup.width), static_cast<unsigned long long>(setup.width),
                r.threads());
    const bool all = setup.which == "all";
    if (all || setup.which == "few-view") {
        regularised(setup, r, "few-view", vantrics::test::evenAngles(60), truth);
    }
    if (all || setup.which == "limited") {
        regularised(setup, r, "limited", vantrics::test::evenAngles(240, 0.0, 120.0), truth);
    }
    if (all || setup.which == "subsets") {
        subsets(setup, r, truth);
    }
    if (all || setup.which == "poisson") {
        poisson(setup, r, truth);
    }
    return 0;
}
