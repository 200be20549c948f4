"""Writes the frames of a moving head as the camera sends its snapshots, 640x360 YUYV: the
astronaut's head in the left third of the picture (left.yuyv), then in the right third
(right.yuyv). faces.json holds, per frame, the faces that OpenCV's default frontal cascade
finds in the 1280x720 picture and their centres, in the coordinates of a 1280x720 frame:
{"left": {"faces": [[x, y, w, h], ...], "centres": [[cx, cy], ...]}, "right": {...}}."""
import json
import os
import sys

import cv2
import numpy as np

# The detector tests' scenes: the pictures, the cascade and the camera's YUYV packing.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "libKeenframeForRerAzus_Detector", "tests"))
from snapshot_scenes import CASCADE, PICTURES, yuyv  # noqa: E402

WIDTH, HEIGHT = 1280, 720
SIZE = 400  # the pasted picture: it fits in one third of the width
out = sys.argv[1]

# The astronaut's head and shoulders, so that the face is large in the small snapshot.
head = cv2.imread(PICTURES + "astronaut.png")[0:260, 90:350]
head = cv2.resize(head, (SIZE, SIZE), interpolation=cv2.INTER_AREA)


def scene(x):
    picture = np.full((HEIGHT, WIDTH, 3), 128, np.uint8)
    picture[160:160 + SIZE, x:x + SIZE] = head
    return picture


third = WIDTH // 3
scenes = {"left": scene((third - SIZE) // 2), "right": scene(WIDTH - third + (third - SIZE) // 2)}
cascade = cv2.CascadeClassifier(CASCADE)
result = {}
for name, picture in scenes.items():
    found = cascade.detectMultiScale(cv2.cvtColor(picture, cv2.COLOR_BGR2GRAY))
    faces = [[int(v) for v in box] for box in (found if len(found) else [])]
    result[name] = {"faces": faces, "centres": [[x + w / 2.0, y + h / 2.0] for x, y, w, h in faces]}
    with open("%s/%s.yuyv" % (out, name), "wb") as f:
        f.write(yuyv(picture))
with open(out + "/faces.json", "w") as f:
    json.dump(result, f)
