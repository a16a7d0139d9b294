"""The soak test's short run, 15 s of tracking mode and 15 s of marker mode, so that CI proves
the soak script works (tests/soak/run runs the long one)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "soak"))
import harness as h  # noqa: E402
import soak  # noqa: E402

MINUTES_PER_MODE = 0.25

if __name__ == "__main__":
    h.main(lambda binary, root, display: soak.soak(binary, root, display, MINUTES_PER_MODE))
