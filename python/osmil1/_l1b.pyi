# SPDX-License-Identifier: MIT
# Type stubs of the compiled module osmil1._l1b: the Level-1A -> Level-1B
# processing step of lib/l1b, called by osmil1.l1b.

from typing import Any, Callable, Dict, Optional, Tuple

DEFAULT_UNITS: str
# Each kind of the step's errors: its name, the command's exit status and
# the class of osmil1.errors raised for it.
ERROR_KINDS: Tuple[Tuple[str, int, str], ...]

class Error(RuntimeError):
    # The kind's name (in ERROR_KINDS); the path at fault and the error
    # number of its failure, None and 0 where no path failed.
    kind: str
    errno: int
    filename: Optional[str]

def process(l1a: str, out: str, table: Optional[str], force: bool, history: str,
            units: Optional[str] = ..., tdt_utc: Optional[float] = ...,
            ut1_utc: Optional[float] = ...,
            tdt_utc_at: Optional[Callable[[float], float]] = ...,
            tdt_utc_source: str = ..., timeout: float = ...,
            threads: int = ..., format: str = ..., stall: float = ...) -> Dict[str, Any]: ...
def run_granule(l1a: str, out: str, table: Optional[str], force: bool, history: str,
                timeout: float = ..., threads: int = ..., at_once: int = ...,
                format: str = ..., stall: float = ..., limit: float = ...,
                waiting: Optional[Callable[[], None]] = ...) -> Dict[str, Any]: ...
def default_output(l1a: str) -> str: ...
