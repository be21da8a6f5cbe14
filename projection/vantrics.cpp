/*
 * Defines the empty constructor out of line; there is no state to set.
 */
#include "projection/vantrics.h"

Vantrics::Vantrics() = default;
