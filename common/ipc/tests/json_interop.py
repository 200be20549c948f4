#!/usr/bin/python3
"""Checks the JSON that our code prints and parses against an independent mapping.

Compiles the schema for Python, lets the C++ tool write every sample in binary,
as our JSON conversion prints it and inside an envelope as our JSON message
protocol encodes it, parses that JSON with Debian's python3-protobuf (in its
pure-Python form, so no C++ code is shared) and compares it with the binary
sample, then prints the samples and their envelopes from Python for the C++
tool to parse back through the same code.
"""
import argparse
import glob
import importlib
import json
import os
import shutil
import subprocess
import sys

# Must be set before google.protobuf is first imported.
os.environ["PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION"] = "python"


def compile_schema(protoc, proto_dir, out_dir):
    os.makedirs(out_dir)
    protos = sorted(os.path.relpath(p, proto_dir)
                    for p in glob.glob(os.path.join(proto_dir, "hvx", "protocol", "*.proto")))
    subprocess.run([protoc, "-I", proto_dir, "--python_out", out_dir] + protos, check=True)
    sys.path.insert(0, out_dir)
    for proto in protos:
        importlib.import_module(proto[:-len(".proto")].replace("/", ".") + "_pb2")
    return len(protos)


def same_envelope(parsed, expected, payload_type):
    """Equal envelopes, the payloads compared unpacked (their bytes may order maps otherwise)."""
    got, want = payload_type(), payload_type()
    if parsed.payload.type_url != expected.payload.type_url:
        return False
    if not parsed.payload.Unpack(got) or not expected.payload.Unpack(want) or got != want:
        return False
    rest, expected_rest = type(parsed)(), type(expected)()
    rest.CopyFrom(parsed)
    expected_rest.CopyFrom(expected)
    rest.ClearField("payload")
    expected_rest.ClearField("payload")
    return rest == expected_rest


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--protoc", required=True)
    parser.add_argument("--proto-dir", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    samples_dir = os.path.join(args.work, "samples")
    os.makedirs(samples_dir)
    files = compile_schema(args.protoc, args.proto_dir, os.path.join(args.work, "python"))

    from google.protobuf import json_format, symbol_database
    from google.protobuf.internal import api_implementation
    assert api_implementation.Type() == "python", api_implementation.Type()

    subprocess.run([args.tool, "write", samples_dir], check=True)
    database = symbol_database.Default()
    envelope_type = database.GetSymbol("hvx.protocol.Message")
    passed = failed = 0
    with open(os.path.join(samples_dir, "samples.txt")) as index:
        entries = [line.split() for line in index if line.strip()]
    for name, type_name, path in entries:
        base = os.path.join(samples_dir, name)
        sample_type = database.GetSymbol(type_name)
        expected = sample_type()
        with open(base + ".bin", "rb") as f:
            expected.ParseFromString(f.read())
        expected_envelope = envelope_type(verb=envelope_type.SET, path=path)
        expected_envelope.payload.Pack(expected)
        # Printed with the same options, both sides must give the same JSON value.
        python_text = json_format.MessageToJson(expected, including_default_value_fields=True, indent=2)
        python_envelope = json_format.MessageToJson(expected_envelope, including_default_value_fields=True,
                                                    indent=2)
        problems = []
        for suffix, message_type, same, python_side in (
                (".cpp.json", sample_type, lambda parsed: parsed == expected, python_text),
                (".cpp-envelope.json", envelope_type,
                 lambda parsed: same_envelope(parsed, expected_envelope, sample_type), python_envelope)):
            with open(base + suffix) as f:
                cpp_text = f.read()
            try:
                parsed = json_format.Parse(cpp_text, message_type())
                if not same(parsed):
                    problems.append("%s parses into another message:\n%s" % (suffix, parsed))
            except json_format.ParseError as error:
                problems.append("%s refused: %s" % (suffix, error))
            if json.loads(python_side) != json.loads(cpp_text):
                problems.append("%s prints otherwise:\npython: %s\ncpp:    %s" % (suffix, python_side, cpp_text))
            if not cpp_text.endswith("}\n"):
                problems.append("%s: indented text does not end with a line break" % suffix)
        with open(base + ".py.json", "w") as f:
            f.write(python_text)
        with open(base + ".py-compact.json", "w") as f:
            f.write(json.dumps(json_format.MessageToDict(expected, preserving_proto_field_name=True),
                               separators=(",", ":")))
        with open(base + ".py-envelope.json", "w") as f:
            f.write(python_envelope + "\n")
        if problems:
            failed += 1
            print("FAIL %s (%s):\n  %s" % (name, type_name, "\n  ".join(problems)))
        else:
            passed += 1
    print("python parse of cpp json (%d schema files, %d samples): %d passed, %d failed"
          % (files, len(entries), passed, failed))

    check = subprocess.run([args.tool, "check", samples_dir])
    return 0 if failed == 0 and check.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
