"""Reads a stack of slices from a Zarr store with Dask, projects and reconstructs it on a
LocalCluster, and writes the sinograms and the reconstruction back into the store. The workers
read and write the store's chunks themselves; only the graph passes through the scheduler.

    python3 zarr_on_a_cluster.py scan.zarr [workers]

Without scan.zarr it first writes one: 16 phantoms of 256 x 256 pixels under "slices". An
HDF5 file goes in through the local scheduler first (h5py datasets cannot be sent to workers):
    da.from_array(h5py.File("scan.h5")["slices"], chunks=(4, -1, -1)).to_zarr("scan.zarr", "slices")
"""
import os
import sys

import dask.array as da
import numpy as np
from distributed import Client, LocalCluster

import vantrics
import vantrics.dask


def main(path, workers):
    if not os.path.exists(path):
        phantoms = np.repeat(vantrics.shepp_logan(256)[None], 16, axis=0)
        da.from_array(phantoms, chunks=(4, -1, -1)).to_zarr(path, component="slices")

    theta = np.linspace(0.0, 180.0, 360, endpoint=False)
    with LocalCluster(n_workers=workers, threads_per_worker=1) as cluster, Client(cluster):
        slices = da.from_zarr(path, component="slices")  # whole slices per chunk
        sinograms = vantrics.dask.project(slices, theta)
        sinograms.to_zarr(path, component="sinograms", overwrite=True)
        sinograms = da.from_zarr(path, component="sinograms")
        reconstruction = vantrics.dask.fbp(sinograms, theta, filter="hann", circle=True)
        reconstruction.to_zarr(path, component="reconstruction", overwrite=True)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "scan.zarr", int(sys.argv[2]) if len(sys.argv) > 2 else 2)
