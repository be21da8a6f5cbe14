#ifndef VANTRICS_PREPROCESSING_PREPROCESSOR_H
#define VANTRICS_PREPROCESSING_PREPROCESSOR_H

#include <cstdint>
#include <memory>

#include "base/core/timage.h"
#include "preprocessing/flatfield.h"
#include "preprocessing/preprocessingexport.h"
#include "preprocessing/preprocessingoptions.h"

namespace vantrics {

/// The steps that bring raw counts to line integrals, in single precision, on several threads.
///
/// Every step works in place on a block of a stack (see StackAxes and StackBlock), a block of
/// detector rows or of projections in either order, so a scan can be streamed a block at a
/// time; the result of a pixel depends only on the scan, never on the blocks it was cut into,
/// on the order of the axes or on the number of threads (bit for bit). The threads split a
/// block by detector rows or projections; each value is computed by one thread, in the order
/// documented with its step.
///
/// What each step needs of its block:
///  - normalise, minusLog, removeNonFinite, removeDeadPixels: any block;
///  - removeOutliers, removeStripes: whole sinograms (every angle of each row it holds);
///  - retrievePhase: whole projections (every row of each angle it holds).
/// A step refuses a block that does not hold what it needs with a PreprocessingException, as
/// it does a block whose size disagrees with the flat field or an option out of range; a call
/// that throws leaves its block as it was. std::bad_alloc may be thrown too, with the same
/// guarantee.
class VANTRICS_PREPROCESSING_EXPORT Preprocessor {
public:
    using Block = vesk::base::TImage<float, 3>;

    /// `threads` 0 means as many as the process may use (its affinity mask and quota).
    explicit Preprocessor(unsigned threads = 0);
    ~Preprocessor();
    Preprocessor(const Preprocessor&) = delete;
    Preprocessor& operator=(const Preprocessor&) = delete;

    unsigned threads() const noexcept;

    /// Flat/dark normalisation: t = (I − dark) / d(i), with d(i) the flat field's denominator of
    /// projection i (FlatField::denominator: floored where flat − dark is at or below the
    /// floor). The block's rows and angles are placed in the scan by `where`; its columns must
    /// be the flat field's, its rows lie within the flat field's, and with flats before and
    /// after its angles within the flat field's angles. Returns the number of values divided by
    /// the floor. The second form reads integer counts and writes `transmission` (resized to
    /// the counts' dims), leaving it as it was when it throws.
    std::uint64_t normalise(Block& block, const StackBlock& where, const FlatField& flatField) const;
    std::uint64_t normalise(const vesk::base::TImage<std::uint16_t, 3>& counts, const StackBlock& where,
                            const FlatField& flatField, Block& transmission) const;

    /// −log of a transmission (MinusLogOptions). Returns the number of finite values at or below
    /// the floor.
    std::uint64_t minusLog(Block& block, const MinusLogOptions& options = MinusLogOptions()) const;

    /// Repairs NaN and ±inf along the detector rows: within each line of columns (one row at one
    /// angle), every run of non-finite values between finite columns a and b is replaced by the
    /// linear interpolation v(c) = v(a) + w (v(b) − v(a)), w = (c − a) / (b − a) in single
    /// precision; a run at an end of the line takes the value of its one finite neighbour; a
    /// line without a finite value becomes 0. Finite values are never changed, so nothing
    /// spreads. Returns the number of values replaced.
    std::uint64_t removeNonFinite(Block& block) const;

    /// Fills the flat field's dead pixels as removeNonFinite repairs non-finite values, the
    /// dead pixels and the non-finite values of each line being the missing ones (so this also
    /// repairs every non-finite value). The block is placed in the scan by `where`, as for
    /// normalise. Returns the number of values replaced.
    std::uint64_t removeDeadPixels(Block& block, const StackBlock& where, const FlatField& flatField) const;

    /// The outlier (zinger) filter of OutlierOptions, on whole sinograms: the block's angles are
    /// taken as every angle of its rows. Returns the number of values replaced.
    std::uint64_t removeOutliers(Block& block, StackAxes axes,
                                 const OutlierOptions& options = OutlierOptions()) const;

    /// Stripe removal (StripeOptions) on whole sinograms of line integrals (the block's angles
    /// taken as every angle of its rows).
    void removeStripes(Block& block, StackAxes axes, const StripeOptions& options) const;

    /// Single-distance phase retrieval (PhaseOptions) on whole projections of transmission (the
    /// block's rows taken as every row of its projections).
    void retrievePhase(Block& block, StackAxes axes, const PhaseOptions& options) const;

    /// The chain of PreprocessOptions on one block; `flatField` null skips the normalisation and
    /// the dead pixels (the block already holds transmission). The block must hold what each
    /// chosen step needs: whole sinograms for outliers and stripes, the whole stack when phase
    /// retrieval is chosen with either. Every argument and option is checked before the first
    /// step changes the block.
    PreprocessReport preprocess(Block& block, const StackBlock& where, const FlatField* flatField,
                                const PreprocessOptions& options = PreprocessOptions()) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vantrics

#endif
