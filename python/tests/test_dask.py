# SPDX-License-Identifier: MIT
"""The Dask tool (python3 -m osmil1.dask): granules processed on a local
cluster of two worker processes give the same files, bit for bit, as a
serial run; a bad granule is reported with its message while the others are
written; a second run (on a scheduler given by address) skips what exists,
and --force processes everything again. Bad command lines get a message and
exit status 2; a hanging granule fails at its time limit; a process killed
mid-granule leaves no temporary, a granule whose output is in place is
never reported failed, and a stopped worker's granule fails soon after its
time limit."""

from __future__ import annotations

import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

from l1b_support import assert_same_granule, hang_hdf5, simulated_granule, write_l1a

pytest.importorskip("osmil1._l1b")
pytest.importorskip("distributed")

GOOD = [f"OSMI_L1A_{k:03d}.nc" for k in range(3)]
BAD = "OSMI_L1A_bad.nc"


@pytest.fixture(scope="module")
def granules(tmp_path_factory, sample_table):
    folder = tmp_path_factory.mktemp("l1a")
    (folder / "table.hdf").write_bytes(sample_table.read_bytes())
    for k, name in enumerate(GOOD):
        write_l1a(folder / name, "table.hdf", lines=10, pixels=30, seed=k,
                  start_msec=36_000_000 + 600_000 * k)
    write_l1a(folder / BAD, "table.hdf", drop=("attitude",))
    return folder


def run_tool(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "osmil1.dask", *args, "--quiet"],
                          capture_output=True, text=True, timeout=300)


def outputs(folder: Path) -> dict:
    return {p.name: p for p in sorted(folder.glob("*.nc"))}


def test_dask_run_matches_serial_run_and_reports_the_bad_granule(granules, tmp_path):
    # A granule of the same name in another folder would overwrite an output.
    twin = tmp_path / "other" / GOOD[0]
    twin.parent.mkdir()
    twin.write_bytes((granules / GOOD[0]).read_bytes())
    # The serial run's granules on 2 threads each: the files are the same.
    serial = run_tool(str(granules), str(twin), "--out", str(tmp_path / "serial"), "--serial",
                      "--threads", "2")
    dask = run_tool(str(granules), str(twin), "--out", str(tmp_path / "dask"), "--workers", "2",
                    "--timeout", "200")
    expected = {n.replace("L1A", "L1B") for n in GOOD}
    for proc, sub in ((serial, "serial"), (dask, "dask")):
        assert proc.returncode == 1, proc.stdout + proc.stderr
        assert "3 granules written (30 lines), 0 skipped, 2 failed" in proc.stdout
        failures = proc.stderr.split("failed granules:\n")[1].splitlines()
        assert len(failures) == 2, proc.stderr
        assert any(BAD in f and 'variable "attitude"' in f for f in failures)
        assert any(str(twin) in f and "also that of" in f for f in failures)
        assert set(outputs(tmp_path / sub)) == expected
    for name in expected:
        assert_same_granule(tmp_path / "serial" / name, tmp_path / "dask" / name)


def test_format_zarr_writes_stores_of_the_netcdf_granules(granules, tmp_path):
    pytest.importorskip("zarr")
    import numpy as np
    import xarray as xr

    ncs = run_tool(str(granules), "--out", str(tmp_path / "nc"), "--serial")
    stores = run_tool(str(granules), "--out", str(tmp_path / "zarr"), "--format", "zarr",
                      "--workers", "2", "--timeout", "200")
    for proc in (ncs, stores):
        assert proc.returncode == 1 and "3 granules written" in proc.stdout, proc.stderr
    names = sorted(p.name for p in (tmp_path / "zarr").iterdir())
    assert names == sorted(n.replace("L1A", "L1B").replace(".nc", ".zarr") for n in GOOD)
    for name in names:
        nc = tmp_path / "nc" / name.replace(".zarr", ".nc")
        with xr.open_zarr(tmp_path / "zarr" / name) as z, xr.open_dataset(nc) as ref:
            for k in ref.variables:
                assert z[k].values.tobytes() == ref[k].values.tobytes(), (name, k)
            assert np.array_equal(z["crs"].attrs["semi_major_axis"],
                                  ref["crs"].attrs["semi_major_axis"])
    # A second run finds the stores in place.
    again = run_tool(str(granules), "--out", str(tmp_path / "zarr"), "--format", "zarr",
                     "--serial")
    assert "0 granules written (0 lines), 3 skipped" in again.stdout, again.stdout


def test_second_run_skips_existing_outputs_unless_forced(granules, tmp_path):
    out = tmp_path / "out"
    inputs = [str(granules / n) for n in GOOD]
    first = run_tool(*inputs, "--out", str(out), "--workers", "2", "--timeout", "200")
    assert first.returncode == 0, first.stdout + first.stderr
    stamps = {n: p.stat().st_mtime_ns for n, p in outputs(out).items()}
    (out / GOOD[1].replace("L1A", "L1B")).unlink()

    # The second run on a scheduler given by its address.
    from distributed import LocalCluster

    with LocalCluster(n_workers=1, threads_per_worker=1, host="127.0.0.1",
                      dashboard_address=None) as cluster:
        again = run_tool(*inputs, "--out", str(out), "--scheduler", cluster.scheduler_address)
    assert again.returncode == 0, again.stdout + again.stderr
    assert "1 granules written (10 lines), 2 skipped, 0 failed" in again.stdout
    for n, p in outputs(out).items():
        if n != GOOD[1].replace("L1A", "L1B"):
            assert p.stat().st_mtime_ns == stamps[n]

    forced = run_tool(*inputs, "--out", str(out), "--serial", "--force")
    assert forced.returncode == 0, forced.stdout + forced.stderr
    assert "3 granules written (30 lines), 0 skipped" in forced.stdout


@pytest.mark.parametrize("args, message", [
    (["--workers", "0"], "--workers must be a positive number, not 0"),
    (["--workers", "-3"], "--workers must be a positive number"),
    (["--workers", "many"], "--workers must be a number"),
    (["--timeout", "0"], "--timeout must be a positive number"),
    (["--threads", "0"], "--threads must be a positive number, not 0"),
    (["--granule-timeout", "nan"], "--granule-timeout must be a positive number"),
    (["--granule-timeout", "-5"], "--granule-timeout must be a positive number"),
    (["--stall", "0"], "--stall must be a positive number, not 0"),
    (["--out", "/etc/passwd"], "--out /etc/passwd is not a folder"),
    (["--out", ""], "--out must name a folder"),
    (["--out", "/proc/self/nothere"], "--out /proc/self/nothere: "),
    (["--list", "/nonexistent/list.txt"], "--list /nonexistent/list.txt: No such file"),
    (["--table", "/nonexistent.hdf"], "--table /nonexistent.hdf: no such file"),
    (["--table", ""], "--table '': an empty path names no file"),
    (["--list", ""], "--list '': an empty path names no file"),
])
def test_bad_command_lines_are_refused_with_a_message(granules, tmp_path, args, message):
    base = {"--out": str(tmp_path / "out")}
    for k in range(0, len(args), 2):
        base[args[k]] = args[k + 1]
    flat = [x for kv in base.items() for x in kv]
    proc = subprocess.run([sys.executable, "-m", "osmil1.dask", str(granules / GOOD[0]), *flat],
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 2, proc.stdout + proc.stderr
    assert message in proc.stderr and "Traceback" not in proc.stderr, proc.stderr
    assert proc.stdout == ""
    assert not (tmp_path / "out").exists() or not any((tmp_path / "out").iterdir())


def test_an_output_folder_is_one_runs_at_a_time(granules, tmp_path):
    import fcntl
    import os

    out = tmp_path / "out"
    out.mkdir()
    fd = os.open(out, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        proc = run_tool(str(granules / GOOD[0]), "--out", str(out), "--serial")
    finally:
        os.close(fd)
    assert proc.returncode == 2 and "is in use by another run" in proc.stderr
    assert not any(out.iterdir())


def temporaries(folder: Path) -> list:
    return sorted(p.name for p in folder.iterdir() if ".tmp-" in p.name)


@pytest.mark.parametrize("placed_meanwhile", [False, True])
def test_a_hanging_granule_fails_at_its_time_limit_and_leaves_nothing(granules, tmp_path,
                                                                      placed_meanwhile):
    # A granule that makes HDF5 loop, its reader's stall limit (60 s) past
    # the granule's time limit of 3 s: that limit ends it; the other
    # granules are written. When its output is put in place meanwhile (as
    # another attempt of the run would), the granule is done, not failed.
    import time

    hang = tmp_path / "OSMI_L1A_hang.nc"
    simulated_granule(tmp_path / "sim", hang_hdf5).rename(hang)
    out = tmp_path / "out"
    tool = subprocess.Popen([sys.executable, "-m", "osmil1.dask", str(hang),
                             *(str(granules / n) for n in GOOD), "--out", str(out),
                             "--workers", "2", "--granule-timeout", "3", "--timeout", "200",
                             "--quiet"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    expected = sorted(n.replace("L1A", "L1B") for n in GOOD)
    if placed_meanwhile:
        while not (out.exists() and any(out.iterdir())):
            time.sleep(0.02)
        placed = out / "OSMI_L1B_hang.nc"
        placed.write_bytes(b"written by another attempt")
        expected = sorted(expected + [placed.name])
    stdout, stderr = tool.communicate(timeout=250)
    if placed_meanwhile:
        assert tool.returncode == 0, stdout + stderr
        assert "4 granules written (30 lines), 0 skipped, 0 failed" in stdout
    else:
        assert tool.returncode == 1, stdout + stderr
        assert "3 granules written (30 lines), 0 skipped, 1 failed" in stdout
        failures = stderr.split("failed granules:\n")[1].splitlines()
        assert len(failures) == 1 and str(hang) in failures[0]
        assert "not finished within 3 s" in failures[0]
    assert sorted(p.name for p in out.iterdir()) == expected


def _holder_of(folder: Path):
    """The pid of a process that holds a temporary of folder open, or None."""
    import os

    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith(str(folder) + "/.") and ".tmp-" in target:
                return int(pid)
    return None


@pytest.fixture(scope="module")
def big_granules(tmp_path_factory, sample_table):
    """Granules large enough (about a second each) to be killed mid-way."""
    folder = tmp_path_factory.mktemp("big")
    (folder / "table.hdf").write_bytes(sample_table.read_bytes())
    for k in range(4):
        write_l1a(folder / f"OSMI_L1A_big{k}.nc", "table.hdf", lines=2000, pixels=1000,
                  seed=k, start_msec=36_000_000 + 3_000_000 * k)
    return folder


@pytest.mark.parametrize("victim", ["step", "worker"])
def test_a_killed_process_leaves_no_temporary_and_no_false_failure(big_granules, tmp_path,
                                                                   victim):
    # SIGKILL mid-granule: to the granule's own process (the granule fails,
    # by name of the signal), or to the Dask worker that started it (Dask
    # runs the task again elsewhere, and the granule is written). Either way
    # no temporary is left, nothing written is reported failed, and a
    # second run completes the set.
    import os
    import signal
    import time

    out = tmp_path / "out"
    tool = subprocess.Popen([sys.executable, "-m", "osmil1.dask", str(big_granules), "--out",
                             str(out), "--workers", "2", "--timeout", "200", "--quiet"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 120
    pid = None
    while pid is None and time.monotonic() < deadline and tool.poll() is None:
        pid = _holder_of(out) if out.exists() else None
        time.sleep(0.02)
    assert pid is not None, "no temporary seen"
    if victim == "worker":
        pid = _parent_of(pid)
    os.kill(pid, signal.SIGKILL)
    stdout, stderr = tool.communicate(timeout=200)
    names = {f"OSMI_L1B_big{k}.nc" for k in range(4)}
    written = {p.name for p in out.iterdir()}
    assert temporaries(out) == []
    if victim == "worker":
        assert tool.returncode == 0, stdout + stderr
        assert "4 granules written" in stdout and written == names
    else:
        assert tool.returncode == 1, stdout + stderr
        assert "3 granules written" in stdout and "1 failed" in stdout
        failures = stderr.split("failed granules:\n")[1].splitlines()
        assert len(failures) == 1 and "ended by SIGKILL" in failures[0]
        lost = next(n for n in names - written)
        assert lost.replace("L1B", "L1A") in failures[0]
        again = run_tool(str(big_granules), "--out", str(out), "--serial")
        assert again.returncode == 0 and "1 granules written" in again.stdout
    assert {p.name for p in out.iterdir()} == names


def test_a_granule_whose_reader_stalls_fails_at_the_stall_limit(tmp_path):
    # A granule that makes HDF5 loop, as the command writes it: given up
    # after --stall, long before --granule-timeout, with nothing written.
    bad = simulated_granule(tmp_path / "sim", hang_hdf5)
    out = tmp_path / "out"
    t0 = time.monotonic()
    proc = run_tool(str(bad), "--out", str(out), "--serial", "--stall", "1", "--granule-timeout", "120")
    assert time.monotonic() - t0 < 60
    assert proc.returncode == 1, proc.stdout + proc.stderr
    assert f"{bad}: damaged file: the reader gave no answer for 1 s" in proc.stderr
    assert os.listdir(out) == []


def test_a_worker_that_cannot_import_the_package_is_reported_at_once(granules, tmp_path):
    # A worker whose Python does not find the package: the run says so, by
    # the worker's address and the import's error, and ends at once (not at
    # --timeout), every granule failed with the reason.
    import os

    from distributed import LocalCluster

    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    with LocalCluster(n_workers=0, host="127.0.0.1", dashboard_address=None) as cluster:
        worker = subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", cluster.scheduler_address,
             "--nthreads", "1", "--no-dashboard", "--no-nanny"],
            env=env, cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            proc = subprocess.run([sys.executable, "-m", "osmil1.dask", str(granules / GOOD[0]),
                                   "--out", str(tmp_path / "out"), "--scheduler",
                                   cluster.scheduler_address, "--timeout", "600"],
                                  capture_output=True, text=True, timeout=90)
        finally:
            worker.kill()
            worker.wait()
    assert proc.returncode == 1, proc.stdout + proc.stderr
    assert "cannot import the package (ModuleNotFoundError: No module named 'osmil1')" \
        in proc.stderr, proc.stderr
    assert "no worker can import the package" in proc.stderr.split("failed granules:")[1]
    assert "0 granules written" in proc.stdout


def _parent_of(pid: int) -> int:
    return int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[1])


def _step_of(granule: Path):
    """The pid of the process that runs the step on granule (the parent of
    its Level-1A reader, the program that holds it open), or None."""
    import os

    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if not os.readlink(f"/proc/{pid}/exe").endswith("/osmi-l1-l1a-reader"):
                continue
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == str(granule):
                    return _parent_of(int(pid))
            except OSError:
                continue
    return None


@pytest.mark.parametrize("saturation", [1.0, float("inf")])
def test_a_stopped_worker_fails_its_granule_at_the_granules_time_limit(tmp_path, sample_table,
                                                                       saturation):
    # A worker stopped (SIGSTOP) while it runs a granule that makes HDF5
    # loop: soon after the granule's time limit (5 s), not at Dask's worker
    # time-to-live (300 s), the client sends the stopped worker's tasks to
    # the other worker, where the looping granule fails at its own time
    # limit and the rest are written. With a saturation of 1 the scheduler
    # sends a worker a task only when its thread is free; with none (inf)
    # it sends the workers every task at once, some waiting behind the
    # stuck one.
    import os
    import signal

    import dask
    from distributed import LocalCluster

    hang = tmp_path / "OSMI_L1A_hang.nc"
    simulated_granule(tmp_path / "sim", hang_hdf5).rename(hang)
    good = tmp_path / "good"
    good.mkdir()
    (good / "table.hdf").write_bytes(sample_table.read_bytes())
    for k in range(5):
        write_l1a(good / f"OSMI_L1A_{k:03d}.nc", "table.hdf", lines=10, pixels=30, seed=k,
                  start_msec=36_000_000 + 600_000 * k)
    out = tmp_path / "out"
    with dask.config.set({"distributed.scheduler.worker-saturation": saturation}), \
            LocalCluster(n_workers=0, host="127.0.0.1", dashboard_address=None) as cluster:
        workers = [subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", cluster.scheduler_address,
             "--nthreads", "1", "--no-dashboard", "--no-nanny"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(2)]
        stopped = None
        try:
            t0 = time.monotonic()
            tool = subprocess.Popen([sys.executable, "-m", "osmil1.dask", str(hang),
                                     str(good), "--out", str(out),
                                     "--scheduler", cluster.scheduler_address,
                                     "--granule-timeout", "5", "--timeout", "250", "--quiet"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            step = None
            while step is None and tool.poll() is None and time.monotonic() - t0 < 60:
                step = _step_of(hang)
                time.sleep(0.02)
            assert step is not None, "the hanging granule's step was not seen"
            stopped = _parent_of(step)
            assert stopped in {w.pid for w in workers}
            os.kill(stopped, signal.SIGSTOP)
            stdout, stderr = tool.communicate(timeout=90)
            elapsed = time.monotonic() - t0
        finally:
            if stopped is not None:
                os.kill(stopped, signal.SIGCONT)
            for w in workers:
                w.kill()
                w.wait()
    assert elapsed < 60, elapsed
    assert tool.returncode == 1, stdout + stderr
    assert "5 granules written (50 lines), 0 skipped, 1 failed" in stdout, stderr
    failures = stderr.split("failed granules:\n")[1].splitlines()
    assert len(failures) == 1 and str(hang) in failures[0], stderr
    assert "not finished within 5 s (the granule's time limit)" in failures[0], stderr
    assert sorted(p.name for p in out.iterdir()) == [f"OSMI_L1B_{k:03d}.nc" for k in range(5)]


def test_the_progress_line_comes_every_10_s_when_stderr_is_no_terminal(big_granules, tmp_path):
    # One granule whose process is stopped (SIGSTOP) as soon as it starts,
    # until its time limit of 13 s ends it: a line comes while it waits, not
    # only when it ends.
    import os
    import signal
    import time

    tool = subprocess.Popen([sys.executable, "-m", "osmil1.dask",
                             str(big_granules / "OSMI_L1A_big0.nc"), "--out", str(tmp_path / "out"),
                             "--serial", "--granule-timeout", "13"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # The granule's process: the serial run's only child.
    stopped = None
    while stopped is None and tool.poll() is None:
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if _parent_of(int(pid)) != tool.pid:
                    continue
            except (OSError, ValueError, IndexError):
                continue
            os.kill(int(pid), signal.SIGSTOP)
            stopped = pid
            break
        time.sleep(0.005)
    stdout, stderr = tool.communicate(timeout=120)
    assert stopped is not None and tool.returncode == 1, stdout + stderr
    lines = stderr.splitlines()
    first_failure = next(k for k, line in enumerate(lines) if line.startswith("failed: "))
    assert "not finished within 13 s" in lines[first_failure]
    assert any(line.startswith("0/1 granules: 0 done, 0 skipped, 0 failed")
               for line in lines[:first_failure]), stderr
