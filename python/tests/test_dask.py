"""vantrics.dask: lazy graphs of one task per chunk, computed on a distributed cluster of two
worker processes, equal to the NumPy functions bit for bit."""
import dask
import dask.array as da
import numpy as np
import pytest
from distributed import Client, LocalCluster, get_task_stream

import vantrics
import vantrics.dask

STACK = np.random.default_rng(11).uniform(0.0, 1.0, size=(10, 48, 48)).astype(np.float32)
THETA = np.linspace(0.0, 180.0, 30, endpoint=False)


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                      worker_dashboard_address=None) as cluster, Client(cluster) as client:
        yield client


def tasks_of(array):
    return len(array.__dask_graph__().layers[array.name])


@pytest.mark.parametrize("method", ["linear", "nearest"])
def test_cluster_equals_numpy_one_task_per_chunk(client, method):
    stack = da.from_array(STACK, chunks=(3, -1, -1))  # chunks of 3, 3, 3 and 1 slices
    result = vantrics.dask.project(stack, THETA, method=method)
    assert result.shape == (10, 30, 48) and result.dtype == np.float32
    assert result.chunks == ((3, 3, 3, 1), (30,), (48,))
    assert tasks_of(result) == 4

    with get_task_stream(client) as stream:
        computed = client.compute(result).result()
    workers = set(client.scheduler_info()["workers"])
    # Keys arrive as tuples or as their text, depending on the path they took.
    ran = [task for task in stream.data if "vantrics-project" in str(task["key"])]
    assert len(ran) == 4 and {task["worker"] for task in ran} <= workers
    assert computed.tobytes() == vantrics.project(STACK, THETA, method=method).tobytes()


# (function of vantrics.dask and of vantrics, extra positional arguments, keyword arguments)
RECONSTRUCTIONS = {
    "backproject nearest": ("backproject", (), {"method": "nearest", "scale": 0.5}),
    "fbp": ("fbp", (), {"filter": "hann", "circle": True}),
    "sirt": ("sirt", (4,), {"nonnegative": True}),
    "cgls": ("cgls", (3,), {"method": "nearest"}),
    "sirt, support circle": ("sirt", (3,), {"circle": True, "relaxation": 1.5}),
}


@pytest.mark.parametrize("case", list(RECONSTRUCTIONS))
def test_cluster_reconstructs_as_numpy(client, case):
    name, args, kwargs = RECONSTRUCTIONS[case]
    sinograms = vantrics.project(STACK, THETA)
    result = getattr(vantrics.dask, name)(da.from_array(sinograms, chunks=(4, -1, -1)), THETA, *args,
                                          **kwargs)
    assert result.shape == STACK.shape and result.chunks[0] == (4, 4, 2) and tasks_of(result) == 3
    computed = client.compute(result).result()
    assert computed.tobytes() == getattr(vantrics, name)(sinograms, THETA, *args, **kwargs).tobytes()


def test_cluster_finds_centres_as_numpy(client):
    theta = np.linspace(0.0, 360.0, 60, endpoint=False)
    sinograms = np.roll(vantrics.project(STACK, theta), 1, axis=2)
    result = vantrics.dask.find_center(da.from_array(sinograms, chunks=(4, -1, -1)), theta, radius=3.0)
    assert result.shape == (10,) and result.dtype == np.float64 and tasks_of(result) == 3
    computed = client.compute(result).result()
    assert computed.tobytes() == vantrics.find_center(sinograms, theta, radius=3.0).tobytes()


@pytest.mark.parametrize("name", ["sirt", "cgls"])
@pytest.mark.parametrize("option", [{"return_residuals": True}, {"callback": print}])
def test_residuals_and_callbacks_are_refused_lazily(name, option):
    with pytest.raises(ValueError, match=f"vantrics.dask.{name} returns the slices alone"):
        getattr(vantrics.dask, name)(da.zeros((2, 30, 8), chunks=(1, -1, -1)), THETA, 3, **option)


def test_chunks_that_split_slices_are_merged():
    stack = da.from_array(STACK, chunks=(4, 20, 48))
    result = vantrics.dask.project(stack, THETA)
    assert result.chunks == ((4, 4, 2), (30,), (48,))
    with dask.config.set(scheduler="threads"):
        assert result.compute().tobytes() == vantrics.project(STACK, THETA).tobytes()


def test_nothing_runs_before_compute_and_bad_stacks_are_refused_at_once():
    calls = []

    def counted(block):
        calls.append(block.shape)
        return block

    source = da.from_array(STACK, chunks=(5, -1, -1)).map_blocks(counted, meta=STACK[:0])
    lazy = vantrics.dask.project(source, THETA)
    assert calls == [] and tasks_of(lazy) == 2
    lazy.compute(scheduler="sync")
    assert calls == [(5, 48, 48)] * 2
    with pytest.raises(ValueError, match="Input slice does not have same number of rows as columns"):
        vantrics.dask.project(da.zeros((4, 48, 40), chunks=(2, -1, -1)), THETA)
    with pytest.raises(ValueError, match="must have 3 dimensions"):
        vantrics.dask.project(da.zeros((48, 48)), THETA)
    with pytest.raises(TypeError, match="real numbers, not complex128"):
        vantrics.dask.project(da.zeros((2, 8, 8), dtype=complex), THETA)
    with pytest.raises(ValueError, match="theta must be a 1-D array"):
        vantrics.dask.project(da.zeros((2, 8, 8)), [[0.0]])
    with pytest.raises(ValueError, match="theta has 29 angles, the sinograms 30 rows"):
        vantrics.dask.fbp(da.zeros((2, 30, 8)), THETA[:29])


def test_the_readme_example_round_trips_a_zarr_store(tmp_path):
    import pathlib
    import subprocess
    import sys

    import zarr

    example = pathlib.Path(__file__).resolve().parents[1] / "examples" / "zarr_on_a_cluster.py"
    store = tmp_path / "scan.zarr"
    run = subprocess.run([sys.executable, str(example), str(store), "2"], capture_output=True, text=True,
                         timeout=240)
    assert run.returncode == 0, run.stderr
    group = zarr.open(str(store), mode="r")
    slices = group["slices"][...]
    theta = np.linspace(0.0, 180.0, 360, endpoint=False)
    sinograms = vantrics.project(slices, theta)
    assert group["sinograms"][...].tobytes() == sinograms.tobytes()
    assert group["reconstruction"][...].tobytes() == \
        vantrics.fbp(sinograms, theta, filter="hann", circle=True).tobytes()


def test_projections_order_equals_numpy_without_a_transposed_stack():
    # Projections (A, S, W) chunked along their rows, as the NumPy functions take them.
    sinograms = vantrics.project(STACK, THETA)
    projections = np.ascontiguousarray(sinograms.swapaxes(0, 1))
    lazy = da.from_array(projections, chunks=(-1, 4, -1))
    assert lazy.chunks[1] == (4, 4, 2)
    got = vantrics.dask.fbp(lazy, THETA, axes="projections")
    assert got.chunks == ((4, 4, 2), (48,), (48,))
    np.testing.assert_array_equal(got.compute(scheduler="sync"), vantrics.fbp(sinograms, THETA))
    np.testing.assert_array_equal(vantrics.dask.backproject(lazy, THETA, axes="projections").compute(scheduler="sync"),
                                  vantrics.backproject(sinograms, THETA))
    np.testing.assert_array_equal(vantrics.dask.sirt(lazy, THETA, 3, axes="projections").compute(scheduler="sync"),
                                  vantrics.sirt(sinograms, THETA, 3))
    np.testing.assert_array_equal(vantrics.dask.find_center(lazy, THETA, axes="projections").compute(scheduler="sync"),
                                  vantrics.find_center(sinograms, THETA))
    lazy_projections = vantrics.dask.project(da.from_array(STACK, chunks=(4, -1, -1)), THETA, axes="projections")
    assert lazy_projections.shape == (30, 10, 48)
    np.testing.assert_array_equal(lazy_projections.compute(scheduler="sync"), projections)
    with pytest.raises(ValueError, match="axes must be"):
        vantrics.dask.fbp(lazy, THETA, axes="columns")
