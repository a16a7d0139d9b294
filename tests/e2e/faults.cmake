# Faults end to end: the real binary keeps running, tells the operator and recovers, with the
# telegram's one-second rhythm checked on 127.0.0.1 throughout.
cvpos_add_e2e(faults camera faults_camera.py TIMEOUT 150)
cvpos_add_e2e(faults link_files faults_link_files.py TIMEOUT 150)
cvpos_add_e2e(faults soak_short faults_soak_short.py TIMEOUT 240)
# Standard output on hold (a paused terminal) or closed (a pipe whose reader left): the window
# and the telegram go on.
cvpos_add_e2e(faults stdout_idle faults_stdout_idle.py TIMEOUT 150)
cvpos_add_e2e(faults stdout_marker faults_stdout_marker.py TIMEOUT 150)
# Streams that never answer or stall with the connection open: the window shows at once and
# answers, the telegram keeps its rhythm, the outage is told once.
cvpos_add_e2e(faults stream faults_stream.py TIMEOUT 200)
