# SPDX-License-Identifier: MIT
"""A Dask cluster of several hosts on one machine: a network namespace per
host (the scheduler's, which the client shares, and one per worker), each
with one link to a bridge in a namespace of its own and an address of
10.231.0.0/24, so that every packet stays among these namespaces. All hosts
see the machine's file system, as hosts see a folder shared over a network
file system: the same paths, the same files.

For the multi-host test of the Dask tool and its scaling benchmark. Needs
root (CAP_SYS_ADMIN and CAP_NET_ADMIN); unavailable() says why it cannot
run here.
"""

from __future__ import annotations

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import time
from typing import Dict, List, Optional

SUBNET = "10.231.0"
PORT = 8786


def _ip(*args: str, check: bool = True) -> subprocess.CompletedProcess:
    return subprocess.run(["ip", *args], capture_output=True, text=True, timeout=30,
                          check=check)


def _die_with_parent() -> None:
    # PR_SET_PDEATHSIG (1): SIGKILL when the parent ends; kept across exec.
    ctypes.CDLL(None, use_errno=True).prctl(1, int(signal.SIGKILL), 0, 0, 0)


def unavailable() -> Optional[str]:
    """Why namespaces of our own cannot be made here, or None."""
    if os.geteuid() != 0:
        return "network namespaces need root (CI runs as root)"
    if shutil.which("ip") is None:
        return "iproute2's ip is not installed"
    probe = f"osmi{os.getpid()}probe"
    made = _ip("netns", "add", probe, check=False)
    if made.returncode != 0:
        return f"ip netns add fails here: {made.stderr.strip()}"
    _ip("netns", "del", probe, check=False)
    return None


class Hosts:
    """The namespaces, their links and the processes started in them.

    host(0) is the scheduler's (and the client's) namespace at SUBNET.10;
    host(k), k >= 1, worker k's at SUBNET.(10 + k). Use as a context
    manager: leaving it kills every process started and removes every
    namespace (which removes their links).
    """

    def __init__(self, workers: int, env: Optional[Dict[str, str]] = None):
        tag = f"osmi{os.getpid() % 100000}"
        self.hub = f"{tag}hub"
        self.names = [f"{tag}h{k}" for k in range(workers + 1)]
        self.env = dict(os.environ if env is None else env)
        self.procs: List[subprocess.Popen] = []
        self.workers: List[subprocess.Popen] = []

    # -- the network ------------------------------------------------------------

    def __enter__(self) -> "Hosts":
        try:
            for ns in [self.hub] + self.names:
                _ip("netns", "add", ns)
                _ip("-n", ns, "link", "set", "lo", "up")
            _ip("-n", self.hub, "link", "add", "br0", "type", "bridge")
            _ip("-n", self.hub, "link", "set", "br0", "up")
            for k, ns in enumerate(self.names):
                port = f"p{k}"
                _ip("-n", self.hub, "link", "add", port, "type", "veth", "peer", "name", "eth0",
                    "netns", ns)
                _ip("-n", self.hub, "link", "set", port, "master", "br0", "up")
                _ip("-n", ns, "addr", "add", f"{self.address(k)}/24", "dev", "eth0")
                _ip("-n", ns, "link", "set", "eth0", "up")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc) -> None:
        for p in self.procs:
            if p.poll() is None:
                p.kill()
        for p in self.procs:
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                pass
        for ns in self.names + [self.hub]:
            _ip("netns", "del", ns, check=False)

    def address(self, k: int) -> str:
        return f"{SUBNET}.{10 + k}"

    @property
    def scheduler_address(self) -> str:
        return f"tcp://{self.address(0)}:{PORT}"

    def link(self, k: int, up: bool) -> None:
        """Host k's link to the bridge up or down."""
        _ip("-n", self.names[k], "link", "set", "eth0", "up" if up else "down")

    # -- processes ----------------------------------------------------------------

    def start(self, k: int, cmd: List[str], **kw) -> subprocess.Popen:
        """cmd in host k's namespace (ip netns exec runs it in place: the
        process is cmd's own). It is killed when the process that started
        it ends, however that ends, so that a test killed mid-way leaves no
        scheduler or worker running."""
        kw.setdefault("env", self.env)
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("preexec_fn", _die_with_parent)
        p = subprocess.Popen(["ip", "netns", "exec", self.names[k], *cmd], **kw)
        self.procs.append(p)
        return p

    def start_cluster(self, log_dir: str, worker_ttl: str = "3s",
                      timeout: float = 60.0) -> None:
        """The scheduler on host 0 and one single-threaded worker process
        (no nanny, so that a SIGKILL ends the worker) on each other host;
        returns when every worker has joined. A worker that misses
        heartbeats for worker_ttl is taken for lost and its tasks go
        elsewhere."""
        self._env = dict(self.env, DASK_DISTRIBUTED__SCHEDULER__WORKER_TTL=worker_ttl)
        self._log_dir = log_dir
        self.start(0, [sys.executable, "-m", "distributed.cli.dask_scheduler",
                       "--host", self.address(0), "--port", str(PORT), "--no-dashboard"],
                   env=self._env, stdout=self._log("scheduler"), stderr=subprocess.STDOUT)
        self.workers = [None] * (len(self.names) - 1)
        self.ensure_workers(timeout)

    def _log(self, name: str):
        return open(os.path.join(self._log_dir, name + ".log"), "a")

    def ensure_workers(self, timeout: float = 60.0) -> None:
        """A worker on every worker host again (those that ended, killed or
        shut down after losing the scheduler, are started anew); returns
        when the scheduler counts them all."""
        code = (f"from distributed import Client\n"
                f"c = Client({self.scheduler_address!r}, timeout=10)\n"
                f"c.wait_for_workers({len(self.workers)}, timeout=5)\n")
        deadline = time.monotonic() + timeout
        while True:
            for k in range(1, len(self.names)):
                w = self.workers[k - 1]
                if w is None or w.poll() is not None:
                    self.workers[k - 1] = self.start(
                        k, [sys.executable, "-m", "distributed.cli.dask_worker",
                            self.scheduler_address, "--host", self.address(k), "--nthreads",
                            "1", "--no-nanny", "--no-dashboard", "--name", f"w{k}",
                            "--death-timeout", "60"],
                        env=self._env, stdout=self._log(f"worker{k}"), stderr=subprocess.STDOUT)
            # A client of the set-up's own, in the scheduler's namespace.
            proc = subprocess.run(["ip", "netns", "exec", self.names[0], sys.executable, "-c",
                                   code], env=self._env, capture_output=True, text=True,
                                  timeout=60)
            if proc.returncode == 0:
                return
            if time.monotonic() > deadline:
                raise RuntimeError(f"the cluster's workers did not all join:\n{proc.stderr}")

    def kill_worker(self, k: int) -> None:
        """SIGKILL to worker k's process."""
        self.workers[k - 1].send_signal(signal.SIGKILL)
