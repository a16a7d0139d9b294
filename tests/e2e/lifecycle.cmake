# The way out: SIGTERM and SIGINT end the program within 2 s with status 0 while a camera read
# or open blocks, and during start-up; headless and with the window.
cvpos_add_e2e(lifecycle signals lifecycle_signals.py TIMEOUT 200)
