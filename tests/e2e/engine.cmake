cvpos_add_e2e(engine heavy_tracking engine_heavy_tracking.py TIMEOUT 300)
cvpos_add_e2e(engine marker_every_frame engine_marker_every_frame.py TIMEOUT 120)
cvpos_add_e2e(engine replay_fast engine_replay_fast.py TIMEOUT 240)
