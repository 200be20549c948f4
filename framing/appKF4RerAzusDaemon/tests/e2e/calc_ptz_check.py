"""Pairs each crop the daemon accepted with the pan/tilt/zoom it wrote to the camera, and gives
beside it the pan, tilt and zoom that the crop-to-PTZ conversion must yield for that crop and
the camera's ranges. Written from the conversion's description, apart from the daemon's code.

  calc_ptz_check.py --scenario S --requests R --log L [--skip-crops N] [--from-ms T]
                    [--frame WxH]

S: the emulator's scenario (the ranges of pan/tilt, peripheral unit 12 selector 12, and of zoom,
video-pipe unit 11 selector 6, as the camera answers GET_MIN/MAX/RES/DEF); R: the emulator's
request log (JSON lines {"client", "request", "time_ms"}); L: the daemon's log file, whose
"New crop accepted:" lines give the crops (the first N are skipped); requests before T (the
emulator's clock in ms) are skipped. The frame is the converter's (1280x720 by default).

Prints one JSON object: {"ranges": {...}, "moves": [{"crop": [x, y, w, h], "expected": [pan,
tilt, zoom], "zoom_write": {...} or null, "pan_tilt_write": {...} or null,
"snapshot_after_ms": d or null}]}; a write is {"value", "index", "length", "data", "time_ms"}
as the request carried it; d is how long after the pan/tilt write the next snapshot request
(output report 41 01 00) came."""
import argparse
import json
import math
import re
import struct

import numpy as np

f32 = np.float32
ASPECT = f32(1.7777778)
PERIPHERAL, PAN_TILT = 12, 12
VIDEOPIPE, ZOOM = 11, 6
SET_CUR, CLASS_OUT = 0x01, 0x21


def round_half_away(v):
    v = float(v)
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def control(scenario, unit, selector):
    def walk(j):
        if isinstance(j, dict):
            if j.get("unit") == unit and j.get("selector") == selector and "min" in j:
                yield j
            for v in j.values():
                yield from walk(v)
        elif isinstance(j, list):
            for v in j:
                yield from walk(v)

    return next(walk(scenario))


def ranges_of(scenario):
    pt = control(scenario, PERIPHERAL, PAN_TILT)
    z = control(scenario, VIDEOPIPE, ZOOM)

    def pair(text):
        return struct.unpack("<ii", bytes.fromhex(text)[:8])

    def single(text):
        return struct.unpack("<H", bytes.fromhex(text)[:2])[0]

    parts = {k: pair(pt[k]) for k in ("min", "max", "res", "def")}
    return {
        "pan": [parts["min"][0], parts["max"][0], parts["res"][0], parts["def"][0]],
        "tilt": [parts["min"][1], parts["max"][1], parts["res"][1], parts["def"][1]],
        "zoom": [single(z[k]) for k in ("min", "max", "res", "def")],
    }


class Converter:
    """The crop of the frame that a pan, tilt and zoom show, and back."""

    def __init__(self, width, height, ranges):
        self.w, self.h, self.r = width, height, ranges
        if height == 0:
            self.fw, self.fh = 0, 0
        elif f32(width) / f32(height) < ASPECT:
            self.fw, self.fh = round_half_away(f32(height) * ASPECT), height
        else:
            self.fw, self.fh = width, round_half_away(f32(width) / ASPECT)

    def valid(self, pan, tilt, zoom):
        for value, (lo, hi, step, _) in ((zoom, self.r["zoom"]), (pan, self.r["pan"]), (tilt, self.r["tilt"])):
            if value < lo or value > hi or (step != 0 and (value - lo) % step != 0):
                return False
        return True

    def factors(self, zoom):
        s = f32(100) / f32(zoom)
        pan_lo, pan_hi = self.r["pan"][:2]
        tilt_lo, tilt_hi = self.r["tilt"][:2]
        b = (f32(self.fw) - f32(self.w) * s) / f32(pan_hi - pan_lo)
        a = (f32(self.h) * s - f32(self.fh)) / f32(tilt_hi - tilt_lo)
        return s, b, a

    def crop_rect(self, pan, tilt, zoom):
        if self.w <= 0 or self.h <= 0 or not self.valid(pan, tilt, zoom):
            return (0, 0, 0, 0)
        s, b, a = self.factors(zoom)
        cw = round_half_away(f32(self.w) * s)
        ch = round_half_away(f32(self.h) * s)
        x = round_half_away(abs(f32(self.r["pan"][0]) * b)) + round_half_away(f32(pan) * b)
        y = round_half_away(abs(f32(self.r["tilt"][1]) * a)) + round_half_away(f32(tilt) * a)
        x = min(max(x, 0), self.fw - cw)
        y = min(max(y, 0), self.fh - ch)
        return (x, y, cw, ch)

    @staticmethod
    def snap(value, lo, hi, step):
        k = round_half_away((value - lo) / step)
        out = lo + k * step
        if k < 0:
            out = lo
        if out > hi:
            out = hi
        return out

    def ptz(self, crop):
        x, y, w, h = crop
        if w <= 0 or h <= 0 or self.w <= 0 or self.h <= 0:
            return (0, 0, -1)
        z = math.sqrt(self.w * self.h * 10000.0 / (w * h))
        zoom = self.snap(z, *self.r["zoom"][:3])
        r = self.crop_rect(0, 0, zoom)
        _, b, a = self.factors(zoom)
        if b == 0:
            pan = self.r["pan"][3]
        else:
            p = (f32(x) + f32(w) / f32(2) - (f32(r[0]) + f32(r[2]) / f32(2))) / b
            pan = self.snap(float(p), *self.r["pan"][:3])
        if a == 0:
            tilt = self.r["tilt"][3]
        else:
            q = (f32(y) + f32(h) / f32(2) - (f32(r[1]) + f32(r[3]) / f32(2))) / a
            tilt = self.snap(float(q), *self.r["tilt"][:3])
        return (pan, tilt, zoom)


CROP = re.compile(r"New crop accepted: \((-?\d+), (-?\d+) (\d+)x(\d+)\)")


def crops_of(log_file):
    crops = []
    with open(log_file, errors="replace") as f:
        for line in f:
            m = CROP.search(line)
            if m:
                crops.append([int(v) for v in m.groups()])
    return crops


def requests_of(log_file, from_ms):
    out = []
    with open(log_file) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            entry = json.loads(line)
            if entry.get("time_ms", 0) >= from_ms:
                out.append((entry["request"], entry["time_ms"]))
    return out


def is_set(r, unit, selector):
    return (r.get("op") == "usb_control" and r.get("request_type") == CLASS_OUT and r.get("request") == SET_CUR
            and r.get("value", 0) >> 8 == selector and r.get("index", 0) >> 8 == unit)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--requests", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--skip-crops", type=int, default=0)
    parser.add_argument("--from-ms", type=int, default=0)
    parser.add_argument("--frame", default="1280x720")
    args = parser.parse_args()

    with open(args.scenario) as f:
        ranges = ranges_of(json.load(f))
    width, height = (int(v) for v in args.frame.split("x"))
    converter = Converter(width, height, ranges)
    requests = requests_of(args.requests, args.from_ms)
    crops = crops_of(args.log)[args.skip_crops:]

    def write_of(r, t):
        return {"value": r.get("value"), "index": r.get("index"), "length": r.get("length"),
                "data": r.get("data", ""), "time_ms": t}

    moves = []
    at = 0  # the request the next crop's writes are looked for from
    for crop in crops:
        move = {"crop": crop, "expected": list(converter.ptz(crop)), "zoom_write": None, "pan_tilt_write": None,
                "snapshot_after_ms": None}
        while at < len(requests) and not is_set(requests[at][0], VIDEOPIPE, ZOOM):
            at += 1
        if at < len(requests):
            move["zoom_write"] = write_of(*requests[at])
            at += 1
            while at < len(requests) and not is_set(requests[at][0], PERIPHERAL, PAN_TILT):
                at += 1
            if at < len(requests):
                written = requests[at]
                move["pan_tilt_write"] = write_of(*written)
                for r, t in requests[at + 1:]:
                    if r.get("op") == "hid_output" and r.get("data", "").lower() == "410100":
                        move["snapshot_after_ms"] = t - written[1]
                        break
                at += 1
        moves.append(move)
    print(json.dumps({"ranges": ranges, "frame": [width, height], "moves": moves}))


if __name__ == "__main__":
    main()
