#!/usr/bin/python3
"""Checks our C++ JSON mapping of the schema against an independent one.

Compiles the schema for Python, lets the C++ tool write every sample in binary
and in our JSON wire form, parses that JSON with Debian's python3-protobuf (in
its pure-Python form, so no C++ code is shared) and compares it with the binary
sample, then prints the samples from Python for the C++ tool to parse back.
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
    passed = failed = 0
    with open(os.path.join(samples_dir, "samples.txt")) as index:
        entries = [line.split() for line in index if line.strip()]
    for name, type_name in entries:
        base = os.path.join(samples_dir, name)
        expected = database.GetSymbol(type_name)()
        with open(base + ".bin", "rb") as f:
            expected.ParseFromString(f.read())
        with open(base + ".cpp.json") as f:
            cpp_text = f.read()
        problems = []
        try:
            parsed = json_format.Parse(cpp_text, database.GetSymbol(type_name)())
            if parsed != expected:
                problems.append("parses into another message:\n%s\nexpected:\n%s" % (parsed, expected))
        except json_format.ParseError as error:
            problems.append("refused: %s" % error)
        # Printed with the same options, both sides must give the same JSON value.
        python_text = json_format.MessageToJson(expected, including_default_value_fields=True, indent=2)
        if json.loads(python_text) != json.loads(cpp_text):
            problems.append("prints otherwise:\npython: %s\ncpp:    %s" % (python_text, cpp_text))
        if not cpp_text.endswith("}\n"):
            problems.append("indented text does not end with a line break")
        with open(base + ".py.json", "w") as f:
            f.write(python_text)
        with open(base + ".py-compact.json", "w") as f:
            f.write(json.dumps(json_format.MessageToDict(expected, preserving_proto_field_name=True),
                               separators=(",", ":")))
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
