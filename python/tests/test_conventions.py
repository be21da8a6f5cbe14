"""The names the package shares with the command-line tools: every spelling the tools accept
gives the same bits as the package's own, and the defaults are the same choices."""
import numpy as np
import pytest

import vantrics
import vantrics.dask

THETA = np.linspace(0.0, 180.0, 24, endpoint=False)
SLICE = vantrics.shepp_logan(32)
SINOGRAM = vantrics.project(SLICE, THETA)

# (what is called, the call with one spelling, the call with the other)
ALIASES = [
    ("project nn", lambda m: vantrics.project(SLICE, THETA, method=m), "nn", "nearest"),
    ("backproject nn", lambda m: vantrics.backproject(SINOGRAM, THETA, method=m), "nn", "nearest"),
    ("fbp backprojector nn", lambda m: vantrics.fbp(SINOGRAM, THETA, backprojector=m), "nn", "nearest"),
    ("sirt nn", lambda m: vantrics.sirt(SINOGRAM, THETA, 3, method=m), "nn", "nearest"),
    ("cgls nn", lambda m: vantrics.cgls(SINOGRAM, THETA, 3, method=m), "nn", "nearest"),
    ("fbp ram-lak", lambda f: vantrics.fbp(SINOGRAM, THETA, filter=f), "ram-lak", "ramp"),
    ("dask project nn", lambda m: vantrics.dask.project(SLICE[None], THETA, method=m).compute(), "nn", "nearest"),
]


@pytest.mark.parametrize("case, call, alias, name", ALIASES, ids=[case[0] for case in ALIASES])
def test_the_tools_spelling_gives_the_same_bits(case, call, alias, name):
    ours, theirs = call(alias), call(name)
    assert ours.tobytes() == theirs.tobytes()


def test_the_aliases_are_not_the_other_choice():
    # A spelling that fell through to the default would pass the test above only if the two
    # choices agreed; they do not.
    assert vantrics.project(SLICE, THETA, method="nn").tobytes() != vantrics.project(SLICE, THETA).tobytes()
    assert (vantrics.fbp(SINOGRAM, THETA, filter="ram-lak").tobytes()
            != vantrics.fbp(SINOGRAM, THETA, filter="hann").tobytes())


DEFAULTS = [
    ("project: linear", lambda: vantrics.project(SLICE, THETA), lambda: vantrics.project(SLICE, THETA, method="linear")),
    ("fbp: ramp, pixel, centre 0", lambda: vantrics.fbp(SINOGRAM, THETA),
     lambda: vantrics.fbp(SINOGRAM, THETA, filter="ram-lak", backprojector="pixel", center=0.0)),
    ("sirt: linear", lambda: vantrics.sirt(SINOGRAM, THETA, 2), lambda: vantrics.sirt(SINOGRAM, THETA, 2, method="linear")),
]


@pytest.mark.parametrize("case, default, explicit", DEFAULTS, ids=[case[0] for case in DEFAULTS])
def test_defaults_are_the_tools_defaults(case, default, explicit):
    assert default().tobytes() == explicit().tobytes()


@pytest.mark.parametrize("call", [lambda: vantrics.project(SLICE, THETA, method="NN"),
                                  lambda: vantrics.fbp(SINOGRAM, THETA, backprojector="n"),
                                  lambda: vantrics.dask.project(SLICE[None], THETA, method="near")])
def test_other_spellings_are_refused(call):
    with pytest.raises(ValueError):
        call()
