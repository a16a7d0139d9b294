cvpos_add_e2e(output udp_link output_udp_link.py TIMEOUT 180)
cvpos_add_e2e(output modes output_modes.py TIMEOUT 180)
