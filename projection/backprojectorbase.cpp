/*
 * Stores a name and a logger built from it for derived back projectors to share.
 */
#include "projection/backprojectorbase.h"

// logger_ is declared before name_, so it is initialised first and must take the parameter, not
// name_.
BackProjectorBase::BackProjectorBase(std::string name) : logger_(name), name_(name) {}

BackProjectorBase::~BackProjectorBase() = default;

int BackProjectorBase::buildMask(float, std::uint64_t*)
{
    return 0;
}

const std::string& BackProjectorBase::name() const noexcept
{
    return name_;
}

const std::list<BackProjectorBase::MaskRow>& BackProjectorBase::mask() const noexcept
{
    return mask_;
}

vesk::logging::Logger& BackProjectorBase::logger() noexcept
{
    return logger_;
}
