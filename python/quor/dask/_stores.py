"""Where the distributed transform reads and writes: the input (a Zarr array, a path or URL of
one, a dask or numpy array), the output (a Zarr path or URL, or an open Zarr array) and the
scratch group that holds the values between the passes.

A local output path is written under a temporary name beside it and renamed into place at the
end, so that a failure leaves no half-written array under that name; the scratch group sits
beside it too, on the same file system that every worker reads (a shared one on a cluster).
"""

import os
import shutil
import uuid

import numpy as np
import zarr

try:
    import dask.array as _da
except ImportError:  # quor.dask needs dask; the message comes from __init__
    _da = None


def _is_url(path):
    return isinstance(path, str) and "://" in path


def is_dask_array(value):
    return _da is not None and isinstance(value, _da.Array)


def open_input(source):
    """The input as a zarr.Array, a dask array or a numpy array; TypeError for anything else."""
    if isinstance(source, zarr.Array) or is_dask_array(source) or isinstance(source, np.ndarray):
        return source
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if not _is_url(path) and not os.path.exists(path):
            raise FileNotFoundError(f"no Zarr array at {path}")
        try:
            opened = zarr.open(path, mode="r")
        except Exception as error:  # zarr raises several kinds for a folder that is not an array
            raise ValueError(f"{path} is not a Zarr array: {error}") from error
        if not isinstance(opened, zarr.Array):
            raise ValueError(f"{path} is a Zarr group, not an array")
        return opened
    raise TypeError(f"the input must be a Zarr array, its path, or a dask or numpy array, not {type(source).__name__}")


def _directory_of(array):
    """The folder of an open Zarr array on a local file system, or None."""
    store = array.store
    if isinstance(store, zarr.storage.DirectoryStore):
        return os.path.join(store.path, array.path) if array.path else store.path
    return None


class Output:
    """The output array and, for a local path, its temporary name until commit()."""

    def __init__(self, target, shape, chunks, scratch):
        self._final = None
        token = uuid.uuid4().hex[:12]
        if isinstance(target, zarr.Array):
            if target.shape != shape:
                raise ValueError(f"the output array has the shape {target.shape}, not the input's {shape}")
            if target.dtype != np.float32:
                raise TypeError(f"the output array must hold float32, not {target.dtype}")
            if target.read_only:
                raise ValueError("the output array is read-only")
            self.array = target
            where = _directory_of(target)
            base = where.rstrip(os.sep) if where else None
        elif isinstance(target, (str, os.PathLike)):
            path = os.fspath(target)
            if _is_url(path):
                self.array = zarr.open(path, mode="w", shape=shape, chunks=chunks, dtype=np.float32)
                base = None
            else:
                path = os.path.abspath(path)
                parent = os.path.dirname(path)
                if not os.path.isdir(parent):
                    raise FileNotFoundError(f"the output's folder {parent} does not exist")
                if os.path.exists(path) and not os.path.isdir(path):
                    raise FileExistsError(f"{path} exists and is not a Zarr folder")
                self._final = path
                self._partial = f"{path}.partial-{token}"
                self.array = zarr.open(self._partial, mode="w", shape=shape, chunks=chunks, dtype=np.float32)
                base = path
        else:
            raise TypeError(f"the output must be a Zarr path or array, not {type(target).__name__}")
        if scratch is None:
            if base is None:
                raise ValueError("the output is not on a local file system: give scratch=<path or URL> for the values "
                                 "between the passes, where every worker can read and write")
            scratch = f"{base}.scratch-{token}"
        elif not _is_url(os.fspath(scratch)):
            scratch = os.path.join(os.path.abspath(os.fspath(scratch)), f"quor-scratch-{token}")
        self.scratch = zarr.open_group(os.fspath(scratch), mode="w")

    def commit(self):
        """Puts a local output under its name, replacing an older array there."""
        if self._final is None:
            return
        old = None
        if os.path.exists(self._final):
            old = f"{self._partial}.old"
            os.rename(self._final, old)
        os.rename(self._partial, self._final)
        self._final = None
        if old:
            shutil.rmtree(old, ignore_errors=True)

    def discard(self):
        """Removes a local output that was not committed."""
        if self._final is not None:
            shutil.rmtree(self._partial, ignore_errors=True)
            self._final = None

    def remove_scratch(self):
        store = self.scratch.store
        if isinstance(store, zarr.storage.DirectoryStore):
            shutil.rmtree(store.path, ignore_errors=True)
        else:
            store.rmdir("")
