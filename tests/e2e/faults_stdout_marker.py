"""Standard output on hold or closed, in marker mode on the demo scene: see stdout_faults.py."""

import harness as h
import stdout_faults as f

if __name__ == "__main__":
    h.main(lambda binary, root, display: f.test_all(binary, root, display, f.marker_leg))
