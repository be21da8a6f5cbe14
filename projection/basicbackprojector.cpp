/*
 * Passes a fixed name to the base and answers the two-dimensional call with 0, leaving the slice
 * unresized and unwritten.
 */
#include "projection/basicbackprojector.h"

BasicBackProjector::BasicBackProjector() : BackProjectorBase("BasicBackProjector") {}

BasicBackProjector::~BasicBackProjector() = default;

int BasicBackProjector::backproject(vesk::base::TImage<float, 2>&, float, std::list<float>&,
                                    vesk::base::TImage<float, 2>&)
{
    return 0;
}
