cvpos_add_e2e(marker demo marker_demo.py TIMEOUT 180)
