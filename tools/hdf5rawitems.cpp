/*
 * Reads and writes items of an unfiltered HDF5 dataset with pread and pwrite, using the library
 * only to learn where the values lie. `of` builds the plan: element type, shape and the file
 * address of each chunk, or null when the dataset does not fit. `runs` turns an item's index into
 * stretches of the file, which `read` and `write` pass to `transfer`; `read` then converts what is
 * not already in the host's layout. Neither changes the plan, and the offset goes with each call,
 * so threads can share one descriptor.
 */
#include "hdf5rawitems.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hdf5handle.h"

namespace vantrics::tool {

namespace {

// More chunks than this are left to the library: the table of their addresses would cost more
// than it saves.
constexpr hsize_t kMaxChunks = hsize_t{1} << 22;

// Moves exactly `size` bytes or returns false. One call may move fewer than asked, so the loop
// goes on from where it stopped; an interrupted call moved nothing and is repeated.
bool transfer(int fd, unsigned char* bytes, std::size_t size, std::uint64_t offset, bool reading)
{
    while (size > 0) {
        const ssize_t done = reading ? ::pread(fd, bytes, size, static_cast<off_t>(offset))
                                     : ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            if (done == 0) {
                // Zero bytes is the end of the file and sets no errno. Clearing it keeps an older
                // error from being taken for the cause.
                errno = 0;
            }
            return false;
        }
        bytes += done;
        size -= static_cast<std::size_t>(done);
        offset += static_cast<std::uint64_t>(done);
    }
    return true;
}

// Goes through memcpy because `bytes` need not be aligned for Integer. With `swap`, the big-endian
// bytes 01 02 become 02 01, which a little-endian host reads as 258.
template <class Integer>
void widen(const unsigned char* bytes, std::uint64_t count, bool swap, float* pixels)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        unsigned char raw[sizeof(Integer)];
        std::memcpy(raw, bytes + i * sizeof(Integer), sizeof(Integer));
        if (swap) {
            std::reverse(raw, raw + sizeof(Integer));
        }
        Integer value;
        std::memcpy(&value, raw, sizeof(Integer));
        pixels[i] = static_cast<float>(value); // exact: 8- and 16-bit integers
    }
}

} // namespace

// Null means that the dataset cannot be read this way, and the error stack is cleared where a
// library call may have failed. `fd` is stored as given, so it must stay open while the plan is
// used.
std::unique_ptr<Hdf5RawItems> Hdf5RawItems::of(hid_t file, hid_t dataset, int rank, const hsize_t* dims, int axis,
                                               int fd)
{
    if ((rank != 2 && rank != 3) || fd < 0) {
        return nullptr;
    }
    // Addresses are those of the library's default driver, from the start of a file without a
    // user block.
    const Hdf5Handle creation(H5Fget_create_plist(file));
    const Hdf5Handle access(H5Fget_access_plist(file));
    hsize_t userBlock = 1;
    if (!creation.valid() || !access.valid() || H5Pget_userblock(creation.get(), &userBlock) < 0 ||
        userBlock != 0 || H5Pget_driver(access.get()) != H5FD_SEC2) {
        Hdf5Handle::reason();
        return nullptr;
    }

    auto plan = std::unique_ptr<Hdf5RawItems>(new Hdf5RawItems());
    Hdf5RawItems& p = *plan;
    p.fd_ = fd;
    p.axis_ = rank == 2 ? 0 : axis;
    // Sizes are aligned to the right: a rank 2 array of 512 by 256 fills dims_[1] and dims_[2].
    // With axis_ at 0, `runs` then takes its rows from dims_[1].
    std::copy(dims, dims + rank, p.dims_ + (3 - rank));

    const Hdf5Handle type(H5Dget_type(dataset));
    if (!type.valid()) {
        Hdf5Handle::reason();
        return nullptr;
    }
    const H5T_class_t typeClass = H5Tget_class(type.get());
    if (typeClass == H5T_FLOAT) {
        const bool little = H5Tequal(type.get(), H5T_IEEE_F32LE) > 0;
        if (!little && H5Tequal(type.get(), H5T_IEEE_F32BE) <= 0) {
            return nullptr;
        }
        p.bigEndian_ = !little;
    } else if (typeClass == H5T_INTEGER) {
        p.elementSize_ = H5Tget_size(type.get());
        const H5T_order_t order = H5Tget_order(type.get());
        const H5T_sign_t sign = H5Tget_sign(type.get());
        // A float holds 24 significant bits, so integers of 8 and 16 bits convert exactly; wider
        // ones are turned away.
        if ((p.elementSize_ != 1 && p.elementSize_ != 2) || (order != H5T_ORDER_LE && order != H5T_ORDER_BE) ||
            sign == H5T_SGN_ERROR || H5Tget_precision(type.get()) != 8 * p.elementSize_ ||
            H5Tget_offset(type.get()) != 0) {
            Hdf5Handle::reason();
            return nullptr;
        }
        p.isFloat_ = false;
        p.isSigned_ = sign == H5T_SGN_2;
        p.bigEndian_ = order == H5T_ORDER_BE;
    } else {
        return nullptr;
    }

    const Hdf5Handle layout(H5Dget_create_plist(dataset));
    if (!layout.valid() || H5Pget_external_count(layout.get()) != 0) {
        Hdf5Handle::reason();
        return nullptr;
    }
    const H5D_layout_t kind = H5Pget_layout(layout.get());
    if (kind == H5D_CONTIGUOUS) {
        const haddr_t address = H5Dget_offset(dataset);
        if (address == HADDR_UNDEF) {
            Hdf5Handle::reason();
            return nullptr; // not allocated: the library gives the fill value
        }
        p.contiguous_ = true;
        // A contiguous dataset is described as one chunk the size of the whole array, with a
        // single address.
        std::copy(p.dims_, p.dims_ + 3, p.chunk_);
        p.where_.push_back(address);
        return plan;
    }
    if (kind != H5D_CHUNKED || H5Pget_nfilters(layout.get()) != 0) {
        Hdf5Handle::reason();
        return nullptr;
    }
    hsize_t chunk[3] = {1, 1, 1};
    if (H5Pget_chunk(layout.get(), rank, chunk + (3 - rank)) != rank) {
        Hdf5Handle::reason();
        return nullptr;
    }
    hsize_t total = 1;
    for (int d = 0; d < 3; ++d) {
        p.chunk_[d] = chunk[d];
        // Rounds up, so that a partly filled last chunk counts: 100 rows in chunks of 32 give (100
        // + 31) / 32 = 4.
        p.chunks_[d] = (p.dims_[d] + chunk[d] - 1) / chunk[d];
        total *= p.chunks_[d];
    }
    if (total > kMaxChunks) {
        return nullptr;
    }
    p.where_.resize(static_cast<std::size_t>(total));
    std::size_t c = 0;
    // The last dimension runs fastest, and `runs` computes its index into where_ in the same
    // order; the two must change together.
    for (hsize_t k0 = 0; k0 < p.chunks_[0]; ++k0) {
        for (hsize_t k1 = 0; k1 < p.chunks_[1]; ++k1) {
            for (hsize_t k2 = 0; k2 < p.chunks_[2]; ++k2) {
                const hsize_t offset[3] = {k0 * chunk[0], k1 * chunk[1], k2 * chunk[2]};
                unsigned filters = 0;
                haddr_t address = HADDR_UNDEF;
                hsize_t size = 0;
                // One chunk without an address is enough to drop the plan, since its values are
                // not in the file to be read.
                if (H5Dget_chunk_info_by_coord(dataset, offset + (3 - rank), &filters, &address, &size) < 0 ||
                    address == HADDR_UNDEF || filters != 0) {
                    Hdf5Handle::reason();
                    return nullptr;
                }
                p.where_[c++] = address;
            }
        }
    }
    return plan;
}

// Calls `visit` with each stretch of item `index`, in the item's row order, until it returns
// false. `index` must be below the size along axis_, as it goes into the addresses unchecked.
template <class Visit>
void Hdf5RawItems::runs(std::uint64_t index, Visit&& visit) const
{
    const std::uint64_t rows = axis_ == 0 ? dims_[1] : dims_[0];
    const std::uint64_t columns = dims_[2];
    Run pending{0, 0, 0};
    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint64_t a = axis_ == 0 ? index : r;
        const std::uint64_t b = axis_ == 0 ? r : index;
        for (std::uint64_t k2 = 0; k2 < chunks_[2]; ++k2) {
            const std::uint64_t column = k2 * chunk_[2];
            // The last chunk may reach past the edge: with 100 columns in chunks of 32, the one at
            // column 96 gives only 4.
            const std::uint64_t count = std::min<std::uint64_t>(chunk_[2], columns - column);
            std::uint64_t offset = 0;
            if (contiguous_) {
                offset = where_[0] + ((a * dims_[1] + b) * dims_[2] + column) * elementSize_;
            } else {
                const std::uint64_t chunk = ((a / chunk_[0]) * chunks_[1] + b / chunk_[1]) * chunks_[2] + k2;
                // Edge chunks are stored at full size, so a row inside a chunk is always chunk_[2]
                // elements long. With chunks of 1 by 32 by 32, row 33 of plane 0 lies in the
                // second row of chunks, 32 elements after that chunk's start.
                offset = where_[chunk] + ((a % chunk_[0]) * chunk_[1] + b % chunk_[1]) * chunk_[2] * elementSize_;
            }
            const Run run{offset, r * columns + column, count};
            // Runs that follow each other in the file and in the item go as one.
            if (pending.count > 0 && pending.fileOffset + pending.count * elementSize_ == run.fileOffset &&
                pending.first + pending.count == run.first) {
                pending.count += run.count;
                continue;
            }
            if (pending.count > 0 && !visit(pending)) {
                return;
            }
            pending = run;
        }
    }
    // A run is visited only when the next one does not join it, so the last is still waiting here.
    if (pending.count > 0) {
        visit(pending);
    }
}

// `pixels` must have room for the whole item. After a failure a direct read may have filled part
// of it, while the buffered kinds leave it untouched.
bool Hdf5RawItems::read(std::uint64_t index, float* pixels) const
{
    const std::uint64_t pixelsPerItem = (axis_ == 0 ? dims_[1] : dims_[0]) * dims_[2];
    // float32 of the host's order goes straight into the item; the rest through this thread's
    // own buffer, as reads of several items run at once.
    const bool direct = isFloat_ && !bigEndian_;
    thread_local std::vector<unsigned char> scratch;
    if (!direct) {
        scratch.resize(pixelsPerItem * elementSize_);
    }
    unsigned char* bytes = direct ? reinterpret_cast<unsigned char*>(pixels) : scratch.data();
    bool ok = true;
    runs(index, [&](const Run& run) {
        ok = transfer(fd_, bytes + run.first * elementSize_, run.count * elementSize_, run.fileOffset, true);
        return ok;
    });
    if (!ok || direct) {
        return ok;
    }
    if (isFloat_) {
        // The bytes are reversed before they are treated as a float, so every bit pattern, NaN
        // included, arrives unchanged.
        for (std::uint64_t i = 0; i < pixelsPerItem; ++i) {
            unsigned char raw[4];
            std::memcpy(raw, bytes + 4 * i, 4);
            std::reverse(raw, raw + 4);
            std::memcpy(pixels + i, raw, 4);
        }
    } else if (elementSize_ == 1) {
        if (isSigned_) {
            widen<std::int8_t>(bytes, pixelsPerItem, false, pixels);
        } else {
            widen<std::uint8_t>(bytes, pixelsPerItem, false, pixels);
        }
    } else if (isSigned_) {
        widen<std::int16_t>(bytes, pixelsPerItem, bigEndian_, pixels);
    } else {
        widen<std::uint16_t>(bytes, pixelsPerItem, bigEndian_, pixels);
    }
    return true;
}

// The bytes go out as they are, without conversion. The const_cast only lets `transfer` serve both
// directions; pwrite does not modify them. A false result can leave the item partly written.
bool Hdf5RawItems::write(std::uint64_t index, const float* pixels) const
{
    // The writers' datasets are little-endian float32, the host's own layout.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(const_cast<float*>(pixels));
    bool ok = true;
    runs(index, [&](const Run& run) {
        ok = transfer(fd_, bytes + run.first * elementSize_, run.count * elementSize_, run.fileOffset, false);
        return ok;
    });
    return ok;
}

// The caller must hold the returned lock for as long as it uses the library. It is empty when the
// library is thread-safe; otherwise a thread already holding it must not ask again, because the
// mutex is not recursive. `read` and `write` make no library calls and do not need it.
std::unique_lock<std::mutex> Hdf5RawItems::serialise()
{
    static const bool threadSafe = [] {
        hbool_t safe = 0;
        return H5is_library_threadsafe(&safe) >= 0 && safe != 0;
    }();
    static std::mutex calls;
    return threadSafe ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(calls);
}

} // namespace vantrics::tool
