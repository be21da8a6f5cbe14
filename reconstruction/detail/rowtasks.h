#ifndef VANTRICS_RECONSTRUCTION_DETAIL_ROWTASKS_H
#define VANTRICS_RECONSTRUCTION_DETAIL_ROWTASKS_H

// The iterative methods' work between projections, row by row through
// ProjectionPair::forRows, and the sums they take of it in a fixed order.

#include <cstdint>
#include <vector>

#include "reconstruction/projectionpair.h"

namespace vantrics::detail {

template <class Body>
class RowBody final : public ProjectionPair::RowTask {
public:
    explicit RowBody(Body& body) : body_(body) {}
    void run(std::uint64_t begin, std::uint64_t end) override { body_(begin, end); }

private:
    Body& body_;
};

// body(begin, end) over the rows [0, rows), shared out as the pair shares them. Allocates
// nothing.
template <class Body>
void forRows(ProjectionPair& pair, std::uint64_t rows, Body&& body)
{
    RowBody<Body> task(body);
    pair.forRows(rows, task);
}

// A sum over rows that does not depend on how they are shared out: rowSum(r) is each row's sum
// in double, in index order; the rows' sums are then added in row order.
template <class RowSum>
double sumOverRows(ProjectionPair& pair, std::uint64_t rows, std::vector<double>& partials, RowSum&& rowSum)
{
    partials.resize(rows);
    forRows(pair, rows, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t r = begin; r < end; ++r) {
            partials[r] = rowSum(r);
        }
    });
    double sum = 0.0;
    for (std::uint64_t r = 0; r < rows; ++r) {
        sum += partials[r];
    }
    return sum;
}

} // namespace vantrics::detail

#endif
