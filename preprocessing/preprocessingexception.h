#ifndef VANTRICS_PREPROCESSING_PREPROCESSINGEXCEPTION_H
#define VANTRICS_PREPROCESSING_PREPROCESSINGEXCEPTION_H

#include <cstdint>
#include <string>

#include "base/veskexception.h"
#include "preprocessing/preprocessingexport.h"

namespace vantrics {

/// What the preprocessing layer throws for arguments it refuses: a block whose size disagrees
/// with its flats or its place in the scan, a non-finite or out-of-range option, flats and
/// darks of different frame sizes. It carries the name "PreprocessingException" and the source
/// location of the throw. A call that throws leaves its block as it was.
class VANTRICS_PREPROCESSING_EXPORT PreprocessingException : public vesk::base::VeskException {
public:
    PreprocessingException(const std::string& message, const std::string& file, std::uint64_t line);
    ~PreprocessingException() override;
};

} // namespace vantrics

#endif
