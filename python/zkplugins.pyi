"""Control units of Quarlen's ZK5 from Python (type stub of the extension)."""

from types import TracebackType
from datetime import datetime
from typing import Callable, Iterator, Literal, Optional, Sequence, Tuple, Type, TypedDict, Union

__version__: str

# A 32-bit float of a module reads as the shortest decimal that gives the same
# float (4.21, not 4.210000038146973), also in tuples and records.
Value = Union[float, int, bool, str, bytes, Tuple["Value", ...], dict]

Quality = Literal["valid", "warning", "alarm", "invalid"]
# (low, high), None for an open side.
Bounds = Tuple[Optional[float], Optional[float]]

class PropertyInfo(TypedDict):
    """Module.info(): the catalogue's entry and what the unit description says (None: nothing)."""
    type: str
    access: str
    group: str
    live: bool               # polled by a subscription that names nothing
    description: str         # one line for people
    label: Optional[str]
    unit: Optional[str]
    format: Optional[str]    # printf style: the description's, else the catalogue's default
    range: Optional[Bounds]  # what a write may send
    warning: Optional[Bounds]
    alarm: Optional[Bounds]

class Stats(TypedDict):
    """Unit.stats(): since connect(), and over the last minute."""
    questions: int
    errors: int
    late_replies: int
    stray_frames: int
    recent_questions: int
    recent_errors: int

class Error(Exception):
    """Base of every error of zkplugins."""

class NoAnswer(Error, TimeoutError):
    """The module did not answer, or no module is known at that address."""

class LinkDown(Error, ConnectionError):
    """The link to the control unit is down; the unit reconnects by itself."""

class ModuleInfo:
    """What a module said about itself when the bus was scanned."""
    @property
    def address(self) -> int: ...
    @property
    def kind(self) -> str: ...
    @property
    def type(self) -> str: ...
    @property
    def modification(self) -> str: ...
    @property
    def hardware(self) -> str: ...
    @property
    def firmware(self) -> str: ...
    @property
    def description(self) -> str: ...
    @property
    def udid(self) -> str: ...
    @property
    def complete(self) -> bool: ...

class Change:
    """One polled value that changed."""
    @property
    def address(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> Optional[Value]: ...
    @property
    def answered(self) -> bool: ...
    @property
    def quality(self) -> Quality:
        """By the bounds of the unit description; 'invalid' when unanswered."""
    @property
    def time(self) -> float: ...

class Subscription:
    """Values of one module polled by the unit, as the changes they go through.

    Polled on the unit's session thread; callbacks of every subscription run on
    one callback thread of the process, in turn. close() returns at once."""
    def __iter__(self) -> Iterator[Change]: ...
    def __next__(self) -> Change: ...
    def get(self, timeout: Optional[float] = None) -> Optional[Change]: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def __enter__(self) -> "Subscription": ...
    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 tb: Optional[TracebackType]) -> bool: ...

class Recycle:
    """The temperature recycle of a TEMP-M1 module."""
    @property
    def address(self) -> int: ...
    def status(self) -> dict: ...
    @property
    def stage(self) -> str: ...
    @property
    def progress(self) -> float: ...
    @property
    def running(self) -> bool: ...
    @property
    def failed(self) -> bool: ...
    def wait(self, timeout: Optional[float] = None) -> bool: ...
    def abort(self) -> None: ...
    def follow(self) -> Iterator[Tuple[str, float]]: ...
    def __iter__(self) -> Iterator[Tuple[str, float]]: ...
    def __next__(self) -> Tuple[str, float]: ...

class Module:
    """One module of a unit, driven by the driver of its kind."""
    @property
    def address(self) -> int: ...
    @property
    def kind(self) -> str: ...
    @property
    def identity(self) -> ModuleInfo: ...
    @property
    def label(self) -> Optional[str]:
        """The module's label in the unit description."""
    @property
    def state(self) -> Literal["answering", "not answering"]:
        """Not answering: calls fail at once with NoAnswer until a probe is answered."""
    @property
    def since(self) -> Optional[datetime]:
        """When the state began (UTC); None before the module was heard."""
    @property
    def answer_share(self) -> float:
        """Questions answered over the last minute; 1.0 when none was asked."""
    def names(self) -> list[str]: ...
    def info(self, name: str) -> PropertyInfo:
        """Of a property, or of an element 'name[i]' of a list."""
    def read(self, name: str) -> Value: ...
    def write(self, name: str, value: Value) -> None:
        """ValueError (nothing sent) outside the range of the unit description."""
    def subscribe(self, names: Optional[Sequence[str]] = None, period_ms: int = 1000,
                  callback: Optional[Callable[[Change], None]] = None) -> Subscription: ...
    def recycle(self, heating_ms: int, thermalization_ms: int, cooling_ms: int) -> Recycle: ...
    def recycle_status(self) -> dict: ...
    def abort_recycle(self) -> None: ...
    def relay_off_for(self, relay: int, ms: int) -> None: ...

class Unit:
    """One control unit: its link, its modules, polling, processes and statistics."""
    @property
    def spec(self) -> str: ...
    @property
    def state(self) -> str: ...
    @property
    def state_reason(self) -> str: ...
    timeout_ms: int
    attempts: int
    def scan(self) -> list[ModuleInfo]: ...
    def modules(self) -> list[ModuleInfo]: ...
    def module(self, address: int) -> Module: ...
    def subscribe(self, address: int, names: Optional[Sequence[str]] = None, period_ms: int = 1000,
                  callback: Optional[Callable[[Change], None]] = None) -> Subscription: ...
    def stats(self) -> Stats: ...
    @property
    def description(self) -> Optional[str]:
        """The unit description file given to connect()."""
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def __enter__(self) -> "Unit": ...
    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 tb: Optional[TracebackType]) -> bool: ...

def connect(spec: str, timeout_ms: int = 500, attempts: int = 2, connect_wait: float = 2.0,
            description: Optional[str] = None) -> Unit:
    """Opens a control unit: "tcp://HOST[:PORT]" or "rs485:PORT".

    description: the unit's YAML description file; one that does not load
    raises ValueError (file:line: key) and nothing is opened."""

def flash(port: str, image: str, progress: Optional[Callable[[int], None]] = None,
          info: Optional[Callable[[str], None]] = None, wait_for_device: bool = False,
          deadline_ms: Optional[int] = None) -> None:
    """Loads a firmware image into a module over the RS485 bus on a serial port."""
