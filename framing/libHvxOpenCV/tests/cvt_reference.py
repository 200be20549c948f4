"""Reference conversions by python3-opencv: reads cases.json in the folder given, converts each
case's input bytes with cv2.cvtColor and the case's code, and writes the result's bytes."""
import json
import os
import sys

import cv2
import numpy

folder = sys.argv[1]
with open(os.path.join(folder, "cases.json")) as f:
    cases = json.load(f)
for case in cases:
    data = numpy.fromfile(os.path.join(folder, case["input"]), dtype=numpy.uint8)
    shape = (case["rows"], case["cols"]) if case["channels"] == 1 else (case["rows"], case["cols"], case["channels"])
    image = data.reshape(shape)
    out = cv2.cvtColor(image, case["code"])
    numpy.ascontiguousarray(out).tofile(os.path.join(folder, case["output"]))
