// vantrics-reconstruct on Data Exchange scans, run as a user runs it: the synthetic scan of
// counts in, slices out, scored against the truth and against a careful hand-made chain;
// and the refusals, each one line on standard error with no output left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analyticsinogram.h"
#include "atomicfile.h"
#include "readslices.h"
#include "referencechain.h"
#include "slicefiles.h"
#include "syntheticscan.h"
#include "testfiles.h"
#include "toolprocess.h"

namespace {

using vantrics::test::readSlices;
using vantrics::test::ReferenceChain;
using vantrics::test::SyntheticScan;
using vantrics::test::SyntheticScanOptions;
using vantrics::tool::test::runTool;
using vantrics::tool::test::ScratchFolder;
using vantrics::tool::test::ToolResult;
using Image = vesk::base::TImage<float, 2>;

bool sameBits(const std::vector<Image>& a, const std::vector<Image>& b, std::size_t first = 0)
{
    if (first + a.size() > b.size()) {
        return false;
    }
    for (std::size_t s = 0; s < a.size(); ++s) {
        const std::uint64_t pixels = a[s].dims()[0] * a[s].dims()[1];
        if (b[first + s].dims()[0] * b[first + s].dims()[1] != pixels ||
            std::memcmp(a[s].pixels(), b[first + s].pixels(), pixels * sizeof(float)) != 0) {
            return false;
        }
    }
    return true;
}

void expectOneLineRefusal(const ToolResult& run, const std::string& message)
{
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("vantrics-reconstruct: error: ", 0), 0u) << run.err;
}

// Line integrals of the phantom in the projections layout, as a float HDF5 file, with its
// axis 1.5 bins off in every row.
void writeLineIntegrals(const std::string& path, std::uint64_t rows)
{
    SyntheticScanOptions o;
    o.columns = 48;
    o.rows = rows;
    o.angles = 60;
    const SyntheticScan scan(o);
    const std::list<float> angles = vantrics::test::evenAngles(o.angles);
    vantrics::tool::AtomicFile file(path);
    const vantrics::tool::StreamShape shape{o.columns, o.angles, rows, true};
    const auto writer = vantrics::tool::SliceFiles::createWriter(file, shape, vantrics::tool::Axes::Projections,
                                                                 "/exchange/data", {});
    Image sinogram({o.columns, o.angles});
    for (std::uint64_t r = 0; r < rows; ++r) {
        std::uint64_t a = 0;
        for (const float angle : angles) {
            for (std::uint64_t b = 0; b < o.columns; ++b) {
                sinogram.pixels()[a * o.columns + b] = static_cast<float>(
                    scan.lineIntegral(angle * 3.14159265358979323846 / 180.0, r, static_cast<double>(b) + 2.0));
            }
            ++a;
        }
        writer->write(r, sinogram.pixels());
    }
    writer->finish();
    file.commit();
}

TEST(RawScanTool, ReconstructsARangeOfRowsAsTheWholeStackDoes)
{
    const ScratchFolder folder;
    writeLineIntegrals(folder.file("lines.h5"), 6);
    const ToolResult whole =
        runTool({"--input", "lines.h5", "--output", "all.h5", "--threads", "3"}, folder.path());
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::vector<Image> all = readSlices(folder.file("all.h5"));
    ASSERT_EQ(all.size(), 6u);
    struct Case {
        const char* rows;
        std::size_t first;
        std::size_t count;
    };
    for (const Case& c : {Case{"2:5", 2, 3}, Case{":2", 0, 2}, Case{"4:", 4, 2}, Case{"5:6", 5, 1}}) {
        SCOPED_TRACE(c.rows);
        const ToolResult part = runTool(
            {"--input", "lines.h5", "--output", "part.h5", "--threads", "3", "--rows", c.rows}, folder.path());
        ASSERT_EQ(part.status, 0) << part.err;
        const std::vector<Image> slices = readSlices(folder.file("part.h5"));
        EXPECT_EQ(slices.size(), c.count);
        EXPECT_TRUE(sameBits(slices, all, c.first));
    }
}

TEST(RawScanTool, FindsTheAxisPerSliceOrOnceForTheStack)
{
    const ScratchFolder folder;
    writeLineIntegrals(folder.file("lines.h5"), 5);
    // The axis lies 1.5 bins off (bin b of the file sees the ray of bin b + 2 of a scan whose
    // axis is 3.5 bins off).
    const ToolResult slice = runTool(
        {"--input", "lines.h5", "--output", "slice.h5", "--center", "auto", "--threads", "4"}, folder.path());
    ASSERT_EQ(slice.status, 0) << slice.err;
    int lines = 0;
    for (std::size_t at = slice.out.find("slice "); at != std::string::npos;
         at = slice.out.find("\nslice ", at + 1)) {
        unsigned s = 0;
        unsigned n = 0;
        double offset = 0.0;
        ASSERT_EQ(std::sscanf(slice.out.c_str() + at + (at == 0 ? 0 : 1), "slice %u of %u: centre found at %lf",
                              &s, &n, &offset),
                  3)
            << slice.out;
        EXPECT_EQ(s, static_cast<unsigned>(lines + 1));
        EXPECT_EQ(n, 5u);
        EXPECT_NEAR(offset, 1.5, 0.2) << slice.out;
        ++lines;
    }
    EXPECT_EQ(lines, 5) << slice.out;

    const ToolResult stack = runTool({"--input", "lines.h5", "--output", "stack.h5", "--centre", "auto",
                                      "--centre-per", "stack", "--threads", "4"},
                                     folder.path());
    ASSERT_EQ(stack.status, 0) << stack.err;
    const std::size_t found = stack.out.find("centre offset ");
    ASSERT_NE(found, std::string::npos) << stack.out;
    double offset = 0.0;
    ASSERT_EQ(std::sscanf(stack.out.c_str() + found, "centre offset %lf (found for the stack)", &offset), 1);
    EXPECT_NEAR(offset, 1.5, 0.2);
    EXPECT_EQ(stack.out.find("slice 1 of"), std::string::npos) << stack.out;
    // The stack's slices are those of the offset it prints (to a millionth of a bin), as
    // --centre gives them.
    const ToolResult given = runTool(
        {"--input", "lines.h5", "--output", "given.h5", "--centre", std::to_string(offset), "--threads", "4"},
        folder.path());
    ASSERT_EQ(given.status, 0) << given.err;
    const std::vector<Image> a = readSlices(folder.file("stack.h5"));
    const std::vector<Image> b = readSlices(folder.file("given.h5"));
    ASSERT_EQ(a.size(), 5u);
    ASSERT_EQ(b.size(), 5u);
    for (std::size_t s = 0; s < a.size(); ++s) {
        float largest = 0.0f;
        float difference = 0.0f;
        for (std::uint64_t i = 0; i < a[s].dims()[0] * a[s].dims()[1]; ++i) {
            largest = std::max(largest, std::fabs(b[s].pixels()[i]));
            difference = std::max(difference, std::fabs(a[s].pixels()[i] - b[s].pixels()[i]));
        }
        EXPECT_LT(difference, 1e-4f * largest) << s;
    }
}

// The synthetic scan of the tests: small enough for every CI run, large enough for its
// errors to tell the steps apart.
SyntheticScanOptions smallScan()
{
    SyntheticScanOptions o;
    o.columns = 96;
    o.rows = 4;
    o.angles = 180;
    return o;
}

bool allFinite(const Image& image)
{
    const float* p = image.pixels();
    return std::all_of(p, p + image.dims()[0] * image.dims()[1], [](float v) { return std::isfinite(v); });
}

// The default command on a scan of counts: every step of the chain and the centre found, within
// 3 % of the flat-region error of a careful hand-made chain at the true axis (the target allows
// 10 %; the tool comes within 1 %). Leaving one step out breaks the bound: the normalisation
// (over 100 x the reference's error), the -log (22 x), the axis (6.7 x at offset 0), the dead
// pixels' repair (over 100 x), the outliers' on the scan with zingers (3 x), and the non-finite
// values' repair together with the dead pixels' on the scan with NaN and inf (the dead pixels'
// repair mends non-finite values too, so either alone keeps the slices finite).
TEST(RawScanTool, DefaultCommandMatchesACarefulHandMadeChain)
{
    const ScratchFolder folder;
    const SyntheticScanOptions clean = smallScan();
    SyntheticScan(clean).write(folder.file("clean.h5"));
    const ReferenceChain reference(folder.file("clean.h5"));
    const SyntheticScan scan(clean);
    struct Variant {
        const char* name;
        bool SyntheticScanOptions::*flag;
    };
    const Variant variants[] = {
        {"counts", nullptr},
        {"theta in radians", &SyntheticScanOptions::radians},
        {"NaN and inf counts", &SyntheticScanOptions::nonFinite},
        {"zingers", &SyntheticScanOptions::zingers},
    };
    std::vector<Image> degrees;
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        SyntheticScanOptions o = clean;
        if (v.flag != nullptr) {
            o.*(v.flag) = true;
        }
        SyntheticScan(o).write(folder.file("scan.h5"));
        const ToolResult run =
            runTool({"--input", "scan.h5", "--output", "slices.h5", "--threads", "3"}, folder.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("slice 4 of 4: centre found at +3."), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(
                      "preprocessed 4 detector rows: counts normalised by the median of 6 flats and of 4 darks"),
                  std::string::npos)
            << run.out;
        const std::vector<Image> slices = readSlices(folder.file("slices.h5"));
        ASSERT_EQ(slices.size(), clean.rows);
        if (v.flag == nullptr) {
            degrees = slices;
        } else if (v.flag == &SyntheticScanOptions::radians) {
            // The same angles, so the same slices, bit for bit.
            EXPECT_TRUE(sameBits(slices, degrees));
        }
        for (std::uint64_t row = 0; row < clean.rows; ++row) {
            SCOPED_TRACE(row);
            ASSERT_TRUE(allFinite(slices[row]));
            const Image truth = scan.truth(row);
            const std::vector<std::uint8_t> region = scan.flatRegion(row);
            const double tool = vantrics::test::relativeRms(slices[row], truth, region);
            const double careful =
                vantrics::test::relativeRms(reference.slice(row, clean.axisOffset), truth, region);
            EXPECT_LT(tool, 1.03 * careful) << tool << " against " << careful;
        }
    }
}

// Stripe removal on the scan whose columns drift and on the same scan without the drift (the
// same noise): the ring artefact is the difference of their slices. The combined method (the
// large-stripe normalisation, then the wavelet-Fourier filter over two levels) leaves at most
// 30 % of it and the flat-region error of the scan without stripes within 3 % of what it was;
// without --stripes the whole ring stays (see docs/rawscans.rst for every method's figures).
TEST(RawScanTool, StripeRemovalTakesMostOfTheRingAndLeavesTheRest)
{
    const ScratchFolder folder;
    SyntheticScanOptions o;
    o.columns = 256;
    o.rows = 2;
    o.angles = 360;
    SyntheticScan(o).write(folder.file("drift.h5"));
    o.drift = false;
    SyntheticScan(o).write(folder.file("clean.h5"));
    const SyntheticScan scan(o);
    const auto reconstruct = [&](const char* input, const std::vector<std::string>& stripes) {
        std::vector<std::string> args{"--input", input, "--output", "out.h5", "--centre", "3.5"};
        args.insert(args.end(), stripes.begin(), stripes.end());
        const ToolResult run = runTool(args, folder.path());
        EXPECT_EQ(run.status, 0) << run.err;
        return readSlices(folder.file("out.h5"));
    };
    // RMS of a - b over the slices' circles, over the truth's there; and the flat-region error.
    const auto ring = [&](const std::vector<Image>& a, const std::vector<Image>& b) {
        double difference = 0.0;
        double norm = 0.0;
        for (std::uint64_t row = 0; row < o.rows; ++row) {
            const Image truth = scan.truth(row);
            const std::vector<std::uint8_t> circle = scan.flatRegion(row, 0.0);
            for (std::size_t i = 0; i < circle.size(); ++i) {
                if (circle[i] != 0) {
                    const double d = static_cast<double>(a[row].pixels()[i]) - b[row].pixels()[i];
                    difference += d * d;
                    norm += static_cast<double>(truth.pixels()[i]) * truth.pixels()[i];
                }
            }
        }
        return std::sqrt(difference / norm);
    };
    const auto error = [&](const std::vector<Image>& slices) {
        double worst = 0.0;
        for (std::uint64_t row = 0; row < o.rows; ++row) {
            worst =
                std::max(worst, vantrics::test::relativeRms(slices[row], scan.truth(row), scan.flatRegion(row)));
        }
        return worst;
    };
    const std::vector<Image> driftNone = reconstruct("drift.h5", {});
    const std::vector<Image> cleanNone = reconstruct("clean.h5", {});
    const std::vector<std::string> combined{"--stripes", "combined"};
    const std::vector<Image> driftRemoved = reconstruct("drift.h5", combined);
    const std::vector<Image> cleanRemoved = reconstruct("clean.h5", combined);
    ASSERT_EQ(driftNone.size(), 2u);
    ASSERT_EQ(cleanRemoved.size(), 2u);
    const double artefact = ring(driftNone, cleanNone);
    EXPECT_GT(artefact, 0.005); // the drift makes rings worth removing
    EXPECT_LT(ring(driftRemoved, cleanRemoved), 0.30 * artefact);
    EXPECT_LT(error(cleanRemoved), 1.03 * error(cleanNone));
}

// Phase retrieval, a low-pass filter of each projection: the slices' pixel-to-pixel noise in
// the flat region falls to well under half of what it is without it.
TEST(RawScanTool, PhaseRetrievalSmoothsEveryProjection)
{
    const ScratchFolder folder;
    const SyntheticScanOptions o = smallScan();
    SyntheticScan(o).write(folder.file("scan.h5"));
    const SyntheticScan scan(o);
    const auto roughness = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args{"--input", "scan.h5", "--output", "slices.h5", "--centre", "3.5"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ToolResult run = runTool(args, folder.path());
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<Image> slices = readSlices(folder.file("slices.h5"));
        EXPECT_EQ(slices.size(), o.rows);
        double sum = 0.0;
        std::uint64_t n = 0;
        for (std::uint64_t row = 0; row < slices.size(); ++row) {
            EXPECT_TRUE(allFinite(slices[row]));
            const std::vector<std::uint8_t> region = scan.flatRegion(row, 3.0);
            for (std::uint64_t i = 0; i + 1 < region.size(); ++i) {
                if (region[i] != 0 && region[i + 1] != 0) {
                    const double d = static_cast<double>(slices[row].pixels()[i + 1]) - slices[row].pixels()[i];
                    sum += d * d;
                    ++n;
                }
            }
        }
        return std::sqrt(sum / static_cast<double>(n));
    };
    const double plain = roughness({});
    const double phase = roughness({"--phase", "paganin", "--phase-energy", "20", "--phase-distance", "0.1",
                                    "--phase-pixel-size", "1e-6", "--phase-delta-beta", "1"});
    EXPECT_LT(phase, 0.5 * plain) << phase << " against " << plain;
}

// Memory is bounded by the blocks and slices in flight, not by the scan: 16 and 400 detector
// rows of 128 bins at 200 angles (the longer one's counts are 39 MiB as floats) on 2 threads.
// A 2 GiB scan is measured by hand (docs/rawscans.rst).
TEST(RawScanTool, PeakMemoryDoesNotGrowWithTheScan)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine make the resident size meaningless";
#endif
    const ScratchFolder folder;
    SyntheticScanOptions o;
    o.columns = 128;
    o.angles = 200;
    long peak[2] = {};
    int run = 0;
    for (const std::uint64_t rows : {16u, 400u}) {
        o.rows = rows;
        SyntheticScan(o).write(folder.file("scan.h5"));
        const ToolResult result = runTool(
            {"--input", "scan.h5", "--output", "slices.h5", "--threads", "2", "--centre", "3.5"}, folder.path());
        ASSERT_EQ(result.status, 0) << result.err;
        peak[run++] = result.peakKilobytes;
    }
    EXPECT_LT(peak[1] - peak[0], 8 * 1024) << "from " << peak[0] << " KiB to " << peak[1] << " KiB";
}

// A scan cut short mid-stack: one line, and the slices written before from the whole file
// are still there, as they were; nothing is left of an output that did not exist.
TEST(RawScanTool, ScanTruncatedMidStackKeepsTheOldOutput)
{
    const ScratchFolder folder;
    SyntheticScan(smallScan()).write(folder.file("scan.h5"));
    const ToolResult whole = runTool({"--input", "scan.h5", "--output", "slices.h5"}, folder.path());
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string before = vantrics::tool::test::readBytes(folder.file("slices.h5"));
    const std::string scan = vantrics::tool::test::readBytes(folder.file("scan.h5"));
    // The projections come first in the file: 60 % of it ends within them.
    vantrics::tool::test::writeBytes(folder.file("scan.h5"), scan.substr(0, scan.size() * 6 / 10));
    for (const char* output : {"slices.h5", "new.h5"}) {
        SCOPED_TRACE(output);
        const ToolResult cut = runTool({"--input", "scan.h5", "--output", output}, folder.path());
        expectOneLineRefusal(cut, "scan.h5");
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"scan.h5", "slices.h5"}));
        EXPECT_EQ(vantrics::tool::test::readBytes(folder.file("slices.h5")), before);
    }
}

TEST(RawScanTool, RefusesWithOneLineAndNoOutput)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"integer counts without flats",
         {"--input", "counts.h5"},
         "holds integer counts and no flats ('/exchange/data_white') to normalise them; give --line-integrals"},
        {"flats beside sinograms",
         {"--input", "scan.h5", "--input-axes", "sinograms"},
         "read with projections (angle x row x column), not sinograms"},
        {"rows without a colon", {"--rows", "3"}, "--rows must be FIRST:END"},
        {"rows of text", {"--rows", "a:b"}, "--rows must be FIRST:END"},
        {"negative rows", {"--rows", "-1:2"}, "--rows must be FIRST:END"},
        {"empty rows", {"--rows", "3:3"}, "--rows 3:3 holds no row"},
        {"rows beyond the stack", {"--rows", "2:9"}, "--rows 2:9 lies beyond the 4 rows of the input"},
        {"first row beyond the stack", {"--rows", "4:"}, "--rows 4: lies beyond the 4 rows of the input"},
        {"centre per what", {"--centre", "auto", "--centre-per", "row"}, "--centre-per must be slice or stack"},
        {"unknown stripe method",
         {"--input", "scan.h5", "--stripes", "fourier"},
         "--stripes must be none, sorting, large-stripes, wavelet-fourier or combined, not 'fourier'"},
        {"even stripe filter", {"--input", "scan.h5", "--stripes", "sorting", "--stripe-size", "4"}, "odd"},
        {"unknown phase method", {"--input", "scan.h5", "--phase", "fresnel"}, "--phase must be none or paganin"},
        {"phase without its parameters",
         {"--input", "scan.h5", "--phase", "paganin", "--phase-energy", "20"},
         "--phase paganin needs --phase-energy, --phase-distance, --phase-pixel-size and --phase-delta-beta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchFolder folder;
        writeLineIntegrals(folder.file("lines.h5"), 4);
        SyntheticScanOptions small;
        small.columns = 32;
        small.angles = 20;
        SyntheticScan(small).write(folder.file("scan.h5"));
        SyntheticScanOptions counts = small;
        counts.writeFlats = false;
        SyntheticScan(counts).write(folder.file("counts.h5"));
        const std::vector<std::string> before = folder.entries();
        std::vector<std::string> args = c.args;
        if (std::find(args.begin(), args.end(), "--input") == args.end()) {
            args.insert(args.begin(), {"--input", "lines.h5"});
        }
        args.insert(args.end(), {"--output", "out.h5"});
        expectOneLineRefusal(runTool(args, folder.path()), c.message);
        EXPECT_EQ(folder.entries(), before);
    }
    // What the refusal names lets the counts through, as line integrals.
    const ScratchFolder folder;
    SyntheticScanOptions counts;
    counts.columns = 32;
    counts.rows = 2;
    counts.angles = 20;
    counts.writeFlats = false;
    SyntheticScan(counts).write(folder.file("counts.h5"));
    const ToolResult run =
        runTool({"--input", "counts.h5", "--output", "out.h5", "--line-integrals"}, folder.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readSlices(folder.file("out.h5")).size(), 2u);
}

} // namespace
