cvpos_add_e2e(tracking road tracking_road.py TIMEOUT 180)
