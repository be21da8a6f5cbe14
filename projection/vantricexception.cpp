/*
 * Passes the message, and the file and line where given, to the base together with the fixed name
 * "VantricException".
 */
#include "projection/vantricexception.h"

VantricException::VantricException(std::string message)
    : vesk::base::VeskException(message, std::string("VantricException"))
{
}

VantricException::VantricException(std::string message, std::string file, std::uint64_t line)
    : vesk::base::VeskException(message, file, line, std::string("VantricException"))
{
}

VantricException::~VantricException() = default;
