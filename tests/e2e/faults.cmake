# Faults end to end: the real binary keeps running, tells the operator and recovers, with the
# telegram's one-second rhythm checked on 127.0.0.1 throughout.
cvpos_add_e2e(faults camera faults_camera.py TIMEOUT 150)
cvpos_add_e2e(faults link_files faults_link_files.py TIMEOUT 150)
cvpos_add_e2e(faults soak_short faults_soak_short.py TIMEOUT 240)
