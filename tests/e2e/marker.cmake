cvpos_add_e2e(marker demo marker_demo.py TIMEOUT 180)
cvpos_add_e2e(marker targets marker_targets.py TIMEOUT 180)
