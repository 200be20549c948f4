#!/usr/bin/python3
"""A stand-in for the cloud-sync service, for tests: listens on a Unix-domain socket and
speaks the service's frames (a 4-byte big-endian length, then one binary protobuf message)
with python3-protobuf.

Usage: brakmor_service.py SOCKET SCRIPT LOG

SCRIPT is a JSON object: "push" is a list of StreamData messages in their protobuf JSON form,
sent in order as ServerMessage frames once a client's hello has been answered. Every message
received is appended as one JSON line to LOG: {"hello": ...} first, then {"message": ...}.
Every request is answered SUCCESS."""

import json
import os
import socket
import struct
import sys

from google.protobuf import json_format
from hvx.protocol import sync_brakmor_pb2 as brakmor


def frame(message):
    body = message.SerializeToString()
    return struct.pack(">I", len(body)) + body


def read_frames(connection):
    buffer = b""
    while True:
        chunk = connection.recv(65536)
        if not chunk:
            return
        buffer += chunk
        while len(buffer) >= 4:
            (length,) = struct.unpack(">I", buffer[:4])
            if len(buffer) < 4 + length:
                break
            yield buffer[4 : 4 + length]
            buffer = buffer[4 + length :]


def log(path, record):
    with open(path, "a") as out:
        out.write(json.dumps(record) + "\n")


def serve(connection, script, log_path):
    frames = read_frames(connection)
    hello = brakmor.ClientHello()
    hello.ParseFromString(next(frames))
    log(log_path, {"hello": json_format.MessageToDict(hello)})
    connection.sendall(frame(brakmor.ServerHello(server_sw_version="1.0", server_proto_version="0.3.4")))
    for data in script.get("push", []):
        message = brakmor.ServerMessage()
        json_format.ParseDict(data, message.data)
        connection.sendall(frame(message))
    for body in frames:
        message = brakmor.ClientMessage()
        message.ParseFromString(body)
        log(log_path, {"message": json_format.MessageToDict(message)})
        if message.HasField("request"):
            answer = brakmor.ServerMessage()
            answer.response.request_id = message.request.request_id
            answer.response.status = brakmor.Response.SUCCESS
            connection.sendall(frame(answer))


def main():
    socket_path, script_path, log_path = sys.argv[1:4]
    with open(script_path) as f:
        script = json.load(f)
    if os.path.exists(socket_path):
        os.unlink(socket_path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(socket_path)
    listener.listen(4)
    while True:
        connection, _ = listener.accept()
        try:
            serve(connection, script, log_path)
        except (StopIteration, ConnectionError):
            pass
        finally:
            connection.close()


if __name__ == "__main__":
    main()
