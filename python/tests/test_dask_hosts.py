# SPDX-License-Identifier: MIT
"""The Dask tool across hosts, with faults: a scheduler and three workers,
each in a network namespace of its own behind one bridge (netns_cluster),
the granules and the output folder shared by all as the same paths. Mid-run
one worker is killed with SIGKILL and another's link goes down for a few
seconds; then a client is killed mid-run and the run resumed. Every granule
ends with exactly one complete output, the same bit for bit (but the
time and command of the run) as the serial command's, nothing written is
reported failed, and no temporary is left."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import netns_cluster
from l1b_support import assert_same_granule, write_l1a

pytest.importorskip("osmil1._l1b")
pytest.importorskip("distributed")

GRANULES = 24
WORKERS = 3


@pytest.fixture(scope="module")
def hosts(tmp_path_factory):
    why = netns_cluster.unavailable()
    if why:
        pytest.skip(why)
    logs = tmp_path_factory.mktemp("cluster-logs")
    with netns_cluster.Hosts(WORKERS) as h:
        h.start_cluster(str(logs))
        h.logs = logs
        yield h


@pytest.fixture(scope="module")
def granules(tmp_path_factory, sample_table):
    """24 granules of about a third of a second each, and the serial
    command's Level-1B file of each."""
    tool = os.environ.get("OSMIL1_TOOL")
    if not tool:
        pytest.skip("OSMIL1_TOOL (the command of the build) is not set")
    folder = tmp_path_factory.mktemp("shared") / "l1a"
    folder.mkdir()
    (folder / "table.hdf").write_bytes(sample_table.read_bytes())
    for k in range(GRANULES):
        write_l1a(folder / f"OSMI_L1A_{k:03d}.nc", "table.hdf", lines=600, pixels=500, seed=k,
                  start_msec=36_000_000 + 700_000 * k)
    serial = folder.parent / "serial"
    serial.mkdir()
    for p in sorted(folder.glob("*L1A*.nc")):
        subprocess.run([tool, "l1b", str(p), "-o", str(serial / p.name.replace("L1A", "L1B"))],
                       check=True, capture_output=True, timeout=120)
    return folder, serial


def tool_cmd(folder: Path, out: Path, scheduler: str):
    return [sys.executable, "-m", "osmil1.dask", str(folder), "--out", str(out),
            "--scheduler", scheduler, "--timeout", "150", "--quiet"]


def start_run(hosts, folder: Path, out: Path, **kw) -> subprocess.Popen:
    """The tool as a client in the scheduler's namespace, once its first
    three granules are in place (a fault after that falls mid-run)."""
    client = hosts.start(0, tool_cmd(folder, out, hosts.scheduler_address), **kw)
    wait_for(lambda: out.exists() and len(outputs(out)) >= 3, 120, "the first outputs")
    return client


def outputs(out: Path) -> list:
    return sorted(p.name for p in out.iterdir() if p.name.endswith(".nc") and
                  not p.name.startswith("."))


def wait_for(predicate, seconds: float, what: str) -> None:
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def assert_complete_set(out: Path, serial: Path) -> None:
    expected = sorted(p.name for p in serial.iterdir())
    assert len(expected) == GRANULES
    assert outputs(out) == expected
    assert [p.name for p in out.iterdir() if ".tmp-" in p.name] == []
    for name in expected:
        assert_same_granule(serial / name, out / name)


def test_faults_on_several_hosts_leave_one_complete_output_per_granule(hosts, granules,
                                                                       tmp_path):
    folder, serial = granules
    out = tmp_path / "out"
    hosts.ensure_workers()

    # A worker killed, then another's link down for four seconds (past the
    # scheduler's three-second patience, so its task runs again elsewhere
    # while the first attempt goes on), all while granules are written.
    client = start_run(hosts, folder, out, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True)
    assert len(outputs(out)) < GRANULES, "the run ended before the faults"
    hosts.kill_worker(1)
    hosts.link(2, up=False)
    assert client.poll() is None and len(outputs(out)) < GRANULES, "the run ended too soon"
    time.sleep(4)
    hosts.link(2, up=True)
    stdout, stderr = client.communicate(timeout=170)
    assert client.returncode == 0, stdout + stderr
    assert f"{GRANULES} granules written" in stdout and "0 failed" in stdout, stdout
    assert_complete_set(out, serial)


def test_a_run_resumed_after_its_client_was_killed_completes_the_set(hosts, granules,
                                                                     tmp_path):
    folder, serial = granules
    out = tmp_path / "out"
    hosts.ensure_workers()
    client = start_run(hosts, folder, out, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert len(outputs(out)) < GRANULES, "the run ended before its client was killed"
    client.send_signal(signal.SIGKILL)
    client.wait(timeout=30)

    again = hosts.start(0, tool_cmd(folder, out, hosts.scheduler_address),
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    stdout, stderr = again.communicate(timeout=170)
    assert again.returncode == 0, stdout + stderr
    assert "0 failed" in stdout, stdout
    # Tasks of the killed client that were running when it died may still
    # be finishing their granule; each ends on its own.
    wait_for(lambda: not any(".tmp-" in p.name for p in out.iterdir()), 60,
             "the killed client's last granules")
    assert_complete_set(out, serial)
