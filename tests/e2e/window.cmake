# The window's additions end to end: messages panel, camera list, a small screen, the readout.
cvpos_add_e2e(window messages window_messages.py TIMEOUT 120)
cvpos_add_e2e(window camera window_camera.py TIMEOUT 120)
cvpos_add_e2e(window fit window_fit.py TIMEOUT 90)
cvpos_add_e2e(window readout window_readout.py TIMEOUT 150)
cvpos_add_e2e(window selector window_selector.py TIMEOUT 120)
