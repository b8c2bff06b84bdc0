"""A voice for speech-dispatcher's generic module that takes as long as a
person speaking: it writes down when each message began to be heard, then
speaks it for 15 characters a second (plus a breath), so that lines queue up
as they do before a real voice. Interrupted, it is killed with its message.

    paced_voice.py FILE RATE PITCH TEXT
"""

import sys
import time

CHARACTERS_PER_SECOND = 15.0
BREATH = 0.2

path, rate, pitch, message = sys.argv[1:5]
with open(path, "a", encoding="utf-8") as f:
    f.write("%.6f\t%s\t%s\t%s\n" % (time.time(), rate, pitch, message.replace("\n", " ")))
time.sleep(len(message) / CHARACTERS_PER_SECOND + BREATH)
