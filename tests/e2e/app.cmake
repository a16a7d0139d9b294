cvpos_add_e2e(app smoke app_smoke.py TIMEOUT 120)
