cvpos_add_e2e(output udp_link output_udp_link.py TIMEOUT 180)
