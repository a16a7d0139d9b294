cvpos_add_e2e(output broker outputs_broker.py TIMEOUT 180)
