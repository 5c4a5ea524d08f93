"""The shared library: finding and loading it, and the prototypes of its
functions."""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import Any, Dict, List, Optional

from ._format import NAME_CAPACITY


class _ItemFieldInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char * NAME_CAPACITY), ("type", ctypes.c_int32),
                ("size", ctypes.c_uint32)]


_P = ctypes.c_void_p
_U32P = ctypes.POINTER(ctypes.c_uint32)
_SIGNATURES: Dict[str, List[Any]] = {
    "VyPakIsVydepotHeaderBuffer": [ctypes.c_void_p, ctypes.c_uint32],
    "VyPakIsVydepotFile": [ctypes.c_char_p],
    "VyPakCreateFile": [ctypes.POINTER(_P), ctypes.c_char_p, ctypes.c_char_p],
    "VyPakCreateFileFromBuffer": [ctypes.POINTER(_P), ctypes.c_void_p, ctypes.c_uint32,
                                  ctypes.c_char_p],
    "VyPakOpenItem": [ctypes.c_char_p, ctypes.POINTER(_P)],
    "VyPakSaveItem": [_P],
    "VyPakReleaseItem": [_P],
    "VyPakSetItemValue": [_P, ctypes.c_char_p, ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint32],
    "VyPakQueryItemValue": [_P, ctypes.c_char_p, ctypes.c_int32, ctypes.c_void_p, _U32P],
    "VyPakGetItemFieldInfo": [_P, _U32P, ctypes.POINTER(ctypes.POINTER(_ItemFieldInfo))],
    "VyPakFreeItemFieldInfo": [ctypes.POINTER(_ItemFieldInfo)],
    "VyPakUnpackageItem": [_P, ctypes.c_char_p],
    "VyPakGetRawFileHere": [_P, ctypes.c_void_p, _U32P],
}

_lib: Optional[ctypes.CDLL] = None
_lib_lock = threading.Lock()


def _library_names() -> List[str]:
    # The library of the ABI these signatures describe (major version 1),
    # never the development link, which may name another major version.
    if sys.platform == "win32":
        return ["vypak.dll"]
    if sys.platform == "darwin":
        return ["libvypak.1.dylib"]
    return ["libvypak.so.1"]


def _load_library() -> ctypes.CDLL:
    explicit = os.environ.get("VYPAK_LIBRARY")
    if explicit:
        try:
            return ctypes.CDLL(explicit)
        except OSError as e:
            raise OSError("vypak: cannot load VYPAK_LIBRARY=%s: %s" % (explicit, e)) from None
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _library_names():
        beside = os.path.join(here, name)
        if os.path.isfile(beside):
            return ctypes.CDLL(beside)
    failures = []
    for name in _library_names():
        try:
            return ctypes.CDLL(name)
        except OSError as e:
            failures.append(str(e))
    raise OSError("vypak: the shared library was not found: set VYPAK_LIBRARY to its path, put "
                  "it beside %s, or install it on the system's search path (%s)"
                  % (__file__, "; ".join(failures)))


def _library() -> ctypes.CDLL:
    """The loaded shared library, loaded on first use."""
    global _lib
    with _lib_lock:
        if _lib is None:
            lib = _load_library()
            for function, argtypes in _SIGNATURES.items():
                getattr(lib, function).argtypes = argtypes
                getattr(lib, function).restype = ctypes.c_int32
            _lib = lib
        return _lib
