"""A program's environment on a machine without one of the libraries it loads at run time.

The shim of tests/support/hide_lib.cpp, preloaded, fails every dlopen of a file whose name holds
the text given ("libzip.so", "libcurl.so"); the program finds the library missing as it would
on such a machine. Without the shim it finds the library again.
"""

import os

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
SHIM = os.path.join(os.path.dirname(BIN_DIR), "lib", "libzm_hide_lib.so")


def without(env, library):
    """env with library hidden from the program run in it."""
    preload = " ".join(p for p in (SHIM, env.get("LD_PRELOAD")) if p)
    # A sanitized program would refuse a preload ahead of its runtime.
    asan = ":".join(o for o in (env.get("ASAN_OPTIONS"), "verify_asan_link_order=0") if o)
    return dict(env, LD_PRELOAD=preload, ZM_HIDE_LIB=library, ASAN_OPTIONS=asan)
