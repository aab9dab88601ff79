"""VELSA from Python: is a refined crystal a twin, by which law, and how sure.

Each call runs what the command line ``velsa FILE --json PATH`` runs, in this process and
with the interpreter released (threads run in parallel), and returns the summary as the JSON
schema's dict (docs/json.md): the same keys and values that ``--json`` writes. Nothing is
written: no listing, no file beside the input.

>>> import velsa
>>> summary = velsa.analyse("examples/twin.fcf")
>>> summary["verdict"], summary["twin_model"]["fractions"]
('twinned', [0.3...])

Errors raise :class:`velsa.Error` with the line the command line prints (without its
"velsa: " prefix); the command line's warnings are issued as :class:`velsa.VelsaWarning`
through Python's :mod:`warnings`. ``python3 -m velsa.survey`` runs VELSA over folders of
structures on a Dask cluster (see :mod:`velsa.survey`).
"""

from __future__ import annotations

import json
import numbers
import os
import warnings
from typing import Any, Optional, Union

from . import _velsa

__all__ = ["analyse", "analyse_text", "Error", "VelsaWarning", "__version__"]
__version__: str = _velsa.version

PathLike = Union[str, "os.PathLike[str]"]


class Error(Exception):
    """A run that stopped: ``str(error)`` is the line the command line prints.

    Attributes:
        message: the line, without the program's "velsa: " prefix.
        status: the command line's exit status: 1 for a fault in the input, 2 for a bad
            setting (nothing was read).
    """

    def __init__(self, message: str, status: int = 1) -> None:
        super().__init__(message)
        self.message = message
        self.status = status


class VelsaWarning(UserWarning):
    """A warning of the run: a "velsa: warning: ..." line of the command line."""


def _number(name: str, value: float) -> str:
    """The command line's text of a setting (the command line checks its range)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    if isinstance(value, numbers.Integral):
        return str(int(value))
    return repr(float(value))


def _options(angle: float, inversion: bool, limit: float, overlap: Optional[float],
             hkl: Optional[PathLike], calculate: bool, block: Optional[str]) -> list[str]:
    """The command line's options for these settings."""
    options = ["--angle", _number("angle", angle), "--limit", _number("limit", limit)]
    if inversion:
        options.append("--inversion")
    if overlap is not None:
        options += ["--overlap", _number("overlap", overlap)]
    if hkl is not None:
        options += ["--hkl", os.fspath(hkl)]
    if calculate:
        options.append("--calculate")
    if block is not None:
        options += ["--block", block]
    return options


def _outcome(status: int, text: str, warning_lines: list[str]) -> dict[str, Any]:
    """The summary's dict; the warnings issued; a stop raised as Error."""
    for line in warning_lines:
        warnings.warn(line, VelsaWarning, stacklevel=3)
    if status != 0:
        raise Error(text, status)
    return json.loads(text)


def analyse(path: PathLike, *, angle: float = 180, inversion: bool = False,
            limit: float = 5.0, overlap: Optional[float] = None,
            hkl: Optional[PathLike] = None, calculate: bool = False,
            block: Optional[str] = None) -> dict[str, Any]:
    """Search the structure at ``path`` for twin laws and judge them, as ``velsa`` does.

    Args:
        path: a refinement's reflection list (.fcf of list code 3, 4 or 6), a CIF holding
            the list or a model with its data, or a model NAME.res/NAME.ins with NAME.hkl
            beside it; each may be compressed with gzip. A name without an extension that
            does not exist gets ".fcf" appended, as on the command line.
        angle: the rotation angle tested, in degrees (above 0, below 360).
        inversion: test roto-inversions instead of proper rotations.
        limit: report candidates with a figure of merit below this.
        overlap: a twin partner within this many 1/Angstrom of a node overlaps; None
            chooses the radius from the data.
        hkl: the measured data (HKLF 4 or 5) for a model, when not beside it or in it.
        calculate: compute Fc2 from the model in the file even when it carries a list.
        block: the data block to read from a CIF of several structures; None: the one that
            serves.

    Returns:
        The summary as the JSON schema's dict (docs/json.md), e.g. ``summary["verdict"]``
        ("twinned", "not twinned" or "inconclusive"), ``summary["verdict_reason"]``,
        ``summary["twin_model"]`` (None, or its ``laws``, ``fractions``, ``r1_without``,
        ``r1_with``, the ``twin`` and ``basf`` lines) and ``summary["laws"]``.

    Raises:
        Error: the run stopped; the message is the command line's, status 1 or 2.
        TypeError: a setting that is not a number.

    Warnings of the run are issued as :class:`VelsaWarning`. The interpreter is released
    while VELSA runs, so calls on several threads run at once.
    """
    options = _options(angle, inversion, limit, overlap, hkl, calculate, block)
    return _outcome(*_velsa.run(options, os.fspath(path)))


def analyse_text(text: Union[str, bytes], name: str = "input.fcf", *, angle: float = 180,
                 inversion: bool = False, limit: float = 5.0,
                 overlap: Optional[float] = None, hkl: Optional[PathLike] = None,
                 calculate: bool = False, block: Optional[str] = None) -> dict[str, Any]:
    """Like :func:`analyse`, on a file's content held in memory.

    Args:
        text: the file's content: text (encoded as UTF-8) or bytes (which may be gzip).
        name: the name the summary and the messages give the file; its extension tells a
            model's instructions (.res, .ins) from a reflection list or a CIF, and a model's
            NAME.hkl is looked for beside that name unless ``hkl`` is given.
        angle, inversion, limit, overlap, hkl, calculate, block: as for :func:`analyse`.

    Returns:
        The summary as the JSON schema's dict.

    Raises:
        Error: the run stopped; the message is the command line's, status 1 or 2.
    """
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    options = _options(angle, inversion, limit, overlap, hkl, calculate, block)
    return _outcome(*_velsa.run(options, name, data))
