#ifndef VANTRICS_TESTS_RAWSCAN_READSLICES_H
#define VANTRICS_TESTS_RAWSCAN_READSLICES_H

#include <string>
#include <vector>

#include "base/core/timage.h"

namespace vantrics::test {

// Every slice of the stack of slices in `path` (/exchange/data of an HDF5 file), in order.
std::vector<vesk::base::TImage<float, 2>> readSlices(const std::string& path);

} // namespace vantrics::test

#endif
