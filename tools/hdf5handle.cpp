#include "hdf5handle.h"

#include <cstdlib>
#include <cstring>

namespace vantrics::tool {

namespace {

extern "C" herr_t keepInnermost(unsigned position, const H5E_error2_t* error, void* data)
{
    // Walked upwards: position 0 is where the failure was found.
    if (position == 0 && error->desc != nullptr) {
        *static_cast<std::string*>(data) = error->desc;
    }
    return 0;
}

} // namespace

Hdf5Handle& Hdf5Handle::operator=(Hdf5Handle&& other) noexcept
{
    if (this != &other) {
        reset();
        id_ = other.id_;
        other.id_ = H5I_INVALID_HID;
    }
    return *this;
}

bool Hdf5Handle::reset() noexcept
{
    if (id_ < 0) {
        return true;
    }
    const hid_t id = id_;
    id_ = H5I_INVALID_HID;
    herr_t status = 0;
    switch (H5Iget_type(id)) {
    case H5I_FILE:
        status = H5Fclose(id);
        break;
    case H5I_GROUP:
        status = H5Gclose(id);
        break;
    case H5I_DATASET:
        status = H5Dclose(id);
        break;
    case H5I_DATASPACE:
        status = H5Sclose(id);
        break;
    case H5I_DATATYPE:
        status = H5Tclose(id);
        break;
    case H5I_ATTR:
        status = H5Aclose(id);
        break;
    case H5I_GENPROP_LST:
        status = H5Pclose(id);
        break;
    default:
        status = H5Idec_ref(id) < 0 ? -1 : 0;
        break;
    }
    return status >= 0;
}

void Hdf5Handle::quiet() noexcept
{
    // The library's own clean-up at exit closes files left open, and crashes on one whose
    // close already failed (a full disk): the tool removes its temporaries itself, so the
    // library is asked to install none. This works only before the library's first use.
    static const bool noCleanUpAtExit = H5dont_atexit() >= 0;
    static_cast<void>(noCleanUpAtExit);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

std::string Hdf5Handle::reason()
{
    std::string message;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, keepInnermost, &message);
    H5Eclear2(H5E_DEFAULT);
    for (char& c : message) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    // A failed system call is described with the call's every argument; what it did and
    // why are enough: "file write failed: File too large".
    const std::size_t errnoAt = message.find("errno = ");
    if (errnoAt != std::string::npos) {
        const int error = std::atoi(message.c_str() + errnoAt + 8);
        message = message.substr(0, message.find(':')) + ": " + std::strerror(error);
    }
    return message.empty() ? std::string() : ": " + message;
}

} // namespace vantrics::tool
