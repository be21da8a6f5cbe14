// Uses the installed preprocessing layer: counts of half the flat's give a line integral of ln 2.
#include <cmath>
#include <cstdio>

#include "preprocessing/flatfield.h"
#include "preprocessing/preprocessor.h"

int main()
{
    vesk::base::TImage<float, 3> flats({8, 4, 3});
    vesk::base::TImage<float, 3> darks({8, 4, 2});
    flats.fill(1010.0f);
    darks.fill(10.0f);
    const vantrics::FlatField flatField(flats, darks);
    vesk::base::TImage<float, 3> block({8, 5, 4});
    block.fill(510.0f);
    vantrics::StackBlock where;
    where.axes = vantrics::StackAxes::Sinograms;
    vantrics::Preprocessor(2).preprocess(block, where, &flatField);
    if (std::fabs(block.pixels()[0] - std::log(2.0f)) > 1e-6f) {
        std::puts("the line integral differs");
        return 1;
    }
    std::printf("consumer ok %llu\n", static_cast<unsigned long long>(block.elementCount()));
    return 0;
}
