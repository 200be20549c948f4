"""Writes snapshot scenes as the camera sends them, 640x360 YUYV (<name>.yuyv), with the faces
OpenCV's default frontal cascade finds in each scene at 1280x720 into faces.json. Other scripts
import its pictures, cascade and YUYV packing."""
import json
import sys

import cv2
import numpy as np

PICTURES = "/usr/local/share/cadro/skimage-data/"
CASCADE = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"


def scene(grey, places):
    picture = np.full((720, 1280, 3), grey, np.uint8)
    for x, y, size in places:
        picture[y:y + size, x:x + size] = cv2.resize(cv2.imread(PICTURES + "astronaut.png"), (size, size),
                                                     interpolation=cv2.INTER_AREA)
    return picture


def yuyv(picture):
    small = cv2.resize(picture, (640, 360), interpolation=cv2.INTER_AREA)
    yuv = cv2.cvtColor(small, cv2.COLOR_BGR2YUV).astype(np.uint16)
    packed = np.empty((360, 640 * 2), np.uint8)
    packed[:, 0::2] = yuv[:, :, 0]
    packed[:, 1::4] = ((yuv[:, 0::2, 1] + yuv[:, 1::2, 1]) // 2).astype(np.uint8)
    packed[:, 3::4] = ((yuv[:, 0::2, 2] + yuv[:, 1::2, 2]) // 2).astype(np.uint8)
    return packed.tobytes()


def main(out):
    scenes = {"astronaut": scene(128, [(320, 40, 640)]), "two": scene(200, [(60, 80, 560), (660, 80, 560)])}
    cascade = cv2.CascadeClassifier(CASCADE)
    faces = {}
    for name, picture in scenes.items():
        found = cascade.detectMultiScale(cv2.cvtColor(picture, cv2.COLOR_BGR2GRAY))
        faces[name] = [[int(v) for v in box] for box in (found if len(found) else [])]
        open("%s/%s.yuyv" % (out, name), "wb").write(yuyv(picture))
    json.dump(faces, open(out + "/faces.json", "w"))


if __name__ == "__main__":
    main(sys.argv[1])
