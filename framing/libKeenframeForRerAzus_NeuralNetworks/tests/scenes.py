"""Writes the scenes the head engine is tried on, each as a 1280x720 picture scaled to 273x161
raw RGB bytes (<name>.rgb) and at full size as <name>.png, and the faces OpenCV's default frontal
cascade finds in each picture at full size into faces.json: scaled to 273x161 under the scene's
name, as found under "<name>-full"."""
import json
import sys

import cv2
import numpy as np

PICTURES = "/usr/local/share/cadro/skimage-data/"
CASCADE = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"
out = sys.argv[1]


def canvas(grey):
    return np.full((720, 1280, 3), grey, np.uint8)


def put(scene, picture, x, y, size):
    scene[y:y + size, x:x + size] = cv2.resize(picture, (size, size), interpolation=cv2.INTER_AREA)


astronaut = cv2.imread(PICTURES + "astronaut.png")
scenes = {}
scenes["astronaut"] = canvas(128)
put(scenes["astronaut"], astronaut, 320, 40, 640)
scenes["two"] = canvas(200)
put(scenes["two"], astronaut, 60, 80, 560)
put(scenes["two"], astronaut, 660, 80, 560)
for name in ("coffee", "chelsea"):
    scenes[name] = cv2.resize(cv2.imread(PICTURES + name + ".png"), (1280, 720), interpolation=cv2.INTER_AREA)
scenes["blank"] = canvas(128)

cascade = cv2.CascadeClassifier(CASCADE)
faces = {}
for name, scene in scenes.items():
    found = cascade.detectMultiScale(cv2.cvtColor(scene, cv2.COLOR_BGR2GRAY))
    sx, sy = 273 / 1280, 161 / 720
    found = [[int(v) for v in box] for box in (found if len(found) else [])]
    faces[name] = [[x * sx, y * sy, w * sx, h * sy] for x, y, w, h in found]
    faces[name + "-full"] = found
    small = cv2.resize(scene, (273, 161), interpolation=cv2.INTER_AREA)
    cv2.imwrite("%s/%s.png" % (out, name), scene)
    open("%s/%s.rgb" % (out, name), "wb").write(cv2.cvtColor(small, cv2.COLOR_BGR2RGB).tobytes())
json.dump(faces, open(out + "/faces.json", "w"))
