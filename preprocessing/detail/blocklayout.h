#ifndef VANTRICS_PREPROCESSING_DETAIL_BLOCKLAYOUT_H
#define VANTRICS_PREPROCESSING_DETAIL_BLOCKLAYOUT_H

#include <cstdint>

#include "preprocessing/preprocessingoptions.h"

namespace vantrics::detail {

// The shape of a block {columns, d1, d2} in its order: the rows and angles it holds and where
// the line of columns of (row, angle) starts, both counted within the block.
struct BlockLayout {
    StackAxes axes;
    std::uint64_t columns;
    std::uint64_t rows;
    std::uint64_t angles;

    BlockLayout(StackAxes order, const std::uint64_t* dims)
        : axes(order),
          columns(dims[0]),
          rows(order == StackAxes::Projections ? dims[1] : dims[2]),
          angles(order == StackAxes::Projections ? dims[2] : dims[1])
    {
    }

    std::uint64_t lines() const { return rows * angles; }
    std::uint64_t lineOffset(std::uint64_t row, std::uint64_t angle) const
    {
        return (axes == StackAxes::Projections ? angle * rows + row : row * angles + angle) * columns;
    }
    // Line l of the block in memory order, as (row, angle).
    std::uint64_t rowOfLine(std::uint64_t line) const
    {
        return axes == StackAxes::Projections ? line % rows : line / angles;
    }
    std::uint64_t angleOfLine(std::uint64_t line) const
    {
        return axes == StackAxes::Projections ? line / rows : line % angles;
    }
    // The distance between the lines of consecutive angles of one row, and of consecutive rows
    // of one angle, in pixels.
    std::uint64_t angleStride() const { return axes == StackAxes::Projections ? rows * columns : columns; }
    std::uint64_t rowStride() const { return axes == StackAxes::Projections ? columns : angles * columns; }
};

} // namespace vantrics::detail

#endif
