#ifndef VANTRICS_TOOLS_HDF5HANDLE_H
#define VANTRICS_TOOLS_HDF5HANDLE_H

#include <hdf5.h>

#include <string>

namespace vantrics::tool {

// An identifier of the HDF5 library (file, group, dataset, dataspace, property list,
// attribute or type), closed when the handle goes.
class Hdf5Handle {
public:
    Hdf5Handle() = default;
    explicit Hdf5Handle(hid_t id) noexcept : id_(id) {}
    ~Hdf5Handle() { reset(); }
    Hdf5Handle(Hdf5Handle&& other) noexcept : id_(other.id_) { other.id_ = H5I_INVALID_HID; }
    Hdf5Handle& operator=(Hdf5Handle&& other) noexcept;
    Hdf5Handle(const Hdf5Handle&) = delete;
    Hdf5Handle& operator=(const Hdf5Handle&) = delete;

    hid_t get() const noexcept { return id_; }
    bool valid() const noexcept { return id_ >= 0; }
    // Closes the identifier; returns false when the library reports a failure.
    bool reset() noexcept;

    // Stops the library printing its error stack on the calling thread: the library keeps
    // one stack per thread, so every thread that calls it first calls this.
    static void quiet() noexcept;

    // ": " and the innermost message of the calling thread's error stack, or "" when it is
    // empty; clears the stack.
    static std::string reason();

private:
    hid_t id_ = H5I_INVALID_HID;
};

} // namespace vantrics::tool

#endif
