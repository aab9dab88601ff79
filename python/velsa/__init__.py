"""VELSA from Python: is a refined crystal a twin, by which law, and how sure.

Each call runs what the command line ``velsa FILE --json PATH`` runs, in this process and
with the interpreter released (threads run in parallel), and returns the summary as the JSON
schema's dict (docs/json.md): the same keys and values that ``--json`` writes. Nothing is
written: no listing, no file beside the input.

>>> import velsa
>>> summary = velsa.analyse("examples/twin.fcf")
>>> summary["verdict"], summary["twin_model"]["fractions"]
('twinned', [0.3...])

Each setting is a keyword argument standing for one of the command line's options
(``angle=120`` for ``--angle 120``); a setting left out is not given, so the command line's
default holds (the defaults are the engine's, shown in ``help(velsa.analyse)``). Errors raise
:class:`velsa.Error` with the line the command line prints (without its "velsa: " prefix), the
options named as the keywords that stand for them (``hkl=PATH`` for ``--hkl PATH``); the
command line's warnings are issued as :class:`velsa.VelsaWarning` through Python's
:mod:`warnings`. :func:`velsa.analyse_options` takes the command line's options as it does and
speaks its words. :func:`velsa.hand_over` gives the files the command line's ``--cif``,
``--ins`` and ``--hklf5`` write, as texts; :func:`velsa.twin_laws` the twin laws a lattice
allows, from a cell and a space group alone. ``python3 -m velsa.survey`` runs VELSA over folders of
structures on a Dask cluster (see :mod:`velsa.survey`).
"""

from __future__ import annotations

import json
import numbers
import os
import re
import warnings
from typing import Any, Iterable, NamedTuple, Optional, Sequence, Union

from . import _velsa

__all__ = ["analyse", "analyse_text", "analyse_options", "hand_over", "hand_over_options",
           "twin_laws", "TwinLaw", "Error", "VelsaWarning", "__version__"]
__version__: str = _velsa.version

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# The module's settings: each keyword, the command line's option it stands for, and what the
# keyword takes ("number", "switch", "path" or "name"). This table is the one place where the
# module names options: what each option means, its checks and its default are the engine's
# option table's (cli/options.cpp), read through _velsa.options().
KEYWORDS: dict[str, tuple[str, str]] = {
    "angle": ("--angle", "number"),
    "inversion": ("--inversion", "switch"),
    "limit": ("--limit", "number"),
    "overlap": ("--overlap", "number"),
    "obliquity": ("--obliquity", "number"),
    "hkl": ("--hkl", "path"),
    "column": ("--column", "name"),
    "calculate": ("--calculate", "switch"),
    "block": ("--block", "name"),
}

# The engine's option table: option -> (value's name, help line, default or "").
OPTION_TABLE: dict[str, tuple[str, str, str]] = {
    name: (argument, help_line, default) for name, argument, help_line, default in _velsa.options()
}


class Error(Exception):
    """A run that stopped: ``str(error)`` is the line the command line prints.

    Attributes:
        message: the line, without the program's "velsa: " prefix, its options named as the
            caller named them (the keywords for :func:`analyse`).
        status: the command line's exit status: 1 for a fault in the input, 2 for a bad
            setting (nothing was read).
    """

    def __init__(self, message: str, status: int = 1) -> None:
        super().__init__(message)
        self.message = message
        self.status = status


class VelsaWarning(UserWarning):
    """A warning of the run: a "velsa: warning: ..." line of the command line."""


# --- The settings as the command line's options ----------------------------------------------

def _number(name: str, value: Any) -> str:
    """The command line's text of a number (the engine checks its range)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    if isinstance(value, numbers.Integral):
        return str(int(value))
    return repr(float(value))


def _path_bytes(name: str, value: Any) -> bytes:
    """A path (str, bytes or os.PathLike) as the file system's bytes; a NUL refused."""
    try:
        raw = os.fsencode(value)
    except TypeError:
        raise TypeError(f"{name} must be a path (str, bytes or os.PathLike), not "
                        f"{type(value).__name__}") from None
    if b"\0" in raw:
        raise Error(f"{name}{os.fsdecode(raw)!r}: a file name cannot hold a NUL character", 2)
    return raw


def _name_bytes(name: str, value: Any) -> bytes:
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    raw = value.encode("utf-8", "surrogateescape")
    if b"\0" in raw:
        raise Error(f"{name}{value!r}: a name cannot hold a NUL character", 2)
    return raw


def _options(settings: dict[str, Any]) -> list[bytes]:
    """The command line's options for the settings given (None and False: not given)."""
    options: list[bytes] = []
    for keyword, value in settings.items():
        option, kind = KEYWORDS[keyword]
        if value is None:
            continue
        if kind == "switch":
            if not isinstance(value, bool):
                raise TypeError(f"{keyword} must be True or False, not {type(value).__name__}")
            if value:
                options.append(option.encode())
            continue
        shown = f"{keyword}="
        text = {"number": lambda v: _number(keyword, v).encode(),
                "path": lambda v: _path_bytes(shown, v),
                "name": lambda v: _name_bytes(shown, v)}[kind](value)
        options += [option.encode(), text]
    return options


# --- The engine's words in the caller's ---------------------------------------------------------

def _decoded(raw: bytes) -> str:
    """A message's bytes as text: a file name that is no UTF-8 keeps its readable part."""
    return raw.decode("utf-8", "replace")


def _keyword_names(given: dict[str, Any]) -> dict[str, str]:
    """What the messages' option names read as, in keywords: "--hkl PATH" as "hkl=PATH",
    "--column I_full" (the value given) as "column='I_full'", "--hkl" as "hkl=", a switch as
    "inversion=True", and the command line's help as the module's."""
    names = {"velsa --help": "help(velsa.analyse)"}
    for keyword, (option, kind) in KEYWORDS.items():
        argument = OPTION_TABLE[option][0]
        if kind == "switch":
            names[option] = f"{keyword}=True"
            continue
        names[f"{option} {argument}"] = f"{keyword}={argument}"
        value = given.get(keyword)
        if isinstance(value, str) and value and not value[0].isspace():
            names[f"{option} {value}"] = f"{keyword}={value!r}"
        names[option] = f"{keyword}="
    return names


def _renamed(message: str, names: dict[str, str], kept: Iterable[str]) -> str:
    """The message with each option's name (a whole word, not part of a longer one) read as
    ``names`` says; the texts in ``kept`` (the file names given, in which such a word would be
    part of a name) left as they are."""
    if not names:
        return message
    pattern = re.compile("(?<![\\w-])(" + "|".join(
        re.escape(n) for n in sorted(names, key=len, reverse=True)) + ")(?![\\w-])")
    kept = sorted({k for k in kept if k}, key=len, reverse=True)
    pieces = re.split("(" + "|".join(map(re.escape, kept)) + ")", message) if kept else [message]
    return "".join(piece if i % 2 else pattern.sub(lambda m: names[m.group(1)], piece)
                   for i, piece in enumerate(pieces))


# A command line a message proposes ("run velsa NAME.res", "velsa NAME.res --hkl DATA"), as
# the call that runs it: the file's name, then the options it gives.
_COMMAND = re.compile(r"(?<![\w.-])velsa (?!-)(\S+?)((?: --hkl \S+?)?)([.,;:)]?)(?=\s|$)")


def _calls(message: str) -> str:
    """The message with each command line it proposes written as the call to
    :func:`velsa.analyse` that runs it."""
    def call(match: re.Match) -> str:
        data = match.group(2)[len(" --hkl "):]
        return (f"velsa.analyse({match.group(1)!r}" + (f", hkl={data!r}" if data else "") +
                ")" + match.group(3))
    return _COMMAND.sub(call, message)


def _kept_names(paths: Iterable[Optional[bytes]]) -> list[str]:
    """The file names as the messages show them, each also without its extensions (a model's
    NAME.hkl is named after it)."""
    kept = []
    for raw in paths:
        if raw:
            shown = _decoded(raw)
            kept += [shown, re.sub(r"(\.[^./]*){1,2}$", "", shown)]
    return kept


def _outcome(status: int, text: bytes, warning_lines: list[bytes],
             rename: Any) -> dict[str, Any]:
    """The summary's dict; the warnings issued; a stop raised as Error."""
    for line in warning_lines:
        warnings.warn(rename(_decoded(line)), VelsaWarning, stacklevel=3)
    if status != 0:
        raise Error(rename(_decoded(text)), status)
    return json.loads(_decoded(text))


def _run(file: bytes, options: list[bytes], data: Optional[bytes], rename: Any) -> dict[str, Any]:
    return _outcome(*_velsa.run(options, file, data), rename)


def _analyse_keywords(file: bytes, data: Optional[bytes], settings: dict[str, Any]) -> dict:
    options = _options(settings)
    names = _keyword_names(settings)
    hkl = _path_bytes("hkl=", settings["hkl"]) if settings.get("hkl") is not None else None
    kept = _kept_names([file, hkl])
    return _run(file, options, data, lambda message: _renamed(_calls(message), names, kept))


# --- The calls ------------------------------------------------------------------------------------

def analyse(path: PathLike, *, angle: Optional[float] = None, inversion: bool = False,
            limit: Optional[float] = None, overlap: Optional[float] = None,
            obliquity: Optional[float] = None, hkl: Optional[PathLike] = None,
            column: Optional[str] = None, calculate: bool = False,
            block: Optional[str] = None) -> dict[str, Any]:
    """Search the structure at ``path`` for twin laws and judge them, as ``velsa`` does.

    Args:
        path: a refinement's reflection list (.fcf of list code 3, 4 or 6), a CIF holding
            the list, a model with its data or measured data alone, a model NAME.res with
            NAME.hkl beside it, data alone as NAME.ins (no atoms) with NAME.hkl, or an MTZ
            file; each but the MTZ may be compressed with gzip. A str, bytes or os.PathLike.
            A name without an extension that does not exist gets ".fcf" appended, as on the
            command line.
@SETTINGS@

    A setting left out (None; False for a switch) is not given: the command line's default
    holds. Measured data without a model get the intensity statistics alone and refuse the
    settings of the search and the hand-over, as the command line does.

    Returns:
        The summary as the JSON schema's dict (docs/json.md), e.g. ``summary["verdict"]``
        ("twinned", "not twinned" or "inconclusive"), ``summary["verdict_reason"]``,
        ``summary["twin_model"]`` (None, or its ``laws``, ``fractions``, ``r1_without``,
        ``r1_with``, the ``twin`` and ``basf`` lines), ``summary["laws"]`` and
        ``summary["statistics"]`` (the figures without a model).

    Raises:
        Error: the run stopped; the message is the command line's with its options named as
            these keywords (``hkl=PATH``), status 1 or 2. A path holding a NUL is refused
            with status 2.
        TypeError: a setting of the wrong type (a number that is none, say).

    Warnings of the run are issued as :class:`VelsaWarning`. The interpreter is released
    while VELSA runs, so calls on several threads run at once.
    """
    settings = dict(angle=angle, inversion=inversion, limit=limit, overlap=overlap,
                    obliquity=obliquity, hkl=hkl, column=column, calculate=calculate,
                    block=block)
    return _analyse_keywords(_path_bytes("path=", path), None, settings)


def analyse_text(text: Union[str, bytes], name: PathLike = "input.fcf", *,
                 angle: Optional[float] = None, inversion: bool = False,
                 limit: Optional[float] = None, overlap: Optional[float] = None,
                 obliquity: Optional[float] = None, hkl: Optional[PathLike] = None,
                 column: Optional[str] = None, calculate: bool = False,
                 block: Optional[str] = None) -> dict[str, Any]:
    """Like :func:`analyse`, on a file's content held in memory.

    Args:
        text: the file's content: text (encoded as UTF-8) or bytes (which may be gzip, or
            an MTZ file's).
        name: the name the summary and the messages give the file; its extension tells a
            model's instructions (.res, .ins) from a reflection list, a CIF or an MTZ file,
            and a model's NAME.hkl is looked for beside that name unless ``hkl`` is given.
        angle, inversion, limit, overlap, obliquity, hkl, column, calculate, block: as for
            :func:`analyse`.

    Returns:
        The summary as the JSON schema's dict.

    Raises:
        Error: the run stopped; the message is the command line's, status 1 or 2.
    """
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    settings = dict(angle=angle, inversion=inversion, limit=limit, overlap=overlap,
                    obliquity=obliquity, hkl=hkl, column=column, calculate=calculate,
                    block=block)
    return _analyse_keywords(_path_bytes("name=", name), data, settings)


def analyse_options(path: PathLike, options: Sequence[Union[str, bytes]] = (),
                    text: Optional[bytes] = None) -> dict[str, Any]:
    """Like :func:`analyse`, with the command line's own settings: ``velsa OPTIONS PATH``.

    ``options`` are the command line's words (``["--angle", "120", "--inversion"]``), as a
    front end that speaks them passes them on (the survey does); the messages name the
    options as the command line does. The options that write or print (``--json``,
    ``--listing``, ...) are refused. ``text``, when given, holds the file's bytes.
    """
    raw = [_path_bytes("", option) if not isinstance(option, str)
           else option.encode("utf-8", "surrogateescape") for option in options]
    if any(b"\0" in option for option in raw):
        raise Error("an option holds a NUL character, which no file name or setting can hold",
                    2)
    return _run(_path_bytes("path=", path), raw, text, lambda message: message)


# --- The hand-over files -------------------------------------------------------------------------

HAND_OVER = ("cif", "ins", "hklf5")  # the texts, in the order the engine gives them


def _hand_over_run(file: bytes, options: list[bytes], data: Optional[bytes],
                   hklf5_path: Optional[PathLike], rename: Any) -> dict[str, Any]:
    """The summary and the hand-over texts of one run; a stop raised as Error."""
    written = b"" if hklf5_path is None else _path_bytes("hklf5_path=", hklf5_path)
    status, text, warning_lines, texts = _velsa.hand_over(options, file, data, written)
    summary = _outcome(status, text, warning_lines, rename)
    handed: dict[str, Any] = {"summary": summary, "reasons": {}}
    for key, (content, reason) in zip(HAND_OVER, texts):
        # The bytes the writer gave, which an instruction file's own (not UTF-8) keep:
        # written back with errors="surrogateescape" they are the command line's file.
        handed[key] = None if content is None else content.decode("utf-8", "surrogateescape")
        handed["reasons"][key] = None if content is not None else rename(_decoded(reason))
    return handed


def hand_over(path: PathLike, *, hklf5_path: Optional[PathLike] = None,
              angle: Optional[float] = None, inversion: bool = False,
              limit: Optional[float] = None, overlap: Optional[float] = None,
              obliquity: Optional[float] = None, hkl: Optional[PathLike] = None,
              column: Optional[str] = None, calculate: bool = False,
              block: Optional[str] = None) -> dict[str, Any]:
    """Like :func:`analyse`, with the files the command line hands over, as texts.

    The texts are those that ``velsa --cif C --ins I --hklf5 H`` writes, from the same
    writers: the twin as CIF items for deposition (with the twin reflections where the
    hand-over is HKLF 5 data), the model's instructions with the twin (TWIN and BASF lines,
    or BASF and HKLF 5), and the twin model's HKLF 5 file. Nothing is written.

    Args:
        path: as for :func:`analyse`.
        hklf5_path: where the caller will write the HKLF 5 text; the instructions of an
            HKLF 5 hand-over name it in their note (None: they say how to have it written).
        angle, inversion, limit, overlap, obliquity, hkl, column, calculate, block: as for
            :func:`analyse`.

    Returns:
        A dict: ``summary``, the JSON schema's dict :func:`analyse` returns; ``cif``,
        ``ins`` and ``hklf5``, each the text (str; bytes of the instructions that are no
        UTF-8 kept as surrogate escapes: write it with ``errors="surrogateescape"``), or
        None where the command line writes no such file; and ``reasons``, for each of the
        three keys, why there is none (the command line's message: no twin model, a model
        that does not describe its data, a model read without instructions, data without
        a model), or None where there is a text. A missing hand-over file is no error: the
        summary says what was found.

    Raises:
        Error: the run stopped, as :func:`analyse` raises it.
        TypeError: a setting of the wrong type.
    """
    settings = dict(angle=angle, inversion=inversion, limit=limit, overlap=overlap,
                    obliquity=obliquity, hkl=hkl, column=column, calculate=calculate,
                    block=block)
    file = _path_bytes("path=", path)
    names = _keyword_names(settings)
    hkl_bytes = _path_bytes("hkl=", hkl) if hkl is not None else None
    kept = _kept_names([file, hkl_bytes])
    return _hand_over_run(file, _options(settings), None, hklf5_path,
                          lambda message: _renamed(_calls(message), names, kept))


def hand_over_options(path: PathLike, options: Sequence[Union[str, bytes]] = (),
                      text: Optional[bytes] = None,
                      hklf5_path: Optional[PathLike] = None) -> dict[str, Any]:
    """Like :func:`hand_over`, with the command line's own settings, as
    :func:`analyse_options` takes them (the survey's call)."""
    raw = [_path_bytes("", option) if not isinstance(option, str)
           else option.encode("utf-8", "surrogateescape") for option in options]
    if any(b"\0" in option for option in raw):
        raise Error("an option holds a NUL character, which no file name or setting can hold",
                    2)
    return _hand_over_run(_path_bytes("path=", path), raw, text, hklf5_path,
                          lambda message: message)


# --- The lattice's twin laws -------------------------------------------------------------------

# The summary writes obliquities to 0.01 degree: a law whose obliquity shows there as 0.00 is
# one of exact merohedry.
_MEROHEDRAL_BELOW_DEG = 0.005


class TwinLaw(NamedTuple):
    """A candidate twin law of a lattice: a rotation of its metric that is not in the Laue
    group (one for each coset of the group)."""

    matrix: tuple[tuple[float, float, float], ...]
    """3x3 on reflection indices, row by row: h' = T h. A law of a centred lattice may have
    fractions; it maps the indices the centring allows onto whole indices."""
    name: str
    """As the summary names laws: "twofold about [1 0 1]", "threefold about [0 0 1]*"."""
    obliquity: float
    """Le Page's obliquity in degrees (Le Page 1982, J. Appl. Cryst. 15, 255-259)."""
    order: int
    """Of the rotation: 2, 3, 4 or 6."""
    axis: tuple[int, int, int]
    """The simplest lattice row along the rotation's axis, its first non-zero index > 0."""
    axis_reciprocal: bool
    """The axis is a row of the reciprocal lattice (named with a star)."""
    kind: str
    """"merohedral" (obliquity 0.00 degrees) or "pseudo-merohedral"."""


def _cell_numbers(cell: Any) -> tuple[float, ...]:
    """The six numbers of a cell: a sequence of them, or an object with a, b, c, alpha, beta,
    gamma (a gemmi.UnitCell)."""
    names = ("a", "b", "c", "alpha", "beta", "gamma")
    if all(hasattr(cell, name) for name in names):
        values = [getattr(cell, name) for name in names]
    else:
        try:
            values = list(cell)
        except TypeError:
            raise TypeError("cell must be six numbers (a, b, c in Angstrom, alpha, beta, gamma "
                            "in degrees) or have a, b, c, alpha, beta and gamma, not "
                            f"{type(cell).__name__}") from None
    if len(values) != 6 or any(isinstance(v, bool) or not isinstance(v, numbers.Real)
                               for v in values):
        raise TypeError("cell must be six numbers (a, b, c in Angstrom, alpha, beta, gamma in "
                        f"degrees), not {values!r}")
    return tuple(float(v) for v in values)


def twin_laws(cell: Any, space_group: Union[str, int],
              max_obliquity: Optional[float] = None) -> list[TwinLaw]:
    """The twin laws the lattice allows before any model exists: the rotations of the cell's
    metric symmetry, within ``max_obliquity``, that are not in the space group's Laue group,
    one for each coset of the group (laws that differ by an element of it are one law),
    ordered by obliquity and then by order. These are the laws the intensity statistics test.

    Args:
        cell: a, b, c (Angstrom), alpha, beta, gamma (degrees): a sequence of six numbers,
            or anything with those attributes (a gemmi.UnitCell).
        space_group: a Hermann-Mauguin symbol as the space-group table knows it ("P 3 2 1",
            "P21/c", "C2/c", "R-3:H"; an R symbol without its setting is read as the cell's
            angles say), a number of International Tables (1 to 230, the standard setting),
            or anything with ``xhm()`` (a gemmi.SpaceGroup). The centring is the symbol's:
            the laws of a centred lattice are sought in a primitive cell of it.
        max_obliquity: the largest obliquity in degrees; None takes the engine's default
            (the command line's ``--obliquity``).

    Returns:
        A :class:`TwinLaw` for each law; an empty list when the lattice has none.

    Raises:
        Error: a space group the table does not hold, a degenerate cell, or an obliquity
            out of the command line's range; status 2.
        TypeError: a cell or an obliquity that is no number.
    """
    numbers_of_cell = _cell_numbers(cell)
    if hasattr(space_group, "xhm"):
        space_group = space_group.xhm()
    if isinstance(space_group, bool) or not isinstance(space_group, (str, numbers.Integral)):
        raise TypeError("space_group must be a Hermann-Mauguin symbol (str) or a number of "
                        f"International Tables, not {type(space_group).__name__}")
    if max_obliquity is None:
        max_obliquity = _velsa.default_obliquity
    refused = check_options(["--obliquity", _number("max_obliquity", max_obliquity)])
    if refused is not None:
        raise Error(refused.message.replace("--obliquity", "max_obliquity=").replace(
            "velsa --help", "help(velsa.twin_laws)"), refused.status)
    status, text, rows, refused_part = _velsa.twin_laws(numbers_of_cell, str(space_group),
                                                        float(max_obliquity))
    if status != 0:
        shown = ", ".join(f"{v:g}" for v in numbers_of_cell)
        raise Error(text if refused_part == "space_group" else f"cell ({shown}): {text}",
                    status)
    laws = []
    for matrix, order, axis, reciprocal, obliquity, name in rows:
        kind = "merohedral" if obliquity < _MEROHEDRAL_BELOW_DEG else "pseudo-merohedral"
        laws.append(TwinLaw(matrix=tuple(tuple(matrix[3 * i:3 * i + 3]) for i in range(3)),
                            name=name, obliquity=obliquity, order=order, axis=tuple(axis),
                            axis_reciprocal=reciprocal, kind=kind))
    return laws


def check_options(options: Sequence[str]) -> Optional[Error]:
    """The error the command line gives for these options before it reads any file (a value
    out of range, an unknown option), in its words; None when they are good."""
    status, text = _velsa.check([o.encode("utf-8", "surrogateescape") for o in options])
    return Error(_decoded(text), status) if status else None


def _settings_doc() -> str:
    """The settings' lines of the docstrings, from the engine's option table."""
    lines = []
    names = _keyword_names({})
    for keyword, (option, kind) in KEYWORDS.items():
        argument, help_line, default = OPTION_TABLE[option]
        shown = f"{keyword}=True" if kind == "switch" else f"{keyword}={argument}"
        if default:
            help_line += f" (default {default})"
        lines.append(f"        {shown}: {_renamed(help_line, names, [])}")
    return "\n".join(lines)


analyse.__doc__ = (analyse.__doc__ or "").replace("@SETTINGS@", _settings_doc())
