"""Preprocessing of raw scans: counts to line integrals, on stacks in either order.

A stack is a 3-D array in one of two orders, chosen with ``axes``:

* ``"projections"``: (angle, row, column), the Data Exchange order in which scans are stored;
* ``"sinograms"``: (row, angle, column), one sinogram per detector row, as `fbp` takes them.

A 2-D array is one projection (row, column) or one sinogram (angle, column). No step
transposes the stack: each reads it in its own order. Flats and darks are always frames in
the Data Exchange order, (frame, row, column), or one frame (row, column).

Every function returns a new float32 array (the input converted as the package converts its
inputs) and leaves its argument as it was; the GIL is released while it computes; ``threads``
is as elsewhere in the package (None: every processor the process may use), and the result is
the same, bit for bit, for every count. Bad arguments raise ValueError or TypeError. The steps
and their defaults are described in docs/preprocessing.rst.
"""

from __future__ import annotations

import warnings
from typing import Any, Dict, Optional

import numpy as _np
from numpy.typing import ArrayLike, NDArray

from . import _as_float32, _index, _threads, _vantrics

__all__ = ["normalize", "minus_log", "remove_outliers", "remove_nonfinite", "remove_stripes", "retrieve_phase",
           "preprocess"]

_AXES = ("projections", "sinograms")


def _stack(data: ArrayLike, name: str = "data") -> NDArray[_np.float32]:
    """A float32 C-ordered copy of `data`, which must be 2-D or 3-D."""
    array = _np.array(_as_float32(data, name), dtype=_np.float32, order="C", copy=True)
    if array.ndim not in (2, 3):
        raise ValueError(f"{name} must be a 2-D or 3-D array, not {array.ndim}-D (shape {array.shape})")
    return array


def _axes(axes: str) -> str:
    if axes not in _AXES:
        raise ValueError(f'axes must be "projections" or "sinograms", not {axes!r}')
    return axes


def _frames(frames: Optional[ArrayLike], name: str) -> Optional[NDArray[_np.float32]]:
    if frames is None:
        return None
    array = _as_float32(frames, name)
    if array.ndim == 2:
        array = array[_np.newaxis]
    if array.ndim != 3:
        raise ValueError(f"{name} must be frames (frame, row, column) or one frame (row, column), not "
                         f"{array.ndim}-D (shape {array.shape})")
    return _np.ascontiguousarray(array)


def _angle_count(array: NDArray[_np.float32], axes: str) -> int:
    if array.ndim == 2:
        return 1 if axes == "projections" else int(array.shape[0])
    return int(array.shape[0] if axes == "projections" else array.shape[1])


def _warn_non_positive(count: int) -> None:
    if count > 0:
        warnings.warn(f"{count} pixel(s) of flat - dark are zero, negative or not finite: divided by the floor "
                      "and counted as dead", RuntimeWarning, stacklevel=3)


def normalize(data: ArrayLike, flats: ArrayLike, darks: ArrayLike, flats_after: Optional[ArrayLike] = None,
              axes: str = "projections", flat_combine: str = "median", dark_combine: str = "median",
              floor: float = 1.0, dead_fraction: float = 0.2, dead_window: int = 5,
              threads: Optional[int] = None) -> NDArray[_np.float32]:
    """Transmission (data - dark) / (flat - dark) of a stack of counts.

    Parameters
    ----------
    data : array_like, 2-D or 3-D
        Counts, in the order ``axes`` names.
    flats, darks : array_like, (frame, row, column) or (row, column)
        Open-beam and dark frames, combined pixel by pixel by ``flat_combine`` and
        ``dark_combine``: "median" (the default; the mean of the two middle values for an even
        count) or "mean".
    flats_after : array_like, optional
        Flats taken after the scan: then ``flats`` are those taken before, and the denominator
        of projection i of n is interpolated linearly, d0 + i / (n - 1) (d1 - d0).
    floor : float
        Where flat - dark is at or below it (or not finite) the counts are divided by the floor
        instead; such pixels, when flat - dark is not positive, are reported with a
        RuntimeWarning.
    dead_fraction, dead_window : float, int
        Pixels whose flat - dark is at most ``dead_fraction`` times the median over the
        ``dead_window`` square around them are dead; `preprocess` fills them.

    Returns the float32 transmission in the same shape and order.
    """
    axes = _axes(axes)
    result = _stack(data)
    report = _vantrics.normalize(result, _frames(flats, "flats"), _frames(darks, "darks"),
                                 _frames(flats_after, "flats_after"), axes, str(flat_combine), str(dark_combine),
                                 float(floor), float(dead_fraction), _index(dead_window, "dead_window"), 0, 0,
                                 _angle_count(result, axes), _threads(threads))
    _warn_non_positive(int(report["non_positive"]))
    return result


def minus_log(data: ArrayLike, floor: float = 1e-6, threads: Optional[int] = None) -> NDArray[_np.float32]:
    """-ln(max(t, floor)) of a transmission: values at or below the floor give -ln(floor).

    Non-finite values stay non-finite (NaN, and -inf for +inf), for `remove_nonfinite`.
    """
    result = _stack(data)
    _vantrics.minus_log(result, float(floor), _threads(threads))
    return result


def remove_nonfinite(data: ArrayLike, threads: Optional[int] = None) -> NDArray[_np.float32]:
    """NaN and +-inf replaced along each detector row, never spread.

    Each run of non-finite values in a line of columns (one row at one angle) becomes the
    linear interpolation between the finite values either side of it; a run at an end takes
    its one neighbour; a line with no finite value becomes 0. Finite values are not changed.
    The same in either order, so this takes no ``axes``.
    """
    result = _stack(data)
    _vantrics.remove_nonfinite(result, _threads(threads))
    return result


def remove_outliers(data: ArrayLike, threshold: float = 0.25, size: int = 3, relative: bool = True,
                    both_signs: bool = False, axes: str = "projections",
                    threads: Optional[int] = None) -> NDArray[_np.float32]:
    """Zingers replaced by the median of their ``size`` x ``size`` neighbourhood in the sinogram.

    Within each detector row's sinogram (angle x column), a value more than ``threshold``
    (times the median's magnitude when ``relative``) above the median of the finite values
    around it, the window clipped at the edges, is replaced by that median; with
    ``both_signs``, values as far below it too. Meant for transmission (before `minus_log`),
    where zingers are bright. The stack must hold every angle of its rows.
    """
    axes = _axes(axes)
    result = _stack(data)
    _vantrics.remove_outliers(result, axes, _index(size, "size"), float(threshold), bool(relative),
                              bool(both_signs), _threads(threads))
    return result


_STRIPE_DEFAULTS: Dict[str, Any] = {"sorting_size": 21, "large_size": 51, "snr": 3.0, "drop_ratio": 0.1,
                                    "normalize": True, "levels": 0, "wavelet": "db5", "sigma": 2.0}


def _stripe_settings(method: str, size: Optional[int], snr: Optional[float], drop_ratio: float, normalize: bool,
                     levels: Optional[int], wavelet: Optional[str], sigma: Optional[float]) -> Dict[str, Any]:
    """The stripe filter's settings, each one not given (None) the default of ``method``."""
    defaults = dict(_STRIPE_DEFAULTS)
    if method == "combined":
        combined = _vantrics.combined_stripe_defaults()
        defaults.update({"large_size": combined["size"], "snr": combined["snr"], "levels": combined["levels"],
                         "wavelet": combined["wavelet"], "sigma": combined["sigma"]})
    pick = lambda value, name: defaults[name] if value is None else value  # noqa: E731
    return {"sorting_size": defaults["sorting_size"] if size is None else _index(size, "size"),
            "large_size": defaults["large_size"] if size is None else _index(size, "size"),
            "snr": float(pick(snr, "snr")), "drop_ratio": float(drop_ratio), "stripe_normalize": bool(normalize),
            "levels": _index(pick(levels, "levels"), "levels"),
            "wavelet_order": _wavelet_order(pick(wavelet, "wavelet")), "sigma": float(pick(sigma, "sigma"))}


def _wavelet_order(wavelet: str) -> int:
    name = str(wavelet)
    if not name.startswith("db") or not name[2:].isdigit() or not 1 <= int(name[2:]) <= 10:
        raise ValueError(f'wavelet must be one of "db1" to "db10", not {wavelet!r}')
    return int(name[2:])


def remove_stripes(sinograms: ArrayLike, method: str = "sorting", axes: str = "sinograms",
                   size: Optional[int] = None, snr: Optional[float] = None, drop_ratio: float = 0.1,
                   normalize: bool = True, levels: Optional[int] = None, wavelet: Optional[str] = None,
                   sigma: Optional[float] = None, threads: Optional[int] = None) -> NDArray[_np.float32]:
    """Stripes (the rings of a reconstruction) removed from sinograms of line integrals.

    Parameters
    ----------
    sinograms : array_like, 2-D or 3-D
        Line integrals (after `minus_log`), every angle of each row, in the order ``axes``
        names; unlike the other functions the default order here is "sinograms".
    method : {"sorting", "large", "wavelet-fourier", "combined", "none"}
        "sorting": the sorting-based filter of Vo, Atwood and Drakopoulou (2018), each column
        sorted over the angles, the sorted rows median filtered over ``size`` columns
        (default 21) and put back. "large": their large-stripe method, stripes detected with
        ``snr`` on column factors whose means leave out ``drop_ratio`` of the angles, every
        column divided by its factor when ``normalize``, the stripes' columns replaced by the
        sorted rows median filtered over ``size`` columns (default 51, snr 3), on transmission
        exp(-p) as the paper has it. "wavelet-fourier": the
        filter of Münch et al. (2009), ``levels`` levels (0: as many as the smaller side
        allows) of the Daubechies ``wavelet`` ("db1" to "db10"), the vertical details damped
        along the angles by 1 - exp(-k^2 / (2 sigma^2)) (defaults: levels 0, "db5", sigma 2).
        "combined": "large" then "wavelet-fourier", with defaults of their own (size 11,
        snr 30, 2 levels of "db10", sigma 1): the choice for columns whose gain drifted.
    size, snr, levels, wavelet, sigma
        None: the method's default.
    """
    axes = _axes(axes)
    method = str(method)
    result = _stack(sinograms, "sinograms")
    k = _stripe_settings(method, size, snr, drop_ratio, normalize, levels, wavelet, sigma)
    _vantrics.remove_stripes(result, axes, method, k["sorting_size"], k["large_size"], k["snr"], k["drop_ratio"],
                             k["stripe_normalize"], k["levels"], k["wavelet_order"], k["sigma"], _threads(threads))
    return result


def retrieve_phase(data: ArrayLike, pixel_size: float, distance: float, energy: float, delta_over_beta: float,
                   pad: bool = True, axes: str = "projections",
                   threads: Optional[int] = None) -> NDArray[_np.float32]:
    """Single-distance phase retrieval (Paganin et al., 2002) of projections of transmission.

    Each projection's Fourier transform is divided by ``1 + pi lambda z (delta/beta) |f|^2``, with
    lambda the wavelength of ``energy`` (keV), z = ``distance`` (metres) and f the spatial
    frequency in cycles per metre of pixels ``pixel_size`` metres wide. With ``pad`` each
    projection is first extended by its edge values to at least twice its size. Apply it to
    transmission, then `minus_log`. The stack must hold every row of its projections.
    """
    axes = _axes(axes)
    result = _stack(data)
    _vantrics.retrieve_phase(result, axes, float(energy), float(distance), float(pixel_size),
                             float(delta_over_beta), bool(pad), _threads(threads))
    return result


def preprocess(data: ArrayLike, flats: Optional[ArrayLike] = None, darks: Optional[ArrayLike] = None,
               flats_after: Optional[ArrayLike] = None, axes: str = "projections", outliers: bool = True,
               stripes: str = "none", phase: Optional[Dict[str, Any]] = None, dead: bool = True,
               nonfinite: bool = True, log: bool = True, threads: Optional[int] = None,
               **options: Any) -> NDArray[_np.float32]:
    """The whole chain from counts to line integrals, in this order:

    `normalize` by ``flats`` and ``darks`` (skipped when flats is None: ``data`` is then
    transmission), the flats' dead pixels filled along the rows (``dead``), `remove_nonfinite`
    (``nonfinite``), `remove_outliers` (``outliers``), `retrieve_phase` when ``phase`` gives
    its keywords (a dict of pixel_size, distance, energy, delta_over_beta and optionally pad),
    `minus_log` (``log``), `remove_stripes` by the method ``stripes`` ("none" by default).

    ``options`` passes the steps' own keywords, by name: flat_combine, dark_combine, floor,
    dead_fraction, dead_window (as `normalize`); outlier_threshold, outlier_size,
    outlier_relative, outlier_both_signs (as `remove_outliers`); log_floor (as `minus_log`'s
    floor); size, snr, drop_ratio, normalize, levels, wavelet, sigma (as `remove_stripes`).
    The stack must be whole: every angle and, with ``phase``, every row.
    """
    axes = _axes(axes)
    known = {"flat_combine": "median", "dark_combine": "median", "floor": 1.0, "dead_fraction": 0.2,
             "dead_window": 5, "outlier_threshold": 0.25, "outlier_size": 3, "outlier_relative": True,
             "outlier_both_signs": False, "log_floor": 1e-6, "size": None}
    known.update({"snr": None, "drop_ratio": _STRIPE_DEFAULTS["drop_ratio"],
                  "normalize": _STRIPE_DEFAULTS["normalize"], "levels": None, "wavelet": None, "sigma": None})
    unknown = sorted(set(options) - set(known))
    if unknown:
        raise TypeError(f"preprocess() got unknown keyword(s): {', '.join(unknown)}")
    chosen = dict(known, **options)
    if (flats is None) != (darks is None):
        raise ValueError("flats and darks go together: give both or neither")
    if flats_after is not None and flats is None:
        raise ValueError("flats_after needs flats (taken before the scan) and darks")
    size = chosen["size"]
    settings: Dict[str, Any] = {
        "flat_combine": str(chosen["flat_combine"]), "dark_combine": str(chosen["dark_combine"]),
        "floor": float(chosen["floor"]), "dead_fraction": float(chosen["dead_fraction"]),
        "dead_window": _index(chosen["dead_window"], "dead_window"), "dead": bool(dead),
        "nonfinite": bool(nonfinite), "outliers": bool(outliers),
        "outlier_size": _index(chosen["outlier_size"], "outlier_size"),
        "outlier_threshold": float(chosen["outlier_threshold"]),
        "outlier_relative": bool(chosen["outlier_relative"]),
        "outlier_both_signs": bool(chosen["outlier_both_signs"]), "minus_log": bool(log),
        "log_floor": float(chosen["log_floor"]), "stripes": str(stripes), "phase": None}
    settings.update(_stripe_settings(str(stripes), size, chosen["snr"], chosen["drop_ratio"], chosen["normalize"],
                                     chosen["levels"], chosen["wavelet"], chosen["sigma"]))
    if phase is not None:
        missing = sorted({"pixel_size", "distance", "energy", "delta_over_beta"} - set(phase))
        extra = sorted(set(phase) - {"pixel_size", "distance", "energy", "delta_over_beta", "pad"})
        if missing or extra:
            raise ValueError(f"phase must give pixel_size, distance, energy and delta_over_beta (and optionally "
                             f"pad); missing {missing}, unknown {extra}")
        settings["phase"] = {"pixel_size": float(phase["pixel_size"]), "distance": float(phase["distance"]),
                             "energy": float(phase["energy"]), "delta_over_beta": float(phase["delta_over_beta"]),
                             "pad": bool(phase.get("pad", True))}
    result = _stack(data)
    report = _vantrics.preprocess(result, _frames(flats, "flats"), _frames(darks, "darks"),
                                  _frames(flats_after, "flats_after"), axes, settings, _threads(threads))
    _warn_non_positive(int(report["non_positive"]))
    return result
