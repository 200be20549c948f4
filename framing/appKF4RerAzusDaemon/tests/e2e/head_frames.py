"""Writes the frames of a moving head as the camera sends its snapshots, 640x360 YUYV: the
astronaut's head in the left third of the picture (left.yuyv), then in the right third
(right.yuyv). faces.json holds, per frame, the faces that OpenCV's default frontal cascade
finds in the 1280x720 picture and their centres, in the coordinates of a 1280x720 frame:
{"left": {"faces": [[x, y, w, h], ...], "centres": [[cx, cy], ...]}, "right": {...}}."""
import json
import sys

import cv2
import numpy as np

PICTURES = "/usr/local/share/cadro/skimage-data/"
CASCADE = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"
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


def yuyv(picture):
    small = cv2.resize(picture, (640, 360), interpolation=cv2.INTER_AREA)
    yuv = cv2.cvtColor(small, cv2.COLOR_BGR2YUV).astype(np.uint16)
    packed = np.empty((360, 640 * 2), np.uint8)
    packed[:, 0::2] = yuv[:, :, 0]
    packed[:, 1::4] = ((yuv[:, 0::2, 1] + yuv[:, 1::2, 1]) // 2).astype(np.uint8)
    packed[:, 3::4] = ((yuv[:, 0::2, 2] + yuv[:, 1::2, 2]) // 2).astype(np.uint8)
    return packed.tobytes()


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
