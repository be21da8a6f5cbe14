/*
 * Builds a reproducible raw scan of an ellipsoid phantom and writes it to HDF5. The constructor
 * fixes the phantom and the positions of all detector defects; write then computes each projection
 * from lineIntegral, applies gain, dark level and noise, and stores one image at a time. truth and
 * flatRegion evaluate the same ellipsoids in the slice plane, so they describe the object that the
 * projections saw. Random values are functions of seed, stream and position rather than of a
 * running generator, so neither thread count nor call order changes the file.
 */
#include "syntheticscan.h"

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace vantrics::test {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The noise streams: each image kind draws from its own.
enum Stream : std::uint64_t { kData = 1, kFlat = 2, kDark = 3, kPixelGain = 4, kDarkLevel = 5 };

// The arithmetic is meant to wrap modulo 2^64. Every step can be inverted, so different inputs
// always give different outputs.
std::uint64_t mix(std::uint64_t x)
{
    // The finaliser of splitmix64.
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// A uniform number in (0, 1), fixed by the seed, the stream, the position and the draw.
double uniform(std::uint64_t seed, std::uint64_t stream, std::uint64_t position, std::uint64_t draw)
{
    // The stream number sits in the top byte, clear of any seed below 2^56. Nesting the calls
    // makes the result depend on the order of position and draw, so swapping the two gives another
    // number.
    const std::uint64_t bits = mix(mix(mix(seed ^ (stream << 56)) ^ position) ^ draw);
    // The shift keeps 53 bits, as many as a double holds exactly, and the divisor is 2^53. The
    // added half keeps the result above 0, so the logarithm in normal stays finite.
    return (static_cast<double>(bits >> 11) + 0.5) / 9007199254740992.0;
}

// Box-Muller transform of two uniforms into one standard normal value. It uses draws 0 and 1;
// poisson takes draw 2 for its small means.
double normal(std::uint64_t seed, std::uint64_t stream, std::uint64_t position)
{
    const double u1 = uniform(seed, stream, position, 0);
    const double u2 = uniform(seed, stream, position, 1);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

// A Poisson count of mean `mean` for one position of one stream.
double poisson(double mean, std::uint64_t seed, std::uint64_t stream, std::uint64_t position)
{
    if (mean <= 0.0) {
        return 0.0;
    }
    double count = 0.0;
    if (mean > 100.0) {
        const double z = normal(seed, stream, position);
        // The last 0.5 turns floor into rounding to nearest. For mean 400 and z = 2 the sum is 400
        // + 40 + 0.5 + 0.5, giving a count of 441.
        count = std::floor(mean + std::sqrt(mean) * z + (z * z - 1.0) / 6.0 + 0.5);
    } else {
        const double u = uniform(seed, stream, position, 2);
        double p = std::exp(-mean);
        double sum = p;
        // Adds up the probabilities of 0, 1, 2 and so on until they reach u. For mean 2 and u =
        // 0.5 the sums are 0.135, 0.406 and 0.677, so the count is 2. The test on p ends the loop
        // if rounding leaves the sum just short of u and the terms have run down to zero.
        while (u > sum && p > 0.0) {
            count += 1.0;
            p *= mean / count;
            sum += p;
        }
    }
    // The clamp keeps the count within uint16, to which write casts it.
    return std::clamp(count, 0.0, 65535.0);
}

// A repeatable choice from low up to but not including high. high must be greater than low, or the
// remainder is taken by zero or by a wrapped difference.
std::uint64_t pick(std::uint64_t seed, std::uint64_t salt, std::uint64_t low, std::uint64_t high)
{
    return low + mix(seed * 1000003ull + salt) % (high - low);
}

// Runs body(i) for i in [0, count) on every hardware thread, when each i is worth it (`work`
// values in all); on the calling thread otherwise.
template <class Body>
void parallelFor(std::uint64_t count, std::uint64_t work, const Body& body)
{
    // Below 2^18 values the work stays on the calling thread. hardware_concurrency may return 0
    // when it is unknown, hence the lower bound of 1.
    const std::uint64_t workers =
        work < (std::uint64_t{1} << 18) ? 1 : std::max(1u, std::min(std::thread::hardware_concurrency(), 32u));
    if (workers == 1) {
        for (std::uint64_t i = 0; i < count; ++i) {
            body(i);
        }
        return;
    }
    std::vector<std::thread> threads;
    for (std::uint64_t w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            // Each worker strides through its own indices: with 4 workers, worker 1 takes 1, 5, 9
            // and so on. No index is shared, so body needs no lock as long as different i write to
            // different places. It must not throw, because an exception leaving a std::thread ends
            // the program.
            for (std::uint64_t i = w; i < count; i += workers) {
                body(i);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

// Sole owner of one HDF5 handle, closed at the end of its scope. Locals are destroyed in reverse
// order, so datasets and groups declared after the file close before it.
class H5 {
public:
    explicit H5(hid_t id, const char* what) : id_(id)
    {
        // A constructor that throws gets no destructor call, so an invalid id never reaches the
        // switch below.
        if (id < 0) {
            throw std::runtime_error(std::string("synthetic scan: HDF5 failed to ") + what);
        }
    }
    ~H5()
    {
        // HDF5 has a separate close function for each kind of object, so the kind is asked of the
        // library instead of being stored. Whatever is not listed is closed as a property list.
        switch (H5Iget_type(id_)) {
        case H5I_FILE:
            H5Fclose(id_);
            break;
        case H5I_GROUP:
            H5Gclose(id_);
            break;
        case H5I_DATASET:
            H5Dclose(id_);
            break;
        case H5I_DATASPACE:
            H5Sclose(id_);
            break;
        case H5I_ATTR:
            H5Aclose(id_);
            break;
        case H5I_DATATYPE:
            H5Tclose(id_);
            break;
        default:
            H5Pclose(id_);
        }
    }
    H5(const H5&) = delete;
    H5& operator=(const H5&) = delete;
    hid_t get() const { return id_; }

private:
    hid_t id_;
};

void check(herr_t status, const char* what)
{
    if (status < 0) {
        throw std::runtime_error(std::string("synthetic scan: HDF5 failed to ") + what);
    }
}

// A dataset of `count` images of rows x columns; `fill(i, values)` gives image i.
template <class T, class Fill>
void writeImages(hid_t group, const char* name, hid_t type, std::uint64_t count, std::uint64_t rows,
                 std::uint64_t columns, const Fill& fill)
{
    // T must be the C++ type that matches `type`, which describes both the stored values and the
    // buffer in memory.
    const hsize_t dims[3] = {count, rows, columns};
    const H5 space(H5Screate_simple(3, dims, nullptr), "make a dataspace");
    const H5 data(H5Dcreate2(group, name, type, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                  "create a dataset");
    const hsize_t one[3] = {1, rows, columns};
    const H5 memory(H5Screate_simple(3, one, nullptr), "make a dataspace");
    // One buffer serves all the images, so memory use does not grow with count. It still holds the
    // previous image when fill is called, so fill has to set every value.
    std::vector<T> values(rows * columns);
    for (std::uint64_t i = 0; i < count; ++i) {
        fill(i, values);
        const hsize_t start[3] = {i, 0, 0};
        // Selects image i in the file's dataspace, replacing the previous selection. The memory
        // dataspace is a single image and stays fully selected.
        check(H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, one, nullptr), "select");
        check(H5Dwrite(data.get(), type, memory.get(), space.get(), H5P_DEFAULT, values.data()), "write");
    }
}

} // namespace

SyntheticScan::SyntheticScan(const SyntheticScanOptions& options) : options_(options)
{
    // These minimums also keep the ranges given to pick below from being empty: with 16 columns
    // the narrowest column range is 4 to 12.
    if (options.columns < 16 || options.columns % 2 != 0 || options.rows < 1 || options.angles < 2 ||
        options.flats < 1 || options.darks < 1) {
        throw std::invalid_argument("synthetic scan: at least 16 columns (even), 1 row, 2 angles, 1 flat, 1 dark");
    }
    // The phantom in units of the half-width across (x, y) and the half-height along z, so
    // that every detector row crosses the body; its densities scaled to the peak line integral.
    const double h = static_cast<double>(options.columns / 2);
    // At least 1, so that a single row, which lies at z = 0, still gets ellipsoids of a usable
    // height.
    const double hz = std::max(1.0, static_cast<double>(options.rows) / 2.0);
    // Along y through the centre the body contributes 1.8 h and its softer inside takes away about
    // 0.49 h, which leaves about 1.3 h. Dividing by that brings the central ray close to
    // peakLineIntegral.
    const double mu = options.peakLineIntegral / (1.3 * h);
    struct Unit {
        double density, x, y, z, sx, sy, sz, angle;
    };
    // Densities add where the shapes overlap, so the inside of the body has 1.0 - 0.3 = 0.7 and
    // the cavity within it 0.5, before scaling by mu.
    const Unit units[] = {
        {1.0, 0.0, 0.0, 0.0, 0.72, 0.9, 1.5, 0.0},      // the body
        {-0.3, 0.0, -0.02, 0.0, 0.64, 0.82, 1.45, 0.0}, // its softer inside
        {0.4, 0.25, 0.1, 0.2, 0.12, 0.28, 0.8, 0.3},    // two dense lobes
        {0.4, -0.25, 0.15, -0.1, 0.16, 0.3, 0.9, -0.3},
        {0.25, 0.0, 0.45, 0.0, 0.15, 0.12, 0.6, 0.0},  // a dense blob
        {-0.2, 0.0, -0.4, 0.3, 0.1, 0.1, 1.2, 0.0},    // a cavity along the axis
        {0.3, 0.1, -0.55, -0.2, 0.06, 0.05, 1.0, 0.5}, // a small insert
    };
    for (const Unit& u : units) {
        // The order of the values must follow the members of Ellipsoid. The angle is not scaled,
        // and its cosine and sine are stored for lineIntegral, which runs once for every value of
        // a projection.
        ellipsoids_.push_back({u.density * mu, u.x * h, u.y * h, u.z * hz, u.sx * h, u.sy * h, u.sz * hz, u.angle,
                               std::cos(u.angle), std::sin(u.angle)});
    }

    const std::uint64_t w = options.columns;
    if (options.deadPixels) {
        // One dead pixel in each detector row, in the object's shadow.
        for (std::uint64_t r = 0; r < options.rows; ++r) {
            dead_.push_back({r, pick(options.seed, 100 + r, w / 4, 3 * w / 4)});
        }
    }
    if (options.drift) {
        // For 96 columns these are 32, 54 and 72. gain pairs them with its drift factors by their
        // place in this list.
        drifting_ = {w / 2 - w / 6, w / 2 + w / 16, w / 2 + w / 4};
    }
    if (options.nonFinite) {
        const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
        for (std::uint64_t r = 0; r < options.rows; ++r) {
            for (std::uint64_t k = 0; k < 4; ++k) {
                // Gives each row two NaN, one +inf and one -inf, kept an eighth of the width away
                // from both edges.
                nonFinite_.push_back({pick(options.seed, 200 + 8 * r + k, 0, options.angles), r,
                                      pick(options.seed, 300 + 8 * r + k, w / 8, w - w / 8), values[k]});
            }
        }
    }
    if (options.zingers) {
        for (std::uint64_t r = 0; r < options.rows; ++r) {
            for (std::uint64_t k = 0; k < 8; ++k) {
                zingers_.push_back({pick(options.seed, 400 + 8 * r + k, 0, options.angles), r,
                                    pick(options.seed, 500 + 8 * r + k, w / 4, w - w / 4), 0.0f});
            }
        }
    }
}

bool SyntheticScan::isDead(std::uint64_t row, std::uint64_t column) const
{
    return std::any_of(dead_.begin(), dead_.end(),
                       [&](const DetectorPixel& d) { return d.row == row && d.column == column; });
}

// A factor without units that write multiplies by flatCounts. Profile and pixel gain are the same
// for flats and scan and so cancel in a flat-field division, while the drift applies to the scan
// alone and does not.
double SyntheticScan::gain(std::uint64_t row, std::uint64_t column, bool scan) const
{
    const double w = static_cast<double>(options_.columns);
    const double c = (static_cast<double>(column) + 0.5) / w - 0.5;
    // A beam brighter in the middle, and pixels whose gains differ by a few per cent.
    const double profile = 0.8 + 0.3 * std::exp(-c * c / 0.18);
    const double pixel =
        1.0 + 0.03 * (uniform(options_.seed, kPixelGain, row * options_.columns + column, 0) - 0.5);
    double value = profile * pixel;
    if (scan) {
        const auto found = std::find(drifting_.begin(), drifting_.end(), column);
        if (found != drifting_.end()) {
            const double drift[] = {0.015, -0.012, 0.02};
            // The drifting columns get 1.015, 0.988 and 1.02 in list order. The first therefore
            // shifts its line integrals by -ln(1.015), about -0.015, at every angle.
            value *= 1.0 + drift[(found - drifting_.begin()) % 3];
        }
    }
    return value;
}

double SyntheticScan::lineIntegral(double theta, std::uint64_t row, double bin) const
{
    // Signed distance of the ray from the rotation axis. With 96 columns and an offset of 3.5, bin
    // 51.5 gives p = 0.
    const double p = bin - static_cast<double>(options_.columns / 2) - options_.axisOffset;
    const double z = static_cast<double>(row) - static_cast<double>(options_.rows / 2);
    const double ct = std::cos(theta);
    const double st = std::sin(theta);
    // The ray p (cos, sin, 0) + t (-sin, cos, 0).
    double sum = 0.0;
    for (const Ellipsoid& e : ellipsoids_) {
        const double ca = e.cosAngle;
        const double sa = e.sinAngle;
        // The point of the ray nearest the axis, relative to the ellipsoid's centre. It and the
        // ray's direction are then turned into the ellipsoid's own axes, where its equation has no
        // cross term.
        const double wx0 = p * ct - e.centreX;
        const double wy0 = p * st - e.centreY;
        const double wz = z - e.centreZ;
        const double wx = wx0 * ca + wy0 * sa;
        const double wy = -wx0 * sa + wy0 * ca;
        const double dx = -st * ca + ct * sa;
        const double dy = st * sa + ct * ca;
        // Putting the ray into the ellipsoid's equation gives a t^2 + 2 b t + c = 0. The direction
        // has unit length, so the distance between the roots, 2 sqrt(b^2 - a c) / a, is the chord
        // in pixels.
        const double a = dx * dx / (e.semiX * e.semiX) + dy * dy / (e.semiY * e.semiY);
        const double b = wx * dx / (e.semiX * e.semiX) + wy * dy / (e.semiY * e.semiY);
        const double c =
            wx * wx / (e.semiX * e.semiX) + wy * wy / (e.semiY * e.semiY) + wz * wz / (e.semiZ * e.semiZ) - 1.0;
        const double disc = b * b - a * c;
        // A ray that misses or only touches adds nothing. For a sphere of radius 10 passed at
        // distance 6, a = 0.01, b = 0 and c = -0.64, so the chord is 2 * 0.08 / 0.01 = 16.
        if (disc > 0.0) {
            sum += e.density * 2.0 * std::sqrt(disc) / a;
        }
    }
    return sum;
}

// Tests each pixel centre against each ellipsoid, with the surface counted as inside. An edge
// pixel therefore takes the full value of one side, not an average over its area. The axis offset
// plays no part, because the slice is centred on the rotation axis.
vesk::base::TImage<float, 2> SyntheticScan::truth(std::uint64_t row) const
{
    const std::uint64_t w = options_.columns;
    const double half = static_cast<double>(w / 2);
    const double z = static_cast<double>(row) - static_cast<double>(options_.rows / 2);
    vesk::base::TImage<float, 2> image({w, w});
    for (std::uint64_t r = 0; r < w; ++r) {
        for (std::uint64_t k = 0; k < w; ++k) {
            const double x = static_cast<double>(k) - half;
            const double y = static_cast<double>(r) - half;
            double value = 0.0;
            for (const Ellipsoid& e : ellipsoids_) {
                const double ca = std::cos(e.angle);
                const double sa = std::sin(e.angle);
                const double u = (x - e.centreX) * ca + (y - e.centreY) * sa;
                const double v = -(x - e.centreX) * sa + (y - e.centreY) * ca;
                const double t = z - e.centreZ;
                if (u * u / (e.semiX * e.semiX) + v * v / (e.semiY * e.semiY) + t * t / (e.semiZ * e.semiZ) <=
                    1.0) {
                    value += e.density;
                }
            }
            image.pixels()[r * w + k] = static_cast<float>(value);
        }
    }
    return image;
}

// Returns one byte per pixel in row order, 1 for pixels to keep. A pixel dropped by the circle or
// by any one ellipsoid stays dropped.
std::vector<std::uint8_t> SyntheticScan::flatRegion(std::uint64_t row, double margin) const
{
    const std::uint64_t w = options_.columns;
    const double half = static_cast<double>(w / 2);
    const double z = static_cast<double>(row) - static_cast<double>(options_.rows / 2);
    std::vector<std::uint8_t> region(w * w, 0);
    for (std::uint64_t r = 0; r < w; ++r) {
        for (std::uint64_t k = 0; k < w; ++k) {
            const double x = static_cast<double>(k) - half;
            const double y = static_cast<double>(r) - half;
            bool keep = x * x + y * y <= (half - margin) * (half - margin);
            for (const Ellipsoid& e : ellipsoids_) {
                const double t = (z - e.centreZ) / e.semiZ;
                // An ellipsoid that does not cross this slice's plane has no edge here. Skipping
                // it also keeps s above zero for the divisions below.
                if (!keep || t * t >= 1.0) {
                    continue;
                }
                // The cross-section is an ellipse of semi-axes scaled by s; the distance from
                // its edge to first order: |q - 1| / |grad q|, q = (u / a)^2 + (v / b)^2.
                const double s = std::sqrt(1.0 - t * t);
                const double a = e.semiX * s;
                const double b = e.semiY * s;
                const double ca = std::cos(e.angle);
                const double sa = std::sin(e.angle);
                const double u = (x - e.centreX) * ca + (y - e.centreY) * sa;
                const double v = -(x - e.centreX) * sa + (y - e.centreY) * ca;
                const double q = u * u / (a * a) + v * v / (b * b);
                const double gu = 2.0 * u / (a * a);
                const double gv = 2.0 * v / (b * b);
                const double gradient = std::sqrt(gu * gu + gv * gv);
                const double root = std::sqrt(q);
                const double distance =
                    gradient == 0.0 ? std::min(a, b) : std::fabs(root - 1.0) * root * 2.0 / gradient;
                keep = distance >= margin;
            }
            region[r * w + k] = keep ? 1 : 0;
        }
    }
    return region;
}

std::vector<double> SyntheticScan::anglesDegrees() const
{
    std::vector<double> angles(options_.angles);
    for (std::uint64_t i = 0; i < options_.angles; ++i) {
        // The end point is left out, since 180 degrees would see the same rays as 0 in mirror
        // image. With 180 angles the step is 1 degree.
        angles[i] = 180.0 * static_cast<double>(i) / static_cast<double>(options_.angles);
    }
    return angles;
}

// An existing file at the path is replaced. An HDF5 failure throws std::runtime_error and can
// leave a partly written file behind.
void SyntheticScan::write(const std::string& path) const
{
    const SyntheticScanOptions& o = options_;
    const std::uint64_t w = o.columns;
    const std::uint64_t pixels = o.rows * w;
    const H5 file(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), "create the file");
    const H5 group(H5Gcreate2(file.get(), "/exchange", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), "create a group");

    std::vector<double> darkLevel(pixels);
    for (std::uint64_t i = 0; i < pixels; ++i) {
        // A fixed level per pixel, from 90 to 110 for darkCounts of 100. Projections, flats and
        // darks all use it, so subtracting the mean dark removes it up to noise.
        darkLevel[i] = o.darkCounts * (0.9 + 0.2 * uniform(o.seed, kDarkLevel, i, 0));
    }
    // position runs over all images of a stream and selects the noise, while pixel is the place on
    // the detector and decides whether it is dead.
    const auto counts = [&](double mean, std::uint64_t stream, std::uint64_t position, std::uint64_t pixel) {
        return isDead(pixel / w, pixel % w) ? 0.0 : poisson(mean, o.seed, stream, position);
    };

    const std::vector<double> degrees = anglesDegrees();
    // Generic over the buffer, because the counts are float when non-finite values are wanted and
    // uint16 otherwise.
    const auto projection = [&](std::uint64_t a, auto& values) {
        const double theta = degrees[a] * kPi / 180.0;
        // Each row writes its own stretch of values, which is what lets the rows run on several
        // threads.
        parallelFor(o.rows, pixels, [&](std::uint64_t r) {
            for (std::uint64_t k = 0; k < w; ++k) {
                const std::uint64_t pixel = r * w + k;
                const double transmission = std::exp(-lineIntegral(theta, r, static_cast<double>(k)));
                const double mean = darkLevel[pixel] + o.flatCounts * gain(r, k, true) * transmission;
                values[pixel] = static_cast<typename std::decay_t<decltype(values)>::value_type>(
                    counts(mean, kData, a * pixels + pixel, pixel));
            }
        });
        // Zingers and then non-finite values overwrite the finished counts, so they replace even
        // the 0 of a dead pixel, and a non-finite value wins where the two coincide. The other
        // pixels keep the noise they would have had without them.
        for (const NonFinite& z : zingers_) {
            if (z.angle == a) {
                values[z.row * w + z.column] = static_cast<typename std::decay_t<decltype(values)>::value_type>(
                    std::min(65535.0, 2.5 * o.flatCounts));
            }
        }
        for (const NonFinite& n : nonFinite_) {
            if (n.angle == a) {
                // NaN and infinity have no uint16 value, so the assignment is compiled for the
                // float buffer only.
                if constexpr (std::is_same_v<typename std::decay_t<decltype(values)>::value_type, float>) {
                    values[n.row * w + n.column] = n.value;
                }
            }
        }
    };
    if (o.nonFinite) {
        writeImages<float>(group.get(), "data", H5T_NATIVE_FLOAT, o.angles, o.rows, w,
                           [&](std::uint64_t a, std::vector<float>& v) { projection(a, v); });
    } else {
        writeImages<std::uint16_t>(group.get(), "data", H5T_NATIVE_UINT16, o.angles, o.rows, w,
                                   [&](std::uint64_t a, std::vector<std::uint16_t>& v) { projection(a, v); });
    }
    // Without this dataset ReferenceChain throws on opening the file.
    if (o.writeFlats) {
        writeImages<std::uint16_t>(group.get(), "data_white", H5T_NATIVE_UINT16, o.flats, o.rows, w,
                                   [&](std::uint64_t f, std::vector<std::uint16_t>& v) {
                                       for (std::uint64_t p = 0; p < pixels; ++p) {
                                           const double mean =
                                               darkLevel[p] + o.flatCounts * gain(p / w, p % w, false);
                                           v[p] =
                                               static_cast<std::uint16_t>(counts(mean, kFlat, f * pixels + p, p));
                                       }
                                   });
    }
    writeImages<std::uint16_t>(group.get(), "data_dark", H5T_NATIVE_UINT16, o.darks, o.rows, w,
                               [&](std::uint64_t d, std::vector<std::uint16_t>& v) {
                                   for (std::uint64_t p = 0; p < pixels; ++p) {
                                       v[p] = static_cast<std::uint16_t>(
                                           counts(darkLevel[p], kDark, d * pixels + p, p));
                                   }
                               });

    // Only this copy is converted. The projections use the degrees, so the counts are the same
    // whichever unit is recorded.
    std::vector<double> theta = degrees;
    if (o.radians) {
        for (double& t : theta) {
            t = t * kPi / 180.0;
        }
    }
    const hsize_t count = o.angles;
    const H5 space(H5Screate_simple(1, &count, nullptr), "make a dataspace");
    const H5 angles(
        H5Dcreate2(group.get(), "theta", H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
        "create theta");
    check(H5Dwrite(angles.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, theta.data()), "write theta");
    const std::string units = o.radians ? "rad" : "deg";
    const H5 type(H5Tcopy(H5T_C_S1), "make a string type");
    // The size covers the three letters and no terminating zero, so a reader has to add its own,
    // as ReferenceChain does.
    check(H5Tset_size(type.get(), units.size()), "size a string");
    const H5 scalar(H5Screate(H5S_SCALAR), "make a dataspace");
    const H5 attribute(H5Acreate2(angles.get(), "units", type.get(), scalar.get(), H5P_DEFAULT, H5P_DEFAULT),
                       "create the units");
    check(H5Awrite(attribute.get(), type.get(), units.c_str()), "write the units");
}

} // namespace vantrics::test
