"""Writes a compiled-model folder Probe.mlmodelc into the folder given: a network made with
python3-onnx that moves the input [1, H, W, 3] to planes, runs a 1x1 convolution with the weights
1, 0, 0 and the bias 0.5 (so the output is channel 0 plus 0.5) and moves the result back to
[1, H, W, 1]. A further argument changes the model for the refusal cases: two-inputs and
image-input change the description file, two-channels adds a second output channel (the green
one), rank-five reshapes the output to [1, 1, H, W, 1], nested-inputs nests the description's
inputs 100,000 lists deep and number-past-double writes the input's first dimension as 1e400. The
variant cascade is OpenCV's frontal face cascade instead, with the packaged head model's parameters
(scale_factor 1.1, min_neighbors 3, min_size 12, upscale 2); nested-weights-xml, -json and -yaml
are that model with weights of its own, nested 30,000 elements, 70,000 lists and 100,000 flow
sequences deep."""
import json
import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

out, height, width = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
variant = sys.argv[4] if len(sys.argv) > 4 else ""
folder = os.path.join(out, "Probe.mlmodelc")
os.makedirs(folder, exist_ok=True)

channels = 2 if variant == "two-channels" else 1
kernel = [1, 0, 0, 0, 1, 0][: 3 * channels]
weights = numpy_helper.from_array(np.array(kernel, np.float32).reshape(channels, 3, 1, 1), "w")
bias = numpy_helper.from_array(np.full(channels, 0.5, np.float32), "b")
nodes = [
    helper.make_node("Transpose", ["x"], ["planes"], perm=[0, 3, 1, 2]),
    helper.make_node("Conv", ["planes", "w", "b"], ["conv"], kernel_shape=[1, 1]),
]
initializers = [weights, bias]
output_shape = [1, height, width, channels]
if variant == "rank-five":
    nodes.append(helper.make_node("Transpose", ["conv"], ["pixels"], perm=[0, 2, 3, 1]))
    initializers.append(numpy_helper.from_array(np.array([1, 1, height, width, 1], np.int64), "shape"))
    nodes.append(helper.make_node("Reshape", ["pixels", "shape"], ["Identity"]))
    output_shape = [1, 1, height, width, 1]
else:
    nodes.append(helper.make_node("Transpose", ["conv"], ["Identity"], perm=[0, 2, 3, 1]))
graph = helper.make_graph(
    nodes,
    "probe",
    [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, height, width, 3])],
    [helper.make_tensor_value_info("Identity", TensorProto.FLOAT, output_shape)],
    initializers,
)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
model.ir_version = 7
onnx.checker.check_model(model)
onnx.save(model, os.path.join(folder, "probe.onnx"))

inputs = [{"name": "x", "type": "multiArray", "dataType": "Float32", "shape": [1, height, width, 3]}]
if variant == "two-inputs":
    inputs.append({"name": "y", "type": "multiArray", "dataType": "Float32", "shape": [1]})
if variant == "image-input":
    inputs = [{"name": "x", "type": "image"}]
metadata = {
    "inputs": inputs,
    "outputs": [{"name": "Identity", "type": "multiArray", "dataType": "Float32"}],
    "backend": "onnx",
    "weights": "probe.onnx",
}
# Weights nested past what OpenCV's reader holds on its stack, written as text.
nested_weights = {
    "nested-weights-xml": ("nested.xml", '<?xml version="1.0"?>\n<opencv_storage>\n' + "<a>" * 30000 + "</a>" * 30000 +
                           "\n</opencv_storage>\n"),
    "nested-weights-json": ("nested.json", '{\n"a": ' + "[" * 70000 + "]" * 70000 + "\n}\n"),
    "nested-weights-yaml": ("nested.yml", "%YAML:1.0\n---\na: " + "[" * 100000 + "]" * 100000 + "\n"),
}
if variant == "cascade" or variant in nested_weights:
    os.remove(os.path.join(folder, "probe.onnx"))
    shutil.copy("/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml", folder)
    metadata["outputs"][0]["shape"] = [1, height, width, 1]
    metadata["backend"] = "cascade"
    metadata["weights"] = "haarcascade_frontalface_default.xml"
    metadata["params"] = {"scale_factor": 1.1, "min_neighbors": 3, "min_size": 12, "upscale": 2}
if variant in nested_weights:
    name, weights_text = nested_weights[variant]
    os.remove(os.path.join(folder, metadata["weights"]))
    open(os.path.join(folder, name), "w").write(weights_text)
    metadata["weights"] = name
text = json.dumps(metadata)
if variant == "nested-inputs":
    # Written as text: the JSON module itself recurses.
    text = text.replace(json.dumps(inputs), "[" * 100000 + "]" * 100000)
if variant == "number-past-double":
    # Written as text: no double, so no JSON module, holds it.
    text = text.replace('"shape": [1, ', '"shape": [1e400, ', 1)
open(os.path.join(folder, "metadata.json"), "w").write(text)
